// OwnDeviceEditPanel: the pages "Edit Profiles" and "Edit Resources" of one of
// the program's own devices, opened from its "Discovery Info" page. Each shows
// the device's own Profiles or Property Exchange section, whose rows open the
// profile editor or the resource editor, and adds new ones: "Add Profile"
// opens the editor of a new profile, "Add Resource" the editor of a resource
// named in the editor beside it. The editors change the device at once.
//
// The page names its device by pointer and checks with the factory that it
// still exists before each use. Message thread only.
#pragma once

#include <memory>

#include "ui/KeloButton.h"
#include "ui/KeloTextEditor.h"
#include "ui/SubWindowContent.h"

namespace Pk {
class MIDI2Device;
}

namespace KeloUI {

class EditProfilePanel;
class EditResourcePanel;
class PEComponent;
class ProfileComponent;
class RootWindowController;

class OwnDeviceEditPanel : public ScrollableSubWindowContentPanel,
                           private juce::Button::Listener,
                           private juce::TextEditor::Listener {
public:
    enum Kind { Profiles, Resources };

    /** The page of device's profiles or resources; its editors are pushed onto stack. */
    OwnDeviceEditPanel(Pk::MIDI2Device& device, Kind kind, RootWindowController* stack);
    ~OwnDeviceEditPanel() override;

    Kind getKind() const { return kind; }
    Pk::MIDI2Device* getDevice() const { return device; }
    /** The section shown: the Profiles one or the Property Exchange one (the other is null). */
    ProfileComponent* getProfileSection() const { return profiles.get(); }
    PEComponent* getResourceSection() const { return resources.get(); }
    /** "Add Profile" or "Add Resource". */
    KeloButton& getAddButton() { return addButton; }
    /** The name of a new resource (resources page only). */
    KeloTextEditor& getNameEditor() { return nameEditor; }

    /** Pushes the editor of a new profile; null when the device is gone. */
    EditProfilePanel* addProfile();
    /** Pushes the editor of the named resource (new or not); null for no name, "ResourceList" or no device. */
    EditResourcePanel* addResource(const juce::String& name);

    void layout() override;

private:
    Pk::MIDI2Device* device;
    Kind kind;
    RootWindowController* stack;
    KeloTextEditor nameEditor;
    KeloButton addButton;
    std::unique_ptr<ProfileComponent> profiles;
    std::unique_ptr<PEComponent> resources;

    /** The device while the factory still has it. */
    Pk::MIDI2Device* existingDevice() const;
    bool isNameUsable() const;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
};

}  // namespace KeloUI
