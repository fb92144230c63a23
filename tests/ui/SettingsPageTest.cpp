// The settings page: the values it shows, the rows it commits to the local
// device and the settings, what it refuses, and the appearance switch.
#include <gtest/gtest.h>

#include <vector>

#include "UiTestSupport.h"
#include "app/ApplicationSettings.h"
#include "midici/MIDI2Device.h"
#include "ui/KeloColourIds.h"
#include "ui/MIDICISettings.h"

using KeloUI::KeloLookAndFeel;
using KeloUI::KeloNumberPropertyComponent;
using KeloUI::KeloTextEditorPropertyComponent;
using KeloUI::MIDICISettings;

namespace {

// Keeps every row id that settingsRowChanged reports, in order, and counts settingsClosed calls,
// so a test can check exactly one notice per accepted commit and per close.
struct RecordingListener : MIDICISettings::Listener {
    std::vector<int> rows;
    int closed = 0;
    void settingsRowChanged(int rowId) override { rows.push_back(rowId); }
    void settingsClosed() override { ++closed; }
};

class SettingsPageTest : public ::testing::Test {
protected:
    // Clears both stored keys so values from an earlier test cannot show up in the rows, then
    // gives the device a receive size of 512 and 2 simultaneous requests, the values the first
    // test expects the rows to show.
    void SetUp() override
    {
        settings = Kelo::ApplicationSettings::getInstance();
        settings->removeKey("Tessarin", "MaxSysExSize");
        settings->removeKey("Tessarin", "PEMaxStreams");
        Pk::DiscoveryData data = device.identity().discoveryData();
        data.receiveSize = 512;
        device.setDiscoveryData(data);
        device.identity().properties().setMaxSimultaneousRequests(2);
    }
    // The settings instance outlives each test, so the keys a test committed are removed again
    // here.
    void TearDown() override
    {
        settings->removeKey("Tessarin", "MaxSysExSize");
        settings->removeKey("Tessarin", "PEMaxStreams");
    }

    Kelo::ApplicationSettings* settings = nullptr;
    Pk::MIDI2Device device{"settings test"};
    RecordingListener listener;
};

}  // namespace

TEST_F(SettingsPageTest, ThePageShowsTheDevicesValuesInItsSections)
{
    // Passing the fixture's device means the rows show 512 and 2 as set in SetUp.
    MIDICISettings page(&device, &listener);
    EXPECT_EQ(page.getName(), "settings");
    EXPECT_EQ(page.getTopBar().getTitle(), "Settings");
    EXPECT_EQ(page.getMaximumPanelWidth(), 400);
    EXPECT_EQ(page.getPanel().getSectionNames(),
              juce::StringArray({"MIDI-CI", "Profiles", "Property Exchange", "Appearance", "About"}));
    EXPECT_EQ(page.getSysExRow().getText(), "512");
    EXPECT_EQ(page.getStreamsRow().getText(), "2");
    EXPECT_EQ(page.getAutoProfilesRow().getName(), "Auto-Inquire Profiles (after discovery)");
    EXPECT_EQ(page.getAppearanceRow().getComboBox().getItemText(1), "Dark Mode");

    // With no device the size row falls back to 128, and a commit still writes the settings key,
    // as the message below checks.
    MIDICISettings withoutDevice(nullptr, nullptr);
    EXPECT_EQ(withoutDevice.getSysExRow().getText(), "128");
    withoutDevice.getSysExRow().setText("4096");
    EXPECT_TRUE(withoutDevice.getSysExRow().commit());
    EXPECT_EQ(settings->getInt("Tessarin", "MaxSysExSize", 0), 4096) << "stored even without a device";
}

TEST_F(SettingsPageTest, ValidNumbersReachTheDeviceAndTheSettingsInvalidOnesChangeNothing)
{
    MIDICISettings page(&device, &listener);
    // Each case types a text into the size row (sysEx true) or the streams row, and states whether
    // commit must accept it: 0 and 65 streams are refused while 16 is taken, and sizes under 128,
    // far above the receive range, or not numeric are refused.
    struct Case {
        const char* what;
        bool sysEx;
        const char* text;
        bool valid;
    } cases[] = {
        {"size below 128", true, "100", false},
        {"size above what is received", true, "2000000", false},
        {"size not a number", true, "big", false},
        {"size in range", true, "12000", true},
        {"no streams", false, "0", false},
        {"too many streams", false, "65", false},
        {"streams in range", false, "16", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeloNumberPropertyComponent& row = c.sysEx ? page.getSysExRow() : page.getStreamsRow();
        // Values are read before the commit so a refused text can be shown to change neither
        // device field.
        const uint32_t sizeBefore = device.identity().discoveryData().receiveSize;
        const int streamsBefore = device.identity().properties().maxSimultaneousRequests();
        // Cleared each pass so the check on notices covers this case alone.
        listener.rows.clear();
        row.setText(c.text);
        EXPECT_EQ(row.commit(), c.valid);
        // A refused row marks its editor with the invalid colour, and an accepted one clears it.
        const bool orange = row.getEditor().findColour(juce::TextEditor::backgroundColourId) ==
                            KeloTextEditorPropertyComponent::invalidColour;
        EXPECT_EQ(orange, !c.valid);
        if (!c.valid) {
            EXPECT_EQ(device.identity().discoveryData().receiveSize, sizeBefore);
            EXPECT_EQ(device.identity().properties().maxSimultaneousRequests(), streamsBefore);
            EXPECT_TRUE(listener.rows.empty());
            continue;
        }
        const int value = juce::String(c.text).getIntValue();
        if (c.sysEx) {
            EXPECT_EQ(device.identity().discoveryData().receiveSize, static_cast<uint32_t>(value));
            EXPECT_EQ(settings->getInt("Tessarin", "MaxSysExSize", 0), value);
        } else {
            EXPECT_EQ(device.identity().properties().maxSimultaneousRequests(), value);
            EXPECT_EQ(settings->getInt("Tessarin", "PEMaxStreams", 0), value);
        }
        // An accepted commit sends one notice: id 440 for the size row, 442 for the streams row.
        EXPECT_EQ(listener.rows, std::vector<int>({c.sysEx ? 440 : 442}));
    }
}

TEST_F(SettingsPageTest, TheAppearanceRowSwitchesTheLookAndFeelAndClosingTellsTheListenerOnce)
{
    // Puts the look and feel back to light mode when the test ends, so later tests start from it.
    UiTest::LightModeAfterwards restore;
    MIDICISettings page(&device, &listener);
    juce::ComboBox& combo = page.getAppearanceRow().getComboBox();
    // Synchronous notification runs the row's change handler before the next line checks the
    // result.
    combo.setSelectedItemIndex(1, juce::sendNotificationSync);
    KeloLookAndFeel::getInstance().recheckNow();
    EXPECT_TRUE(KeloLookAndFeel::getInstance().isDarkMode());
    EXPECT_TRUE(KeloLookAndFeel::isDarkModeStored());
    // The page picks up the dark palette's solid background once dark mode is active.
    EXPECT_EQ(page.findColour(KeloUI::KeloColourIds::solidBackground), juce::Colour(0xff263238));
    combo.setSelectedItemIndex(0, juce::sendNotificationSync);
    KeloLookAndFeel::getInstance().recheckNow();
    EXPECT_FALSE(KeloLookAndFeel::getInstance().isDarkMode());

    // A second close must not notify the listener again.
    page.pageClosed();
    page.pageClosed();
    EXPECT_EQ(listener.closed, 1);
}
