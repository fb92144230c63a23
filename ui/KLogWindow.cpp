/*
 * Feeds the log editor through one path. Calls on the message thread insert directly. Other
 * threads queue lines in pending under pendingMutex and post a single async update, which joins
 * the queue into one insertion. lastInsertMs and insertGapMs throttle those insertions, and
 * FlushTimer re-posts the update when it came too early. lineCount follows the editor's lines so
 * dropOldestLines() can cut the oldest ones and put a notice with the running droppedLines total
 * in their place.
 */
#include "ui/KLogWindow.h"

#include "ui/ThreadTime.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

KLogWindow::KLogWindow() : KeloTextEditor("log")
{
    setReadOnly(true);
    setCaretVisible(false);
    setMultiLine(true, true);
    setScrollbarsShown(true);
    // Courier where the system has it, else the default fixed-width face.
    const bool hasCourier = juce::Font::findAllTypefaceNames().contains("Courier");
    setEditorFont(KeloFonts::make(hasCourier ? juce::String("Courier") : juce::Font::getDefaultMonospacedFontName(),
                                  14.0f, juce::Font::plain));
}

KLogWindow::~KLogWindow()
{
    // The timer and any posted update are stopped first, so neither calls back into the editor
    // while it is destroyed.
    flushTimer.stopTimer();
    cancelPendingUpdate();
}

void KLogWindow::appendLine(const Kelo::KString& text)
{
    // closed is atomic, so any thread can test it without taking the mutex.
    if (closed.load())
        return;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread()) {
        // Lines from other threads that are still waiting were added earlier: they go first.
        handleUpdateNowIfNeeded();
        insertAtEnd(juce::String::fromUTF8(text.c_str()));
        return;
    }
    bool post;
    {
        Kelo::KMutexLock lock(pendingMutex);
        pending.push_back(text);
        const size_t limit = static_cast<size_t>(pendingLimit.load());
        // Example: with a limit of 999 and 1001 waiting lines, the two oldest go and
        // pendingDropped grows by 2.
        if (pending.size() > limit) {
            pendingDropped += static_cast<int64_t>(pending.size() - limit);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pending.size() - limit));
        }
        // Only the first line since the last flush posts an update.
        post = !flushScheduled;
        flushScheduled = true;
    }
    if (post)
        triggerAsyncUpdate();
}

void KLogWindow::closeLog()
{
    closed = true;
    Kelo::KMutexLock lock(pendingMutex);
    pending.clear();
    pendingDropped = 0;
}

void KLogWindow::insertAtEnd(const juce::String& text)
{
    // The user may have put the caret anywhere: new lines always go at the end.
    moveCaretToEnd();
    insertTextAtCaret(text + "\r\n");
    // Each embedded newline counts one line, plus one for the last line: "a\nb" adds 2.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (*p == '\n')
            ++lineCount;
    ++lineCount;
    if (lineCount > maximumLines)
        dropOldestLines();
}

juce::String KLogWindow::droppedNotice(int64_t count)
{
    return "(" + juce::String(count) + " older lines dropped)";
}

void KLogWindow::setMaximumLines(int lines)
{
    maximumLines = juce::jmax(10, lines);
    // The queue limit is one below the maximum, which leaves room for the notice when a flood
    // replaces the whole text.
    pendingLimit = maximumLines - 1;
    if (lineCount > maximumLines)
        dropOldestLines();
}

void KLogWindow::clearLog()
{
    clear();
    lineCount = 0;
    droppedLines = 0;
    hasNotice = false;
}

void KLogWindow::dropOldestLines()
{
    // Down to nine tenths of the maximum, the notice line included.
    const int keep = maximumLines - juce::jmax(1, maximumLines / 10);
    // The extra one makes room for the notice: with a maximum of 1000 and 1001 lines, keep is 900
    // and drop is 102, and after one notice replaces them 900 lines remain.
    const int drop = lineCount - keep + 1;
    const juce::String text = getText();
    int end = 0;
    for (int i = 0; i < drop; ++i) {
        const int newline = text.indexOfChar(end, '\n');
        if (newline < 0) {
            end = text.length();
            break;
        }
        end = newline + 1;
    }
    // An earlier notice is among the removed lines but is not counted as a dropped log line.
    droppedLines += drop - (hasNotice ? 1 : 0);
    hasNotice = true;
    lineCount = lineCount - drop + 1;
    // Selecting the removed range and inserting over it replaces those lines with the notice in
    // one edit.
    setHighlightedRegion(juce::Range<int>(0, end));
    insertTextAtCaret(droppedNotice(droppedLines) + "\r\n");
    moveCaretToEnd();
}

void KLogWindow::handleAsyncUpdate()
{
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction stays correct when the millisecond counter wraps.
    const juce::uint32 since = now - lastInsertMs;
    // A zero lastInsertMs means no insertion yet, or a forced flush, so no gap is waited for.
    if (lastInsertMs != 0 && since < static_cast<juce::uint32>(insertGapMs)) {
        if (!flushTimer.isTimerRunning())
            flushTimer.startTimer(insertGapMs - static_cast<int>(since));
        return;
    }
    Kelo::KString joined;
    int64_t droppedWaiting = 0;
    {
        Kelo::KMutexLock lock(pendingMutex);
        // Lines from now on post a new update.
        flushScheduled = false;
        if (pending.empty())
            return;
        for (size_t i = 0; i < pending.size(); ++i) {
            if (i > 0)
                joined += "\n";
            joined += pending[i];
        }
        pending.clear();
        droppedWaiting = pendingDropped;
        pendingDropped = 0;
    }
    // Example: 500 shown lines, 300 dropped earlier and 50 dropped while waiting give a text of
    // one notice saying 850.
    if (droppedWaiting > 0) {
        // More lines came than the window keeps: everything shown is older
        // than what is kept, and goes with the lines dropped while waiting.
        const int64_t shownLines = lineCount - (hasNotice ? 1 : 0);
        const int64_t dropped = droppedLines + shownLines + droppedWaiting;
        clear();
        lineCount = 0;
        hasNotice = false;
        droppedLines = dropped;
        moveCaretToEnd();
        insertTextAtCaret(droppedNotice(droppedLines) + "\r\n");
        lineCount = 1;
        hasNotice = true;
    }
    const double cpuBefore = ThreadTime::cpuMs();
    insertAtEnd(juce::String::fromUTF8(joined.c_str()));
    // took is the processor time this thread spent on the insertion.
    const int took = static_cast<int>(ThreadTime::cpuMs() - cpuBefore);
    lastInsertMs = juce::Time::getMillisecondCounter();
    // 0 means "no insertion yet", so a counter reading of exactly 0 is stored as 1.
    if (lastInsertMs == 0)
        lastInsertMs = 1;
    // Example: an insertion costing 25 ms pushes the next gap to 250 ms; one costing 3 ms keeps
    // 100.
    insertGapMs = juce::jmax(insertIntervalMs, 10 * took);
}

}  // namespace KeloUI
