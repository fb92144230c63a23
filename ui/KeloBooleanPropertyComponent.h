// Boolean property rows. KeloBooleanPropertyComponent shows an on/off slider
// and tells its listener when the user changes it. AppSettingsBooleanPropertyComponent
// is bound to a settings key: it writes every change and follows the setting
// when it is changed elsewhere (the store notifies on its timer thread; the row
// re-reads on the message thread).
#pragma once

#include "app/ApplicationSettings.h"
#include "ui/KeloPropertyComponentBase.h"
#include "ui/ToggleButtonOnOffSlider.h"

namespace KeloUI {

class KeloBooleanPropertyComponent : public KeloPropertyComponentBase, private juce::Button::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void booleanPropertyChanged(KeloBooleanPropertyComponent& row, bool value) {}
    };

    static constexpr int rowHeight = 32;
    static constexpr int sliderHeight = 30;

    explicit KeloBooleanPropertyComponent(const juce::String& name, const juce::String& sliderText = {});
    ~KeloBooleanPropertyComponent() override;

    void setListener(Listener* newListener) { listener = newListener; }
    /** Sets the value without telling the listener. */
    void setValue(bool value);
    bool getValue() const { return slider.getToggleState(); }
    ToggleButtonOnOffSlider& getSlider() { return slider; }

    /** The name takes the row up to the slider. */
    int getNameAreaWidth() const override;
    void resized() override;
    void enablementChanged() override;

protected:
    /** After the user changed the value (the listener is told afterwards). */
    virtual void valueChangedByUser(bool value) {}

private:
    ToggleButtonOnOffSlider slider;
    Listener* listener = nullptr;
    bool settingValue = false;

    void buttonClicked(juce::Button*) override;
};

class AppSettingsBooleanPropertyComponent : public KeloBooleanPropertyComponent,
                                            private Kelo::ApplicationSettings::Listener,
                                            private juce::AsyncUpdater {
public:
    AppSettingsBooleanPropertyComponent(const juce::String& name, const Kelo::KString& section,
                                        const Kelo::KString& key, bool defaultValue);
    ~AppSettingsBooleanPropertyComponent() override;

    /** Reads the setting into the slider (message thread). */
    void refresh() override;

private:
    Kelo::KString section, key;
    bool defaultValue;

    void valueChangedByUser(bool value) override;
    void settingsChanged() override { triggerAsyncUpdate(); }  // default timer thread
    void handleAsyncUpdate() override { refresh(); }
};

}  // namespace KeloUI
