#include "ui/KLogWindow.h"

KLogWindow::KLogWindow() : KeloTextEditor("log")
{
    setReadOnly(true);
    setCaretVisible(false);
    setMultiLine(true, true);
    setScrollbarsShown(true);
    // Courier where the system has it, else the default fixed-width face.
    const bool hasCourier = juce::Font::findAllTypefaceNames().contains("Courier");
    setEditorFont(juce::Font(hasCourier ? juce::String("Courier") : juce::Font::getDefaultMonospacedFontName(), 14.0f,
                             juce::Font::plain));
}

KLogWindow::~KLogWindow()
{
    cancelPendingUpdate();
}

void KLogWindow::appendLine(const Kelo::KString& text)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread()) {
        // Lines from other threads that are still waiting were added earlier: they go first.
        handleUpdateNowIfNeeded();
        insertAtEnd(juce::String::fromUTF8(text.c_str()));
        return;
    }
    {
        Kelo::KMutexLock lock(pendingMutex);
        pending.add(text);
    }
    triggerAsyncUpdate();
}

void KLogWindow::insertAtEnd(const juce::String& text)
{
    // The user may have put the caret anywhere: new lines always go at the end.
    moveCaretToEnd();
    insertTextAtCaret(text + "\r\n");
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
    droppedLines += drop - (hasNotice ? 1 : 0);
    hasNotice = true;
    lineCount = lineCount - drop + 1;
    setHighlightedRegion(juce::Range<int>(0, end));
    insertTextAtCaret(droppedNotice(droppedLines) + "\r\n");
    moveCaretToEnd();
}

void KLogWindow::handleAsyncUpdate()
{
    Kelo::KString joined;
    {
        Kelo::KMutexLock lock(pendingMutex);
        if (pending.isEmpty())
            return;
        for (int i = 0; i < pending.size(); ++i) {
            if (i > 0)
                joined += "\n";
            joined += pending[i];
        }
        pending.clear();
    }
    insertAtEnd(juce::String::fromUTF8(joined.c_str()));
}
