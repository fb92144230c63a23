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
