/*
 * Each user message is logged first and then shown in a message box, and work handed to
 * runOnMessageThread is posted to the JUCE message thread instead of running where it is called.
 */
#include "app/program/TJucePKMaster.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/KMessageBox.h"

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

void TJucePKMaster::runOnMessageThread(std::function<void()> work)
{
    juce::MessageManager::callAsync(std::move(work));
}

}  // namespace Pk
