/*
 * Builds the page that edits either the profiles or the resources of one of the program's own
 * devices. The constructor places the add button and one section, and gives the section a snapshot
 * of the device's identity. The section calls relayout whenever its height changes. Adding a
 * profile or resource first confirms through RemoteRecords that the device still exists, then
 * pushes an editor panel onto the page stack. layout stacks the button row above the section and
 * sizes the page to fit both.
 */
#include "ui/OwnDeviceEditPanel.h"

#include "midici/MIDI2Device.h"
#include "midici/MIDICIPropertyExchangeData.h"
#include "ui/EditProfilePanel.h"
#include "ui/EditResourcePanel.h"
#include "ui/PEComponent.h"
#include "ui/ProfileComponent.h"
#include "ui/RemoteDeviceSnapshot.h"
#include "ui/RootWindowController.h"

namespace KeloUI {

namespace {

constexpr int rowHeight = 30;
constexpr int margin = 10;

}  // namespace

OwnDeviceEditPanel::OwnDeviceEditPanel(Pk::MIDI2Device& ownDevice, Kind what, RootWindowController* pageStack)
    : ScrollableSubWindowContentPanel(what == Profiles ? "editOwnProfiles" : "editOwnResources",
                                      what == Profiles ? "Edit Profiles" : "Edit Resources"),
      device(&ownDevice),
      kind(what),
      stack(pageStack),
      nameEditor("newResourceName"),
      addButton(what == Profiles ? "Add Profile" : "Add Resource")
{
    addButton.setComponentID(what == Profiles ? "addProfile" : "addResource");
    addButton.addListener(this);
    addAndMakeVisible(addButton);
    const RemoteDeviceSnapshot shown = RemoteDeviceSnapshot::of(ownDevice.identity());
    if (what == Profiles) {
        // Only one of profiles and resources is ever created, and layout chooses whichever one is
        // non-null.
        profiles = std::make_unique<ProfileComponent>(stack);
        profiles->setLocalDevice(device);
        // Sections report height changes so the page can resize its scrollable content.
        profiles->onHeightChanged = [this] { relayout(); };
        profiles->setDevice(&shown);
        addAndMakeVisible(*profiles);
    } else {
        nameEditor.setTextToShowWhenEmpty("Resource Name", juce::Colours::grey);
        nameEditor.addListener(this);
        addAndMakeVisible(nameEditor);
        // The button starts disabled because the name editor starts empty; textEditorTextChanged
        // enables it once the name is usable.
        addButton.setEnabled(false);
        resources = std::make_unique<PEComponent>(stack);
        resources->setLocalDevice(device);
        resources->onHeightChanged = [this] { relayout(); };
        resources->setDevice(&shown);
        addAndMakeVisible(*resources);
    }
    setSize(400, 200);
}

OwnDeviceEditPanel::~OwnDeviceEditPanel() = default;

Pk::MIDI2Device* OwnDeviceEditPanel::existingDevice() const
{
    return RemoteRecords::existing(device);
}

bool OwnDeviceEditPanel::isNameUsable() const
{
    const juce::String name = nameEditor.getText().trim();
    // The name is trimmed first, so a name of only spaces is unusable, and the reserved resource
    // name is refused.
    return name.isNotEmpty() && name != Pk::MIDICIResource::ResourceList;
}

EditProfilePanel* OwnDeviceEditPanel::addProfile()
{
    Pk::MIDI2Device* own = existingDevice();
    // Returns null without pushing anything when the device has gone or there is no stack to push
    // onto.
    if (!own || !stack)
        return nullptr;
    // An empty ID: the editor starts blank and takes a profile only once its ID is valid.
    auto* panel = new EditProfilePanel(*own, Pk::MIDICIProfileId());
    stack->push(panel, RootWindowController::FromRight);
    return panel;
}

EditResourcePanel* OwnDeviceEditPanel::addResource(const juce::String& name)
{
    const juce::String resource = name.trim();
    Pk::MIDI2Device* own = existingDevice();
    // This repeats isNameUsable's checks because addResource is public and can be called without
    // going through the editor.
    if (resource.isEmpty() || resource == Pk::MIDICIResource::ResourceList || !own || !stack)
        return nullptr;
    auto* panel = new EditResourcePanel(RemoteDeviceSnapshot::of(own->identity()), own, resource);
    stack->push(panel, RootWindowController::FromRight);
    return panel;
}

void OwnDeviceEditPanel::buttonClicked(juce::Button* button)
{
    if (button != &addButton)
        return;
    if (kind == Profiles) {
        addProfile();
    } else if (addResource(nameEditor.getText())) {
        nameEditor.clear();
        addButton.setEnabled(false);
    }
}

void OwnDeviceEditPanel::textEditorTextChanged(juce::TextEditor&)
{
    addButton.setEnabled(isNameUsable());
}

void OwnDeviceEditPanel::textEditorReturnKeyPressed(juce::TextEditor&)
{
    // Enter goes through the same path as a click, but only with a usable name.
    if (isNameUsable())
        buttonClicked(&addButton);
}

void OwnDeviceEditPanel::layout()
{
    const int width = getWidth();
    const int contentWidth = juce::jmax(0, width - 2 * margin);
    int y = margin;
    const int buttonWidth = juce::jmin(200, contentWidth);
    if (kind == Resources) {
        // At width 400, the content is 380 wide and the button 200. The editor gets 175 pixels at
        // x 10, and the button sits at x 190.
        const int editorWidth = juce::jmax(0, contentWidth - buttonWidth - 5);
        nameEditor.setBounds(margin, y + 3, editorWidth, 24);
        addButton.setBounds(margin + contentWidth - buttonWidth, y, buttonWidth, rowHeight);
    } else {
        addButton.setBounds(margin, y, buttonWidth, rowHeight);
    }
    y += rowHeight + 5;
    MIDICIBaseComponent* section = profiles ? static_cast<MIDICIBaseComponent*>(profiles.get())
                                            : static_cast<MIDICIBaseComponent*>(resources.get());
    section->setBounds(0, y, width, section->getPreferredHeight());
    y += section->getPreferredHeight() + margin;
    // The page height becomes 45 plus the section's preferred height plus 10. It is set only when
    // it differs, so an unchanged height causes no extra resize.
    if (getHeight() != y)
        setSize(width, y);
}

}  // namespace KeloUI
