// MIDICISettings: the "Settings" page the gear opens. It edits the maximum
// SysEx size of the local device, the automatic inquiries after Discovery, the
// maximum number of Property Exchange streams and the light or dark
// appearance, and shows the program's version. Every change takes effect at
// once and is stored (section "Tessarin"; the appearance in "Current").
// Invalid numbers turn their editor orange and change nothing.
// Message thread only.
#pragma once

#include "ui/KeloBooleanPropertyComponent.h"
#include "ui/KeloEnumPropertyComponent.h"
#include "ui/KeloTextEditorPropertyComponent.h"
#include "ui/SubWindowContent.h"

namespace Pk {
class MIDI2Device;
}

namespace KeloUI {

class MIDICISettings : public ToolbarSubWindowContent,
                       private KeloEnumPropertyComponent::Listener,
                       private KeloTextEditorPropertyComponent::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        /** A row's value was committed (440 maximum SysEx size, 442 streams). */
        virtual void settingsRowChanged(int rowId) {}
        /** The page was closed. */
        virtual void settingsClosed() {}
    };

    static constexpr const char* pageName = "settings";
    static constexpr const char* section = "Tessarin";
    static constexpr int sysExRowId = 440;
    static constexpr int streamsRowId = 442;
    static constexpr int maximumWidth = 400;

    /** device may be null: the rows show their defaults and commits change nothing. */
    MIDICISettings(Pk::MIDI2Device* device, Listener* listener);
    ~MIDICISettings() override;

    KeloNumberPropertyComponent& getSysExRow() { return *sysExRow; }
    KeloNumberPropertyComponent& getStreamsRow() { return *streamsRow; }
    AppSettingsBooleanPropertyComponent& getAutoProfilesRow() { return *autoProfilesRow; }
    KeloEnumPropertyComponent& getAppearanceRow() { return *appearanceRow; }
    juce::PropertyPanel& getPanel() { return panel; }

    void pageClosed() override;
    void lookAndFeelChanged() override;

private:
    Pk::MIDI2Device* device;
    Listener* listener;
    juce::PropertyPanel panel;
    KeloNumberPropertyComponent* sysExRow;
    KeloNumberPropertyComponent* streamsRow;
    AppSettingsBooleanPropertyComponent* autoProfilesRow;
    AppSettingsBooleanPropertyComponent* autoResourcesRow;
    KeloEnumPropertyComponent* appearanceRow;
    bool closedTold = false;

    void textPropertyCommitted(KeloTextEditorPropertyComponent& row) override;
    void enumPropertyChanged(KeloEnumPropertyComponent& row, int index) override;
};

}  // namespace KeloUI
