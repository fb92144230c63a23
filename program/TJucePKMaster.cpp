/*
 * Maps the master's user-facing calls onto KMessageBox and JUCE. Each show method first logs the
 * text at its level, so the log has it even if the box never appears, then passes the text as
 * UTF-8 to the box. ask builds a modal AlertWindow only on the message thread and otherwise defers
 * to the base master. runOnMessageThread posts through callAsync.
 */
#include "program/TJucePKMaster.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/KMessageBox.h"

using KeloUI::KMessageBox;

namespace Pk {

void TJucePKMaster::showMessage(const Kelo::KString& text)
{
    log(text, LogInfo);
    KMessageBox::showInformation(juce::String::fromUTF8(text.c_str()));
}

void TJucePKMaster::showError(const Kelo::KString& text)
{
    log(text, LogError);
    KMessageBox::showError(juce::String::fromUTF8(text.c_str()));
}

void TJucePKMaster::showInfo(const Kelo::KString& text)
{
    log(text, LogInfo);
    KMessageBox::showInformation(juce::String::fromUTF8(text.c_str()));
}

bool TJucePKMaster::ask(const Kelo::KString& question, const Kelo::KString& checkboxText, bool& ticked, bool& answer)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (!messages || !messages->isThisTheMessageThread())
        return TPKMaster::ask(question, checkboxText, ticked, answer);
    // Declared before the box, so it is destroyed after the box, which holds only a raw pointer to
    // it.
    std::unique_ptr<juce::ToggleButton> checkbox;  // outlives the box, which does not own it
    juce::AlertWindow box(KMessageBox::boxTitle("Question"), juce::String::fromUTF8(question.c_str()),
                          juce::MessageBoxIconType::QuestionIcon);
    if (checkboxText.isNotEmpty()) {
        checkbox = std::make_unique<juce::ToggleButton>(juce::String::fromUTF8(checkboxText.c_str()));
        checkbox->setToggleState(ticked, juce::dontSendNotification);
        checkbox->setSize(360, 24);
        box.addCustomComponent(checkbox.get());
    }
    // Return triggers yes (result 1) and Escape no (result 0).
    box.addButton("yes", 1, juce::KeyPress(juce::KeyPress::returnKey));
    box.addButton("no", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    answer = box.runModalLoop() == 1;
    // ticked is written back only when a check box was shown; otherwise the caller's value stays.
    if (checkbox)
        ticked = checkbox->getToggleState();
    // Returns the same value it stored in answer.
    return answer;
}

void TJucePKMaster::runOnMessageThread(std::function<void()> work)
{
    juce::MessageManager::callAsync(std::move(work));
}

}  // namespace Pk
