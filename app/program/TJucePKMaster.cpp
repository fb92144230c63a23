#include "app/program/TJucePKMaster.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pk {

using Kelo::KString;

namespace {

void showBox(juce::MessageBoxIconType icon, const KString& title, const KString& text)
{
    juce::String boxTitle = juce::String::fromUTF8(title.c_str());
    juce::String boxText = juce::String::fromUTF8(text.c_str());
    juce::MessageManager::callAsync([icon, boxTitle, boxText] {
        juce::AlertWindow::showMessageBoxAsync(icon, boxTitle, boxText, "ok");
    });
}

}  // namespace

KString TJucePKMaster::boxTitle(const KString& title)
{
    if (title.isEmpty())
        return productName;
    if (title.contains(productName))
        return title;
    return KString(productName) + " - " + title;
}

void TJucePKMaster::showMessage(const KString& text)
{
    log(text, LogInfo);
    showBox(juce::MessageBoxIconType::InfoIcon, boxTitle("Information"), text);
}

void TJucePKMaster::showError(const KString& text)
{
    log(text, LogError);
    showBox(juce::MessageBoxIconType::WarningIcon, boxTitle("Error"), text);
}

void TJucePKMaster::runOnMessageThread(std::function<void()> work)
{
    juce::MessageManager::callAsync(std::move(work));
}

}  // namespace Pk
