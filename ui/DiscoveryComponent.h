// The sections of a remote device's entry. DiscoveryComponent ("Discovery")
// shows a one-line summary of the device's identity and an arrow that opens
// the "Discovery Info" page; DiscoveryComponentInitiator is the variant every
// entry of the Initiator view uses. MIDICICommandSection is a section of title
// and buttons only (Profiles, Property Exchange until their content exists).
// Message thread only.
#pragma once

#include "ui/MIDICIBaseComponent.h"

namespace KeloUI {

namespace MIDICICommands {
constexpr const char* showDiscoveryDetails = "showDiscoveryDetails";
constexpr const char* inquireProfiles = "inquireProfiles";
constexpr const char* saveProfiles = "saveProfiles";
constexpr const char* inquireResources = "inquireResources";
constexpr const char* saveResources = "saveResources";
}  // namespace MIDICICommands

class EditDiscoveryPanel;

class DiscoveryComponent : public MIDICIBaseComponent {
public:
    static constexpr int summaryHeight = 26;

    explicit DiscoveryComponent(RootWindowController* pageStack);

    KeloLabel& getSummary() { return summary; }
    /** Pushes the "Discovery Info" page of the shown device (null without one). */
    EditDiscoveryPanel* showDetails();

protected:
    bool handleCommand(const juce::String& commandId) override;
    int getContentHeight() const override { return summaryHeight; }
    void layoutContent(juce::Rectangle<int> area) override;
    void deviceChanged() override;

private:
    KeloLabel summary;
    KImageButton* arrow = nullptr;
};

class DiscoveryComponentInitiator : public DiscoveryComponent {
public:
    using DiscoveryComponent::DiscoveryComponent;
};

class MIDICICommandSection : public MIDICIBaseComponent {
public:
    using MIDICIBaseComponent::MIDICIBaseComponent;
};

}  // namespace KeloUI
