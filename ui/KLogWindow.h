// KLogWindow: the read-only text area of the traffic log. appendLine() may be
// called from any thread: on the message thread the line goes in at once;
// lines from other threads wait in a queue (guarded by its own mutex) and reach
// the text together, in the order they were added, on the next asynchronous
// update. Only the message thread touches the editor.
#pragma once

#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "ui/KeloTextEditor.h"

class KLogWindow : public KeloTextEditor, private juce::AsyncUpdater {
public:
    static constexpr const char* settingsSection = "Log";

    KLogWindow();
    ~KLogWindow() override;

    /** Adds one line; any thread. */
    void appendLine(const Kelo::KString& text);
    /** Empties the text (message thread). Lines still waiting are kept and appear later. */
    void clearLog() { clear(); }
    /** Inserts waiting lines now (message thread). */
    void flushPending() { handleUpdateNowIfNeeded(); }

private:
    Kelo::KMutex pendingMutex;  // guards pending
    Kelo::KStringList pending;

    void insertAtEnd(const juce::String& text);
    void handleAsyncUpdate() override;
};
