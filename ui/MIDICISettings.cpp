/*
 * Builds and runs the settings page for the local MIDI-CI device. The constructor reads the
 * current SysEx size, stream count and appearance into rows that it hands to the panel. Committed
 * numbers go back into the device, are stored in section "Tessarin" and are reported to the
 * listener by row ID. The appearance row and the look-and-feel keep each other in step in both
 * directions. pageClosed tells the listener of the close at most once.
 */
#include "ui/MIDICISettings.h"

#include "app/ApplicationSettings.h"
#include "app/TPKMaster.h"
#include "midici/MIDI2Device.h"
#include "ui/KeloLookAndFeel.h"
#include "ui/MIDICIViewTexts.h"

namespace KeloUI {

MIDICISettings::MIDICISettings(Pk::MIDI2Device* localDevice, Listener* settingsListener)
    : ToolbarSubWindowContent(pageName, "Settings"), device(localDevice), listener(settingsListener)
{
    // The number rows are created before the panel sections, because the commit handler tells them
    // apart by comparing the row's address with these pointers.
    sysExRow = new KeloNumberPropertyComponent("", sysExRowId);
    sysExRow->setRange(MIDICIViewTexts::minimumSysExSize(), MIDICIViewTexts::maximumSysExSize());
    // With no device, the row starts at the smallest size allowed, so it still shows a value that
    // passes the range check.
    sysExRow->setValue(device ? static_cast<int>(device->identity().discoveryData().receiveSize)
                              : MIDICIViewTexts::minimumSysExSize());
    sysExRow->setListener(this);

    streamsRow = new KeloNumberPropertyComponent("", streamsRowId);
    streamsRow->setRange(MIDICIViewTexts::minimumPEStreams, MIDICIViewTexts::maximumPEStreams);
    streamsRow->setValue(device ? device->identity().properties().maxSimultaneousRequests()
                                : MIDICIViewTexts::minimumPEStreams);
    streamsRow->setListener(this);

    autoProfilesRow =
        new AppSettingsBooleanPropertyComponent("Auto-Inquire Profiles (after discovery)", section,
                                                "AutoInquireProfiles", true);
    autoResourcesRow =
        new AppSettingsBooleanPropertyComponent("Auto-Inquire Resources (after discovery)", section,
                                                "AutoInquireResources", true);

    // Index 0 is light and index 1 is dark; enumPropertyChanged and lookAndFeelChanged rely on
    // this order.
    appearanceRow = new KeloEnumPropertyComponent("", {"Light Mode", "Dark Mode"});
    appearanceRow->setIndex(KeloLookAndFeel::getInstance().isDarkMode() ? 1 : 0);
    appearanceRow->setListener(this);

    // The JUCE panel owns every component passed to addSection, so none of these raw pointers is
    // deleted here.
    panel.addSection("MIDI-CI", {new KeloTextPropertyComponent("Maximum Sys-Ex size:"), sysExRow}, true);
    panel.addSection("Profiles", {autoProfilesRow}, true);
    panel.addSection("Property Exchange",
                     {autoResourcesRow, new KeloTextPropertyComponent("Maximum Number of Streams:"), streamsRow},
                     true);
    panel.addSection("Appearance", {appearanceRow}, true);
    panel.addSection("About", {new KeloTextPropertyComponent(juce::String("Version: ") +
                                                             Pk::TPKMaster::productVersion)},
                     true);
    getTopBar().setButton(0, "Back");
    setBody(&panel, false);
    setMaximumPanelWidth(maximumWidth);
}

MIDICISettings::~MIDICISettings()
{
    // Clears the body, which points at the member panel that is destroyed along with this object.
    setBody(nullptr, false);
}

void MIDICISettings::textPropertyCommitted(KeloTextEditorPropertyComponent& row)
{
    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    if (&row == sysExRow) {
        // The -1 fallback fails the range check, so an unreadable entry changes nothing.
        const int size = sysExRow->getValue(-1);
        if (!MIDICIViewTexts::isValidSysExSize(size))
            return;
        if (device) {
            // The discovery data is copied, changed in one field and set back whole, so its other
            // fields keep their values.
            Pk::DiscoveryData data = device->identity().discoveryData();
            data.receiveSize = static_cast<uint32_t>(size);
            device->setDiscoveryData(data);
        }
        settings->setInt(section, "MaxSysExSize", size);
    } else if (&row == streamsRow) {
        const int streams = streamsRow->getValue(-1);
        // With a range of 1 to 64, a value of 0, 65 or the -1 fallback returns before anything is
        // stored.
        if (streams < MIDICIViewTexts::minimumPEStreams || streams > MIDICIViewTexts::maximumPEStreams)
            return;
        if (device)
            device->identity().properties().setMaxSimultaneousRequests(streams);
        settings->setInt(section, "PEMaxStreams", streams);
    } else {
        // Rows other than the two number rows neither store anything nor notify the listener.
        return;
    }
    if (listener)
        listener->settingsRowChanged(row.getRowId());
}

void MIDICISettings::enumPropertyChanged(KeloEnumPropertyComponent& row, int index)
{
    // A negative index is ignored, so an empty selection never switches the mode.
    if (&row == appearanceRow && index >= 0)
        KeloLookAndFeel::getInstance().setDarkMode(index == 1);
}

void MIDICISettings::lookAndFeelChanged()
{
    ToolbarSubWindowContent::lookAndFeelChanged();
    // Re-reads the mode so the row stays correct when dark mode is switched somewhere other than
    // this row.
    appearanceRow->setIndex(KeloLookAndFeel::getInstance().isDarkMode() ? 1 : 0);
}

void MIDICISettings::pageClosed()
{
    // A repeated close notice is dropped, so settingsClosed reaches the listener only once.
    if (closedTold)
        return;
    closedTold = true;
    if (listener)
        listener->settingsClosed();
}

}  // namespace KeloUI
