#include "ui/KeloLookAndFeel.h"

namespace {
KeloLookAndFeel* instance = nullptr;
}

KeloLookAndFeel::KeloLookAndFeel() : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getLightColourScheme()) {}

KeloLookAndFeel& KeloLookAndFeel::getInstance()
{
    if (!instance)
        instance = new KeloLookAndFeel;
    return *instance;
}

bool KeloLookAndFeel::exists()
{
    return instance != nullptr;
}

void KeloLookAndFeel::deleteInstance()
{
    if (instance && &juce::LookAndFeel::getDefaultLookAndFeel() == instance)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    delete instance;
    instance = nullptr;
}

void KeloLookAndFeel::updateWindow(juce::Component& window)
{
    window.sendLookAndFeelChange();
}
