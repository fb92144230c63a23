// EditProfilePanel: the "Edit Profile" page of one of the program's own
// profiles: name, ID, and either the whole port or a list of channels on which
// the profile is available. Every change is checked; "Done" (enabled only while
// all is valid) replaces the profile in the device's list, keeping the enabled
// state of the channels that stay; "Delete" asks and removes it.
// The page names its device by pointer and checks with the factory that it
// still exists before each use. Message thread only.
#pragma once

#include <memory>
#include <vector>

#include "midici/MIDICIProfileId.h"
#include "ui/KeloButton.h"
#include "ui/KeloLabel.h"
#include "ui/KeloTextEditor.h"
#include "ui/KeloToggleButton.h"
#include "ui/SubWindowContent.h"

namespace Pk {
class MIDI2Device;
}

namespace KeloUI {

class EditProfilePanel : public ScrollableSubWindowContentPanel,
                         private juce::Button::Listener,
                         private juce::TextEditor::Listener {
public:
    static constexpr const char* idInfoText = "Five 7-bit hexadecimal numbers, e.g.: 00 2A 1C 01 7F";
    static constexpr const char* channelsInfoText = "Comma-separated available channels, e.g.: 1,2,10,16";
    static constexpr const char* deleteQuestion = "Are you sure you want to delete this Profile?";

    /** The editor of the profile id of device; an empty ID (or one not in the list) edits a new profile. */
    EditProfilePanel(Pk::MIDI2Device& device, const Pk::MIDICIProfileId& id);
    ~EditProfilePanel() override;

    KeloTextEditor& getNameEditor() { return nameEditor; }
    KeloTextEditor& getIdEditor() { return idEditor; }
    KeloTextEditor& getChannelsEditor() { return channelsEditor; }
    KeloToggleButton& getPortToggle() { return portToggle; }
    KeloToggleButton& getChannelToggle() { return channelToggle; }
    KeloButton& getDeleteButton() { return deleteButton; }

    bool isNameValid() const;
    bool isIdValid() const;
    bool isChannelsValid() const;
    bool isAllValid() const { return isNameValid() && isIdValid() && isChannelsValid(); }

    /** Replaces the profile and closes the page; false (nothing changed) while invalid. */
    bool apply();
    /** Removes the profile and closes the page (after the confirmation). */
    void deleteProfile();

    /** "00 2A 1C 01 7F": five numbers 0 … 0x7F, an optional "0x" each; not the empty ID. */
    static bool parseProfileId(const juce::String& text, Pk::MIDICIProfileId& id);
    /** "1, 2, 10": each 1 … 16 (channels 0 … 15) or 127 (the port); at least one. */
    static bool parseChannels(const juce::String& text, std::vector<uint8_t>& channels);
    /** The editor text of channels: 1 … 16, or "0x7F" for higher values, joined by ", ". */
    static juce::String channelsText(uint32_t mask);

    void configureTopBar(TopBarPanel& bar) override;
    void topBarButtonClicked(int slot) override;
    void layout() override;
    void lookAndFeelChanged() override { validate(); }

private:
    Pk::MIDI2Device* device;
    Pk::MIDICIProfileId editedId;
    uint32_t oldEnabled = 0;
    KeloLabel nameLabel, idLabel, idInfo, channelsLabel, channelsInfo;
    KeloTextEditor nameEditor, idEditor, channelsEditor;
    KeloToggleButton portToggle, channelToggle;
    KeloButton deleteButton;

    void validate();
    void closeSelf();
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor&) override { validate(); }
    void textEditorReturnKeyPressed(juce::TextEditor&) override { apply(); }
};

}  // namespace KeloUI
