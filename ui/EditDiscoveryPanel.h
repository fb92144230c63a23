// EditDiscoveryPanel: the "Discovery Info" page. It shows the Discovery
// identity of one device (MUID, message version, manufacturer, family, model,
// categories, version, maximum SysEx size) and, for the program's own device,
// lets the user edit it: "Cancel" and "Done" in the top bar, every editable row
// checked after each change, "Done" (or Return) applies only when all rows are
// valid. For a remote device every editor is disabled and the bar shows "Back".
// The page of an own device also has the buttons "Edit Profiles" and "Edit
// Resources", which open the pages that edit the device's profiles and
// resources (OwnDeviceEditPanel); those change the device at once.
//
// The page holds a copy of what it shows and names its device by MUID. When
// the device's data change it looks the record up again on its next
// asynchronous update; when the record is removed the page closes itself.
// Factory notices arrive on the "MIDI2" timer thread and only set flags.
// Everything else runs on the message thread.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "midici/MIDI2Factory.h"
#include "ui/KeloButton.h"
#include "ui/KeloLabel.h"
#include "ui/KeloTextEditor.h"
#include "ui/RemoteDeviceSnapshot.h"
#include "ui/SubWindowContent.h"

namespace KeloUI {

class OwnDeviceEditPanel;

class EditDiscoveryPanel : public ScrollableSubWindowContentPanel,
                           private juce::Button::Listener,
                           private juce::TextEditor::Listener,
                           private Pk::MIDI2Factory::Listener,
                           private juce::AsyncUpdater {
public:
    enum Row { MUIDRow, VersionRow, ManufacturerNameRow, ManufacturerIdRow, FamilyRow, ModelRow, CategoriesRow,
               DeviceVersionRow, MaxSysExRow, RowCount };
    static const juce::Colour invalidLight;  // 0xffffffd0
    static const juce::Colour invalidDark;   // 0xffffa0a0
    static constexpr int rowHeight = 24;
    static constexpr int infoHeight = 20;
    static constexpr int buttonHeight = 30;

    /** The page of a remote device as it was shown; every row read-only. */
    explicit EditDiscoveryPanel(const RemoteDeviceSnapshot& device);
    /** The page of one of the program's own devices, editable (message thread: devices are removed there). */
    explicit EditDiscoveryPanel(Pk::MIDI2Device& localDevice);
    ~EditDiscoveryPanel() override;

    bool isEditable() const { return editable; }

    KeloTextEditor& getEditor(Row row) { return *rows[row].editor; }
    juce::String getInfo(Row row) const { return rows[row].info ? rows[row].info->getText() : juce::String(); }
    bool isRowValid(Row row) const;
    bool isAllValid() const;
    /** Applies the edited values to the own device and closes the page; false (nothing applied) when invalid. */
    bool apply();

    /** "Edit Profiles" and "Edit Resources": shown on the page of an own device only. */
    KeloButton& getEditProfilesButton() { return editProfiles; }
    KeloButton& getEditResourcesButton() { return editResources; }
    /** Pushes the page that edits the own device's profiles or resources; null without one. */
    OwnDeviceEditPanel* openOwnEditor(bool resources);

    // ScrollableSubWindowContentPanel
    void configureTopBar(TopBarPanel& bar) override;
    void topBarButtonClicked(int slot) override;
    void layout() override;
    void lookAndFeelChanged() override;

private:
    struct RowWidgets {
        std::unique_ptr<KeloLabel> label;
        std::unique_ptr<KeloTextEditor> editor;
        std::unique_ptr<KeloLabel> info;
        bool readOnly = false;
        bool gap = false;
    };

    RemoteDeviceSnapshot shown;
    Pk::MIDI2Device* local = nullptr;
    bool editable;
    RowWidgets rows[RowCount];
    KeloButton editProfiles{"Edit Profiles"}, editResources{"Edit Resources"};
    std::atomic<bool> refreshPending{false};
    std::atomic<bool> removalSeen{false};
    bool recordGone = false;

    void build();
    /** The own device when it still exists. */
    Pk::MIDI2Device* findLocal() const;
    void addRow(Row row, const char* name, bool readOnly, bool gap, bool withInfo);
    void fill();
    void validate();
    void updateInfos();
    void closeSelf();

    void buttonClicked(juce::Button* button) override;
    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    // MIDI2Factory::Listener ("MIDI2" timer thread)
    void factoryChanged(Pk::MIDI2Factory*) override;
    void remoteDeviceRemoved(Pk::MIDI2DeviceInfo* remote) override;
    void handleAsyncUpdate() override;
};

}  // namespace KeloUI
