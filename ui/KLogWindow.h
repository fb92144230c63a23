// KLogWindow: the read-only text area of the traffic log. appendLine() may be
// called from any thread: on the message thread the line goes in at once;
// lines from other threads wait in a queue (guarded by its own mutex) and reach
// the text together, in the order they were added, on the next asynchronous
// update. Only the message thread touches the editor.
//
// The text keeps at most setMaximumLines() lines: when a busy peer goes past
// that, the oldest tenth is dropped at once (so trimming is rare and the view
// stays responsive), and the first line kept says how many lines were dropped.
// Lines waiting from other threads are bounded the same way: a flood that
// outruns the message thread drops its oldest waiting lines instead of
// building one enormous insertion.
#pragma once

#include <atomic>
#include <deque>

#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "ui/KeloTextEditor.h"

namespace KeloUI {

class KLogWindow : public KeloTextEditor, private juce::AsyncUpdater {
public:
    static constexpr const char* settingsSection = "Log";
    static constexpr int defaultMaximumLines = 1000;
    /**
     * Lines from other threads go in at most this often, and no sooner than
     * ten times the processor time the last insertion took: every insertion
     * lays out the editor's whole text, so a busy peer must not keep the
     * message thread inserting (on a slow machine the log keeps to a tenth of
     * its time).
     */
    static constexpr int insertIntervalMs = 100;

    KLogWindow();
    ~KLogWindow() override;

    /** Adds one line; any thread. Ignored once the log was closed. */
    void appendLine(const Kelo::KString& text);
    /**
     * The window is going away: from now on lines are ignored, and lines still
     * waiting are dropped. The program's shutdown logs its steps while the
     * window closes; each line would lay out the whole text once more for
     * nobody to see (the log file keeps them). Any thread.
     */
    void closeLog();
    /** Empties the text (message thread). Lines still waiting are kept and appear later. */
    void clearLog();
    /** At least 10 lines. */
    void setMaximumLines(int lines);
    /** Lines in the text, the notice of dropped lines included. */
    int getLineCount() const { return lineCount; }
    /** Lines dropped since the last clear. */
    int64_t getDroppedLineCount() const { return droppedLines; }
    /** The first line of the text after lines were dropped. */
    static juce::String droppedNotice(int64_t count);
    /** Inserts waiting lines now (message thread). */
    void flushPending()
    {
        lastInsertMs = 0;
        flushTimer.stopTimer();
        handleAsyncUpdate();
    }

private:
    Kelo::KMutex pendingMutex;  // guards pending, pendingDropped and flushScheduled
    std::deque<Kelo::KString> pending;
    int64_t pendingDropped = 0;
    /**
     * An update is on its way for the waiting lines (posted, or the flush
     * timer runs): further lines from other threads post nothing, so a flood
     * costs the message thread one message per insertion, not one per line.
     */
    bool flushScheduled = false;
    std::atomic<int> pendingLimit{defaultMaximumLines - 1};
    std::atomic<bool> closed{false};

    int maximumLines = defaultMaximumLines;
    int lineCount = 0;
    int64_t droppedLines = 0;
    bool hasNotice = false;

    /** Brings the throttled lines in once the interval has passed. */
    struct FlushTimer : juce::Timer {
        explicit FlushTimer(KLogWindow& owner) : log(owner) {}
        void timerCallback() override
        {
            stopTimer();
            log.triggerAsyncUpdate();
        }
        KLogWindow& log;
    } flushTimer{*this};
    juce::uint32 lastInsertMs = 0;
    /** The time the next insertion waits after the last: insertIntervalMs or ten times the last one's cost. */
    int insertGapMs = insertIntervalMs;

    void insertAtEnd(const juce::String& text);
    void dropOldestLines();
    void handleAsyncUpdate() override;
};

}  // namespace KeloUI
