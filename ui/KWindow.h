// KWindow: the program's top-level window (one per process). start() builds the
// master and the content, shows the window, and a 30 ms timer then runs the
// content once the window is on screen. Message thread only, except
// showRequest(), which any thread may call.
#pragma once

#include <atomic>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/core/KString.h"

namespace KeloUI {

class KContentPanel;

class KWindow : public juce::DocumentWindow, private juce::Timer, private juce::AsyncUpdater {
public:
    enum StartState { Idle, RunPending, Running };

    explicit KWindow(const juce::String& title);
    ~KWindow() override;

    static KWindow* getInstance();

    /** Creates master and content and shows the window; quits the application when that fails. */
    void start(const Kelo::KString& commandLine, bool startMinimized, int reserved);
    virtual KContentPanel* createContent() = 0;
    /** The image the desktop shows for the window (task bar, window list); none by default. */
    virtual juce::Image createWindowIcon() { return {}; }

    void handleCommandLine(const Kelo::KString& commandLine);
    /** Makes the window visible and brings it to the front; safe from any thread. */
    void showRequest();
    void setSuspended(bool isSuspended);
    bool backButtonPressed() { return false; }

    /** The text of the "Fatal Error" alert for an exception message. */
    static juce::String fatalErrorText(const Kelo::KString& message);

    void closeButtonPressed() override;
    void minimisationStateChanged(bool isNowMinimised) override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    KContentPanel* content = nullptr;  // owned through setContentOwned
    StartState startState = Idle;
    bool startMinimised = false;
    std::atomic<bool> showPending{false};
    bool contentStarted = false;

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void showNow();
    void showMinimised();
    // Puts the window on the desktop (when it is not there yet) with its icon.
    void joinDesktop();
    /** Places the window from the stored geometry (centred at the preferred size without one). */
    void restoreGeometry();
    void fail(const Kelo::KString& message);
};

}  // namespace KeloUI
