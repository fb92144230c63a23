/*
 * Boolean property rows built on an on/off slider. A user click reaches buttonClicked, which calls
 * the subclass hook valueChangedByUser and then the listener, while setValue raises a flag so that
 * a value set in code reaches neither. The settings-bound subclass reads its key in refresh and
 * writes it in valueChangedByUser. Each settings notification queues an async update, and that
 * update runs refresh.
 */
#include "ui/KeloBooleanPropertyComponent.h"

namespace KeloUI {

KeloBooleanPropertyComponent::KeloBooleanPropertyComponent(const juce::String& name, const juce::String& sliderText)
    : KeloPropertyComponentBase(name, rowHeight), slider(sliderText)
{
    slider.setTextJustification(juce::Justification::right);
    slider.setClickingTogglesState(true);
    slider.addListener(this);
    addAndMakeVisible(slider);
}

KeloBooleanPropertyComponent::~KeloBooleanPropertyComponent()
{
    slider.removeListener(this);
}

void KeloBooleanPropertyComponent::setValue(bool value)
{
    // The flag makes buttonClicked ignore any click callback raised while the value is being set
    // in code.
    settingValue = true;
    slider.setToggleState(value, juce::dontSendNotification);
    settingValue = false;
}

int KeloBooleanPropertyComponent::getNameAreaWidth() const
{
    // The slider is at least two slider heights wide (60 px). In a 300 px row with a preferred
    // slider width of 50, the name gets 300 − 60 − 8 = 232 px, never less than 0.
    const int sliderWidth = juce::jmax(slider.getPreferredWidth(), 2 * sliderHeight);
    return juce::jmax(0, getWidth() - sliderWidth - 8);
}

void KeloBooleanPropertyComponent::resized()
{
    const auto area = getContentArea();
    const int width = juce::jmax(0, area.getWidth() - 4);
    // The slider spans the content area less 4 px and is centred vertically: in a 32 px content
    // area it sits (32 − 30) / 2 = 1 px down.
    slider.setBounds(area.getX(), area.getY() + (area.getHeight() - sliderHeight) / 2, width, sliderHeight);
}

void KeloBooleanPropertyComponent::enablementChanged()
{
    slider.setEnabled(isEnabled());
    repaint();
}

void KeloBooleanPropertyComponent::buttonClicked(juce::Button*)
{
    if (settingValue)
        return;
    const bool value = slider.getToggleState();
    // The subclass hook runs before the listener, so a settings-bound row has stored the value by
    // the time the listener hears of it.
    valueChangedByUser(value);
    if (listener)
        listener->booleanPropertyChanged(*this, value);
}

AppSettingsBooleanPropertyComponent::AppSettingsBooleanPropertyComponent(const juce::String& name,
                                                                         const Kelo::KString& settingsSection,
                                                                         const Kelo::KString& settingsKey,
                                                                         bool defaultOn)
    : KeloBooleanPropertyComponent(name), section(settingsSection), key(settingsKey), defaultValue(defaultOn)
{
    // Reading before registering shows the stored value at once. refresh goes through setValue, so
    // nothing is written back.
    refresh();
    Kelo::ApplicationSettings::getInstance()->addListener(this);
}

AppSettingsBooleanPropertyComponent::~AppSettingsBooleanPropertyComponent()
{
    // The settings store can already be gone when rows are destroyed late in shutdown.
    if (Kelo::ApplicationSettings::exists())
        Kelo::ApplicationSettings::getInstance()->removeListener(this);
    // Drops a refresh still queued from a settings notification.
    cancelPendingUpdate();
}

void AppSettingsBooleanPropertyComponent::refresh()
{
    // defaultValue is passed to getBool as its fallback.
    setValue(Kelo::ApplicationSettings::getInstance()->getBool(section, key, defaultValue));
}

void AppSettingsBooleanPropertyComponent::valueChangedByUser(bool value)
{
    // If the store notifies this row of its own write, the queued refresh goes through setValue
    // and so writes nothing again.
    Kelo::ApplicationSettings::getInstance()->setBool(section, key, value);
}

}  // namespace KeloUI
