// The program's main view: its texts (log prefixes, hex lines, port line), its
// layout, and the whole view started in-process on internal MIDI port pairs
// with a scripted remote MIDI-CI device: button states, the port page, and
// Discovery and its reply in the traffic log.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "../midici/ScriptedResponder.h"
#include "midici/PropertyExchangeTestSupport.h"
#include "UiTestSupport.h"
#include "app/ApplicationSettings.h"
#include "app/TPKMaster.h"
#include "foundation/io/KIniFile.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/internal/MidiInternalPortFactory.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIText.h"
#include "ui/EditDiscoveryPanel.h"
#include "ui/EditProfilePanel.h"
#include "ui/EditResourcePanel.h"
#include "ui/MIDICIContentInitiator.h"
#include "ui/OwnDeviceEditPanel.h"
#include "ui/PEComponent.h"
#include "ui/ProfileComponent.h"
#include "ui/RootWindowController.h"
#include "ui/UiTextDump.h"

using KeloUI::EditDiscoveryPanel;
using KeloUI::EditProfilePanel;
using KeloUI::EditResourcePanel;
using KeloUI::KContentPanel;
using KeloUI::KeloButton;
using KeloUI::KeloLookAndFeel;
using KeloUI::MIDICIContentBase;
using KeloUI::MIDICIContentInitiator;
using KeloUI::MIDICISettings;
using KeloUI::MIDIListPanel;
using KeloUI::OwnDeviceEditPanel;
using KeloUI::RemoteDeviceComponent;
using KeloUI::RemoteDeviceEntry;
using KeloUI::RootWindowController;
using KeloUI::ScrollableSubWindowContent;
using KeloUI::SelectMIDIPairPanel;
using KeloUI::ToolbarSubWindowContent;
using KeloUI::UiTextDump;

using Kelo::KString;

namespace {

using UiTest::pumpUntil;

// Counts the occurrences of part in text. Each search restarts one character after the last hit,
// so overlapping matches are counted too.
int countOf(const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int i = text.indexOf(part); i >= 0; i = text.indexOf(i + 1, part))
        ++count;
    return count;
}

}  // namespace

// ---------------------------------------------------------------- texts

TEST(MainViewLog, PrefixesAreRemovedFromTheStartInTheirOrder)
{
    // The device prefix comes in two spellings, with and without the colon, and both are passed so
    // that either form can be removed.
    const KString prefix = "'host Initiator' ", prefixColon = "'host Initiator': ";
    struct Case {
        const char* what;
        const char* text;
        const char* shown;
    } cases[] = {
        {"engine prefix and device name with colon", "MIDI2: 'host Initiator': sent Discovery", "sent Discovery"},
        {"device name without colon", "MIDI 2.0 'host Initiator' started", "started"},
        {"all of them in order", "MIDI2: MIDI 2.0 'host Initiator': open", "open"},
        {"prefixes only at the start", "note: MIDI2: 'host Initiator': x", "note: MIDI2: 'host Initiator': x"},
        {"case matters", "midi2: 'HOST Initiator': x", "midi2: 'HOST Initiator': x"},
        {"another device keeps its name", "MIDI2: 'other': x", "'other': x"},
        {"out of order is not removed", "'host Initiator': MIDI2: x", "MIDI2: x"},
        {"plain line", "Kelo Tessarin start.", "Kelo Tessarin start."},
        {"empty line", "", ""},
    };
    // Removal happens only at the start and in a fixed order: "MIDI2: ", then "MIDI 2.0 ", then
    // this device's quoted name. Once a part fails to match, the rest is kept, so "'host
    // Initiator': MIDI2: x" loses only the name, and matching is case-sensitive.
    for (const Case& c : cases)
        EXPECT_STREQ(MIDICIContentBase::stripLogPrefixes(c.text, prefix, prefixColon).c_str(), c.shown) << c.what;
}

// Messages of three bytes or fewer give an empty string. Longer ones give "RX: " or "TX: "
// according to the flag, followed by each byte as two upper-case hex digits separated by spaces,
// so the four bytes {F0, 0a, 0b, F7} sent give "TX: F0 0A 0B F7".
TEST(MainViewLog, HexLinesOnlyForMessagesLongerThanThreeBytes)
{
    const uint8_t noteOn[] = {0x90, 0x3C, 0x7F};
    const uint8_t sysEx[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const uint8_t four[] = {0xF0, 0x0a, 0x0b, 0xF7};
    EXPECT_TRUE(MIDICIContentBase::hexLine(noteOn, 3, true).isEmpty());
    EXPECT_TRUE(MIDICIContentBase::hexLine(nullptr, 0, false).isEmpty());
    EXPECT_STREQ(MIDICIContentBase::hexLine(sysEx, 6, true).c_str(), "RX: F0 7E 7F 06 01 F7");
    EXPECT_STREQ(MIDICIContentBase::hexLine(sysEx, 6, false).c_str(), "TX: F0 7E 7F 06 01 F7");
    EXPECT_STREQ(MIDICIContentBase::hexLine(four, 4, false).c_str(), "TX: F0 0A 0B F7");
}

// Without a device the line reads "initializing...", and without both ports it asks for a choice.
// Otherwise it shows the shared start of the two names ("Synth In" and "Synth Out" give "Synth"),
// or both names joined by " / " when they share none. The state follows in brackets unless the
// device is open, and a disabled device always shows "disabled".
TEST(MainViewPortLine, TextFollowsDevicePortsAndState)
{
    using D = Pk::MIDI2Device;
    struct Case {
        const char* what;
        bool hasDevice;
        const char* input;
        const char* output;
        int state;
        bool enabled;
        const char* shown;
    } cases[] = {
        {"no device yet", false, "", "", D::StateStopped, true, "initializing..."},
        {"no ports", true, "", "", D::StateStopped, true, "click here to select MIDI ports..."},
        {"only an input", true, "Synth In", "", D::StateClosed, true, "click here to select MIDI ports..."},
        {"common name, open", true, "Synth In", "Synth Out", D::StateOpen, true, "Synth"},
        {"unrelated names", true, "Keys", "Drum Machine", D::StateOpen, true, "Keys / Drum Machine"},
        {"pending", true, "Synth In", "Synth Out", D::StatePending, true, "Synth (state: pending)"},
        {"missing port", true, "Synth In", "Synth Out", D::StatePortMissing, true,
         "Synth (state: closed (does not exist))"},
        {"disabled whatever the state", true, "Synth In", "Synth Out", D::StateOpen, false,
         "Synth (state: disabled)"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(
            MIDICIContentBase::portLineText(c.hasDevice, c.input, c.output, c.state, c.enabled).c_str(), c.shown)
            << c.what;
}

// The host name is cut at its first dot and " Initiator" is appended. A name holding a line break
// is dropped entirely, which gives the same " Initiator" as an empty host.
TEST(MainViewHost, DeviceIsNamedAfterTheHostUpToItsFirstDot)
{
    EXPECT_STREQ(MIDICIContentInitiator::deviceNameForHost("studio.example.org").c_str(), "studio Initiator");
    EXPECT_STREQ(MIDICIContentInitiator::deviceNameForHost("studio").c_str(), "studio Initiator");
    EXPECT_STREQ(MIDICIContentInitiator::deviceNameForHost("").c_str(), " Initiator");
    EXPECT_STREQ(MIDICIContentInitiator::deviceNameForHost("bad\nname").c_str(), " Initiator");
}

// Each case starts from receive size 512 and one stream, so a rejected value shows up as that
// unchanged value. Sizes from 128 up are taken, with 1048576 cut to MaximumOwnReceiveSize, while
// 127 and 1048577 leave 512. Stream counts from 1 to 64 are taken, while 0, 65 and -1 leave 1.
TEST(MainViewIdentity, StoredSysExSizeAndStreamsAreTakenOnlyWithinRange)
{
    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    struct Case {
        const char* what;
        int storedSize;
        uint32_t size;
        int storedStreams;
        int streams;
    } cases[] = {
        {"in range", 1024, 1024, 4, 4},
        {"smallest size, one stream", 128, 128, 1, 1},
        {"largest size (cut to what the sequencer input takes) and streams", 1048576,
         Pk::MIDI2DeviceInfo::MaximumOwnReceiveSize, 64, 64},
        {"too small, too many", 127, 512, 65, 1},
        {"above what is received, no streams", 1048577, 512, 0, 1},
        {"negative", -5, 512, -1, 1},
    };
    for (const Case& c : cases) {
        // A new device for each case, so no value carries over from the previous case.
        Pk::MIDI2Device device("identity test");
        Pk::DiscoveryData data = device.identity().discoveryData();
        data.receiveSize = 512;
        device.setDiscoveryData(data);
        device.identity().properties().setMaxSimultaneousRequests(1);
        settings->setInt("Tessarin", "MaxSysExSize", c.storedSize);
        settings->setInt("Tessarin", "PEMaxStreams", c.storedStreams);
        MIDICIContentInitiator::applyIdentity(device);
        EXPECT_EQ(device.identity().discoveryData().receiveSize, c.size) << c.what;
        EXPECT_EQ(device.identity().properties().maxSimultaneousRequests(), c.streams) << c.what;
        // The manufacturer comes out the same in every case, whatever the stored size and stream
        // values are.
        EXPECT_EQ(device.identity().discoveryData().manufacturer, 0x002A1Cu) << c.what;
    }
    settings->removeKey("Tessarin", "MaxSysExSize");
    settings->removeKey("Tessarin", "PEMaxStreams");
}

namespace {

// Uses the script fixture's local device, scripted remote and request record, and adds no members
// of its own.
class MainViewCacheTime : public PE::ScriptFixture {};

}  // namespace

// Each case stores a cache time, applies the identity again, and has the remote send a GET for
// "X-Notes". The single reply must carry status 200 and the cacheTime the case expects.
TEST_F(MainViewCacheTime, StoredCacheTimeIsWhatGetRepliesCarry)
{
    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    startWithRemote();
    local->identity().properties().setResource("X-Notes", Kelo::KVar("hello"));
    // In this order: a value that is not taken leaves the one before.
    struct Case {
        const char* what;
        const char* stored;  // nullptr: none
        int cacheTime;       // 0: no "cacheTime" in the header
    } cases[] = {
        {"nothing stored", nullptr, 30},
        {"negative", "-5", 30},
        {"not a number", "soon", 30},
        {"two minutes", "120", 120},
        {"zero", "0", 0},
    };
    // Each GET gets a new request ID, so the requests of different cases are distinct.
    uint8_t requestID = 1;
    for (const Case& c : cases) {
        // The key is removed before every case, so only the value loaded for this case, if any, is
        // in the settings.
        settings->removeKey("Tessarin", "PECacheTime");
        if (c.stored) {
            // As the settings file gives it.
            Kelo::KIniFile file;
            file.setString("Tessarin", "PECacheTime", c.stored);
            // The value is loaded through an ini file, so it arrives as text; this is how "soon"
            // reaches the parsing at all.
            settings->loadFrom(file, false);
        }
        // A value that is not accepted keeps the cache time the local device already has, which in
        // this order is 30.
        MIDICIContentInitiator::applyIdentity(*local);
        remote->clear();
        requests.clear();
        fromRemote(PE::Get, requestID++, R"({"resource":"X-Notes"})", 1, 1);
        // Waits until exactly one transaction has ended, with a limit of 2000, before the reply is
        // examined.
        ASSERT_TRUE(runUntil([&] { return requests.endCount() == 1; }, 2000)) << c.what;
        const std::vector<PE::Chunk> replies = chunksOfType(PE::GetReply);
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(PE::headerMember(replies[0].header, "status").toInt(), 200) << c.what;
        const Kelo::KVar cacheTime = PE::headerMember(replies[0].header, "cacheTime");
        // A stored 0 leaves the header without a "cacheTime" member rather than carrying the value
        // 0.
        if (c.cacheTime == 0)
            EXPECT_EQ(cacheTime.kind(), Kelo::KVar::KindUndefined) << c.what << ": " << replies[0].header;
        else
            EXPECT_EQ(cacheTime.toInt(), c.cacheTime) << c.what << ": " << replies[0].header;
    }
    settings->removeKey("Tessarin", "PECacheTime");
}

// ---------------------------------------------------------------- layout

TEST(MainViewLayout, TopAreaFromTheTopLogAreaFromTheBottomBodyBetween)
{
    // The top row is as tall as its tallest item, the 52-high settings button. The logo sits at
    // the 10 margin and at y 10 = (52 − 32) / 2, and the title fills the space from 100 to 348
    // between the logo and the settings button.
    MIDICIContentBase::LayoutInput in;
    in.width = 400;
    in.height = 500;
    in.logoSize = {0, 0, 90, 32};
    in.settingsSize = {0, 0, 52, 52};
    in.newMUIDWidth = 60;
    in.discoverWidth = 70;
    in.clearWidth = 50;
    in.hexWidth = 40;
    in.logHeight = 150;
    const auto out = MIDICIContentBase::computeLayout(in);

    // Top row 52 high (the settings button is the tallest), items centred in it.
    EXPECT_EQ(out.logo, juce::Rectangle<int>(10, 10, 90, 32));
    EXPECT_EQ(out.settings, juce::Rectangle<int>(348, 0, 52, 52));
    EXPECT_EQ(out.title, juce::Rectangle<int>(100, 0, 248, 52));
    // The line under the top row spans the width minus the two 10 margins: 400 − 20 = 380.
    EXPECT_EQ(out.topLine, juce::Rectangle<int>(10, 52, 380, 1));
    // Status row at 58, 30 high; buttons 20 high centred, 5 apart, ending at the right margin.
    EXPECT_EQ(out.discover, juce::Rectangle<int>(320, 63, 70, 20));
    // newMUID sits 5 to the left of Discover: 320 − 5 − 60 = 255.
    EXPECT_EQ(out.newMUID, juce::Rectangle<int>(255, 63, 60, 20));
    // The status label runs from the margin to 5 left of newMUID: 255 − 5 − 10 = 240.
    EXPECT_EQ(out.status, juce::Rectangle<int>(10, 58, 240, 30));
    // The port line starts 5 below the status row: 58 + 30 + 5 = 93.
    EXPECT_EQ(out.portLine, juce::Rectangle<int>(10, 93, 380, 30));
    EXPECT_EQ(out.middleLine, juce::Rectangle<int>(10, 128, 380, 1));
    // middleLine sits at 93 + 30 + 5 = 128 and is 1 high; adding another 5 gives 134, and the body
    // starts 5 lower, at 139.
    EXPECT_EQ(out.topAreaHeight, 134);
    // Log area: log 10 above the bottom, button row 2 above it, grip 10 high above the row.
    EXPECT_EQ(out.log, juce::Rectangle<int>(10, 340, 380, 150));
    // The button row starts at 340 − 2 − 20 = 318, with Clear at the left margin and hex at 390 −
    // 40 = 350.
    EXPECT_EQ(out.clear, juce::Rectangle<int>(10, 318, 50, 20));
    EXPECT_EQ(out.hex, juce::Rectangle<int>(350, 318, 40, 20));
    // The grip starts at 318 − 10 = 308, so the body's height is 308 − 139 = 169.
    EXPECT_EQ(out.grip, juce::Rectangle<int>(10, 308, 380, 10));
    EXPECT_EQ(out.body, juce::Rectangle<int>(10, 139, 388, 169));
    EXPECT_EQ(out.body.getBottom(), out.grip.getY());
}

// Below the top area, the log needs 42 besides its own height (10 + 2 + 20 + 10). At height 300
// the log gets 300 − 134 − 42 = 124, at 176 it gets exactly 0, and at 100 the negative result is
// held at 0, while the log still ends 10 above the bottom.
TEST(MainViewLayout, ShortWindowShrinksTheLogButNeverBelowNothing)
{
    MIDICIContentBase::LayoutInput in;
    in.width = 400;
    in.logoSize = {0, 0, 90, 32};
    in.settingsSize = {0, 0, 52, 52};
    in.logHeight = 150;
    struct Case {
        int height;
        int logHeight;
    } cases[] = {{500, 150}, {300, 300 - 134 - 42}, {176, 0}, {100, 0}};
    for (const Case& c : cases) {
        in.height = c.height;
        const auto out = MIDICIContentBase::computeLayout(in);
        EXPECT_EQ(out.log.getHeight(), c.logHeight) << "height " << c.height;
        EXPECT_EQ(out.log.getBottom(), c.height - 10) << "height " << c.height;
        // The body's height never goes below zero, even when the window is shorter than the top
        // area.
        EXPECT_GE(out.body.getHeight(), 0);
    }
}

// ---------------------------------------------------------------- the whole view

/**
 * The main view with its engine master, on internal port pairs "AtoB" and
 * "BtoA" (what is sent to a pair's output arrives at its input). The settings
 * file lives in a temporary directory. A scripted remote device listens on
 * "AtoB" and answers through "BtoA".
 */
class MainViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Trace output goes to an empty sink for the whole test, and TearDown passes nullptr back.
        Kelo::setTraceSink([](const KString&) {});
        directory = juce::File::createTempFile("kelo-mainview");
        directory.createDirectory();
        Pk::MidiInternalPortFactory::getInstance()->addPortPair("AtoB");
        Pk::MidiInternalPortFactory::getInstance()->addPortPair("BtoA");
        view = std::make_unique<MIDICIContentInitiator>();
        // Points the master's settings file into the temporary directory, which TearDown deletes.
        Pk::getMaster()->setSettingsPath(directory.getChildFile("test.pkts").getFullPathName().toStdString().c_str());
        view->setSize(400, 500);
        view->prepareWindow();
        // Asserting in SetUp skips the test body when initialisation fails.
        ASSERT_TRUE(view->initialise("", 1.0f));
    }
    void TearDown() override
    {
        // The responder is released before the view, because resetting the view takes the engine
        // singletons with it.
        responder.reset();
        if (view) {
            // closing is called on the view while it is still alive, and only then is the view
            // destroyed.
            view->closing();
            view.reset();  // the master goes, and with it every engine singleton
        }
        KeloLookAndFeel::getInstance();
        // Removes the settings file written during the test, together with its directory.
        directory.deleteRecursively();
        Kelo::setTraceSink(nullptr);
    }

    /** Stores the port names and hex flag, then runs the view as the window's first tick does. */
    void start(const char* input, const char* output, bool hex)
    {
        Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
        settings->setString("Tessarin", "MIDI-IN", input);
        settings->setString("Tessarin", "MIDI-OUT", output);
        settings->setBool("Current", "ShowHex", hex);
        // The short pump lets the first queued updates after run take place.
        view->run();
        UiTest::pump(20);
    }
    // The responder listens on AtoB's input, sends on BtoA's output under remoteMUID, and is given
    // the fixed byte list shown.
    void addResponder()
    {
        Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
        responder = std::make_unique<ScriptedResponder>(aliases->find("AtoB", Pk::MIDIAlias::Input),
                                                        aliases->find("BtoA", Pk::MIDIAlias::Output), remoteMUID,
                                                        ScriptedResponder::Bytes{0x00, 0x2A, 0x1C, 0x01, 0x00, 0x09,
                                                                                 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                                                                 0x00, 0x04, 0x00, 0x00});
    }
    // These helpers read what a user sees: the log text, the port line (held as the component's
    // name), and whether the device is open. deviceOpen is false while no device exists.
    juce::String logText() { return view->getLog().getText(); }
    juce::String portLine() { return view->getPortLine().getName(); }
    bool deviceOpen() { return view->getDevice() && view->getDevice()->isOpen(); }

    // 0x0123456 is 1193046 in decimal; the device list's header shows both forms.
    static constexpr uint32_t remoteMUID = 0x0123456;
    juce::File directory;
    std::unique_ptr<MIDICIContentInitiator> view;
    std::unique_ptr<ScriptedResponder> responder;
};

// Before run there is no device, so the port line reads "initializing..." and Discover is off.
// After start, the device's kind, roles and identity are checked field by field, and the buttons
// turn on once it opens.
TEST_F(MainViewFixture, StartCreatesTheInitiatorWithItsIdentityAndEnablesTheButtonsOnceOpen)
{
    EXPECT_EQ(portLine(), "initializing...");
    EXPECT_FALSE(view->getDiscoverButton().isEnabled());
    // Input BtoA and output AtoB: what the device sends on AtoB reaches a responder listening
    // there, and that responder's answers on BtoA come back in.
    start("BtoA", "AtoB", false);

    Pk::MIDI2Device* device = view->getDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->getName().endsWith(" Initiator"));
    EXPECT_EQ(device->getType(), Pk::MIDI2Device::Myself);
    EXPECT_TRUE(device->isInitiator());
    EXPECT_TRUE(device->isResponder());
    EXPECT_FALSE(device->isDiscoveryFollowUp());
    EXPECT_TRUE(device->profileHandler().autoInquire());
    const Pk::DiscoveryData data = device->identity().discoveryData();
    EXPECT_EQ(data.manufacturer, 0x002A1Cu);
    EXPECT_EQ(data.family, 0x0001);
    EXPECT_EQ(data.model, 0x0006);
    EXPECT_EQ(data.version, 0x00000600u);
    EXPECT_STREQ(device->identity().properties().manufacturerText().c_str(), "Kelo Works");
    EXPECT_STREQ(device->identity().properties().modelText().c_str(), "Kelo Tessarin");

    // The buttons turn on only once the device is open, which may take several turns of the
    // message loop.
    ASSERT_TRUE(pumpUntil([&] { return deviceOpen() && view->getDiscoverButton().isEnabled(); }));
    EXPECT_TRUE(view->getNewMUIDButton().isEnabled());
    EXPECT_FALSE(portLine().contains("state")) << portLine();
    EXPECT_NE(portLine(), "click here to select MIDI ports...");
    EXPECT_TRUE(pumpUntil(
        [&] { return view->getStatusLabel().getText() == "Local MUID: " + juce::String(Pk::muidToText(device->getMUID()).c_str()); }));
    EXPECT_NE(device->getMUID(), 0u);

    // Ports that do not exist: the device waits for them, the actions are off, the state shows.
    Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
    // Choosing a pair stores both names at once even though the ports are missing, as the settings
    // checks below show.
    view->midiPairChosen(aliases->find("Gone In", Pk::MIDIAlias::Input, true),
                         aliases->find("Gone Out", Pk::MIDIAlias::Output, true));
    // The shared start "Gone" is shown with a state, and both actions switch off because the
    // device is not open.
    EXPECT_TRUE(pumpUntil([&] { return portLine().startsWith("Gone (state: "); })) << portLine();
    EXPECT_FALSE(view->getDiscoverButton().isEnabled());
    EXPECT_FALSE(view->getNewMUIDButton().isEnabled());
    EXPECT_STREQ(Kelo::ApplicationSettings::getInstance()->getString("Tessarin", "MIDI-IN").c_str(), "Gone In");
    EXPECT_STREQ(Kelo::ApplicationSettings::getInstance()->getString("Tessarin", "MIDI-OUT").c_str(), "Gone Out");
}

// With empty stored names there is no pair to open, so the line asks for a choice and Discover
// stays off.
TEST_F(MainViewFixture, WithoutStoredPortsTheLineAsksTheUserToChoose)
{
    start("", "", false);
    EXPECT_TRUE(pumpUntil([&] { return portLine() == "click here to select MIDI ports..."; })) << portLine();
    EXPECT_FALSE(view->getDiscoverButton().isEnabled());
}

// With hex on, the test waits for the Discovery sent on open, clears the log and then clicks
// Discover. The responder must see one new Discovery and the log must show both directions. The
// test then repeats this with hex off and expects no traffic lines.
TEST_F(MainViewFixture, DiscoverSendsDiscoveryAndTheLogShowsItAndTheReply)
{
    start("BtoA", "AtoB", true);
    addResponder();
    EXPECT_TRUE(view->getHexToggle().getToggleState());
    ASSERT_TRUE(pumpUntil([&] { return view->getDiscoverButton().isEnabled(); }));
    // Only Discovery traffic here: the automatic inquiries after it would go out
    // on their own timers and land in the log around the clears below.
    view->getDevice()->profileHandler().setAutoInquire(false);
    view->getDevice()->propertyExchangeHandler().setAutoInquire(false);
    // Discovery on open, then the user's own.
    ASSERT_TRUE(pumpUntil([&] { return logText().contains("TX: F0 7E 7F 0D 70"); })) << logText();
    // Clear empties the log through the message loop, so the wait below confirms the log is empty
    // before going on.
    view->getClearButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return logText().isEmpty(); }));
    // Forgets what the responder has received so far, so the count below covers only the click.
    responder->clear();

    view->getDiscoverButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return logText().contains("TX: F0 7E 7F 0D 70") && logText().contains("RX: F0 7E 7F 0D 71"); }))
        << logText();
    EXPECT_EQ(responder->receivedOfType(0x70).size(), 1u);
    // The remote becomes known to the factory by its MUID once the reply is processed.
    EXPECT_TRUE(pumpUntil([&] { return Pk::MIDI2Factory::getInstance()->hasRemote(remoteMUID); }));
    // The reply line carries the whole message: the remote MUID is its source.
    const juce::String rx = logText().fromFirstOccurrenceOf("RX: ", true, false).upToFirstOccurrenceOf("\n", false, false);
    EXPECT_TRUE(rx.trim().endsWith("F7")) << rx;

    // With hex off nothing of the traffic is logged.
    view->getHexToggle().triggerClick();
    UiTest::pump(20);
    // The toggle is stored as a setting at once, not only held by the view.
    EXPECT_FALSE(view->isShowHex());
    EXPECT_FALSE(Kelo::ApplicationSettings::getInstance()->getBool("Current", "ShowHex", true));
    view->getClearButton().triggerClick();
    UiTest::pump(20);
    view->getDiscoverButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return responder->receivedOfType(0x70).size() == 2; }));
    // Extra time for any traffic line to show up, since none is expected.
    UiTest::pump(100);
    EXPECT_FALSE(logText().contains("TX: ")) << logText();
    EXPECT_FALSE(logText().contains("RX: ")) << logText();
}

// Engine lines for the view's device are sent once as error text and once as message text. Each
// must reach the log exactly once, with the engine prefix and the quoted name removed.
TEST_F(MainViewFixture, EngineLinesReachTheLogOnceWithoutTheirPrefixes)
{
    start("BtoA", "AtoB", false);
    const KString name = view->getDevice()->getName();
    Kelo::reportErrorText("MIDI2: '" + name + "': a line for the log");
    Kelo::printMessageText("MIDI 2.0 '" + name + "' another line");
    UiTest::pump(50);
    EXPECT_EQ(countOf(logText(), "a line for the log"), 1) << logText();
    // The text starts a log line, so no part of the prefix is left before it.
    EXPECT_TRUE(logText().contains("\na line for the log") || logText().startsWith("a line for the log"));
    EXPECT_EQ(countOf(logText(), "another line"), 1) << logText();
    EXPECT_FALSE(logText().contains("MIDI2: '"));
}

TEST_F(MainViewFixture, TheClosingViewTakesNoMoreLinesNotEvenTheShutdownsOwn)
{
    // After a busy session every line inserted lays out the whole log again:
    // the shutdown's lines (device stopped, MUID invalidated, settings saved)
    // must not keep the close waiting for a window that goes away.
    start("BtoA", "AtoB", false);
    ASSERT_TRUE(pumpUntil([&] { return deviceOpen(); }));
    Kelo::printMessageText("a line before the close");
    UiTest::pump(50);
    ASSERT_EQ(countOf(logText(), "a line before the close"), 1) << logText();
    // The log as it stands just before closing; nothing may be added to it after this point.
    const juce::String shown = logText();

    // After closing, lines from the message thread and from another thread must both leave the log
    // unchanged.
    view->closing();
    Kelo::reportErrorText("a line from the message thread after the close");
    std::thread([] { Kelo::reportErrorText("a line from another thread after the close"); }).join();
    // Long enough for any queued insertion to run, so an unchanged log means the lines were not
    // taken.
    UiTest::pump(200);
    EXPECT_EQ(logText(), shown);
}

// The port page opens with the device's current pair selected. Picking an input selects the output
// of the same name, going back changes nothing, and finishing applies the pair to the device.
TEST_F(MainViewFixture, PortPageOpensWithTheCurrentPortsAndChoosingAnInputSelectsItsCounterpart)
{
    start("BtoA", "AtoB", false);
    SelectMIDIPairPanel* page = view->openPortPage();
    ASSERT_NE(page, nullptr);
    // Pumping lets the page be pushed and laid out before it is inspected.
    UiTest::pump(300);
    EXPECT_EQ(view->getPageStack().size(), 1);
    EXPECT_EQ(page->getTopBar()->getTitle(), "Select MIDI Device");
    MIDIListPanel& inputs = page->getInputList();
    MIDIListPanel& outputs = page->getOutputList();
    ASSERT_NE(inputs.getSelectedPort(), nullptr);
    EXPECT_STREQ(inputs.getSelectedPort()->getName().c_str(), "BtoA");
    ASSERT_NE(outputs.getSelectedPort(), nullptr);
    EXPECT_STREQ(outputs.getSelectedPort()->getName().c_str(), "AtoB");
    // At least the two internal pairs are listed as inputs.
    EXPECT_GE(inputs.getPortCount(), 2);
    EXPECT_TRUE(page->canFinish());
    // The text dump names the listed ports, which are painted rather than components.
    juce::StringArray rows;
    rows.addLines(UiTextDump::describe(*page));
    int rowsNamedBtoA = 0;
    for (const juce::String& line : rows)
        if (line.startsWith("listrow\t") && line.endsWith("\tBtoA"))
            ++rowsNamedBtoA;
    // BtoA appears once as an input and once as an output.
    EXPECT_EQ(rowsNamedBtoA, 2) << "one row in each list\n" << UiTextDump::describe(*page);

    // Choosing input AtoB moves the output to AtoB's own output.
    Pk::MIDIAlias* atoB = Pk::MIDIAliasManager::getInstance()->find("AtoB", Pk::MIDIAlias::Input);
    // After picking input AtoB, the output list must select an output that is also named AtoB.
    inputs.selectPort(atoB, true);
    ASSERT_NE(outputs.getSelectedPort(), nullptr);
    EXPECT_STREQ(outputs.getSelectedPort()->getName().c_str(), "AtoB");
    EXPECT_TRUE(outputs.getSelectedPort()->isOutput());

    // Escape closes the page and changes nothing.
    EXPECT_TRUE(view->goBack());
    UiTest::pump(300);
    EXPECT_EQ(view->getPageStack().size(), 0);
    EXPECT_STREQ(view->getDevice()->getInput()->getName().c_str(), "BtoA");

    // "Done" takes the chosen pair.
    page = view->openPortPage();
    UiTest::pump(300);
    page->getInputList().selectPort(atoB, true);
    // finish applies the chosen pair to the device and closes the page.
    page->finish();
    UiTest::pump(300);
    EXPECT_EQ(view->getPageStack().size(), 0);
    EXPECT_STREQ(view->getDevice()->getInput()->getName().c_str(), "AtoB");
    EXPECT_STREQ(view->getDevice()->getOutput()->getName().c_str(), "AtoB");
    // With two identical names the line shows the name once, and no state once the device is open.
    EXPECT_TRUE(pumpUntil([&] { return portLine() == "AtoB"; })) << portLine();
}

// The grip holds the wanted log height of 200, so the log ends at 490 in a 500-high view. At 300
// there is less than 200 left below the top area, so the log shrinks and the body goes to 0, while
// the grip keeps 200 and nothing is written to the settings; back at 500 the log returns to 200.
TEST_F(MainViewFixture, ShrinkingTheWindowShrinksTheLogButKeepsTheStoredHeight)
{
    start("", "", false);
    view->getLogGrip().setCurrentSize(200);
    // relayout applies the new grip size at once, without waiting for a resize.
    view->relayout();
    EXPECT_EQ(view->getLog().getHeight(), 200);
    EXPECT_EQ(view->getLog().getBottom(), 490);
    view->setSize(400, 300);
    UiTest::pump(20);
    EXPECT_LT(view->getLog().getHeight(), 200);
    EXPECT_EQ(view->getLog().getBottom(), 290);
    EXPECT_EQ(view->getBody().getHeight(), 0);  // the log takes all that is left
    EXPECT_EQ(view->getLogGrip().getCurrentSize(), 200);
    EXPECT_FALSE(Kelo::ApplicationSettings::getInstance()->hasKey("Current", "LogWindowHeight"));
    view->setSize(400, 500);
    UiTest::pump(20);
    EXPECT_EQ(view->getLog().getHeight(), 200);
}

// After Discover, the responder gets one entry keyed by its MUID, with a Discovery section and no
// Profiles section. A second Discover empties the list and the answer fills it again, so the final
// wait requires exactly one entry and no pending list update.
TEST_F(MainViewFixture, TheBodyListsADiscoveredResponderAndDiscoverListsItAgain)
{
    start("BtoA", "AtoB", false);
    addResponder();
    EXPECT_EQ(view->getBody().getViewedComponent(), &view->getDeviceList());
    ASSERT_TRUE(pumpUntil([&] { return view->getDiscoverButton().isEnabled(); }));
    view->getDiscoverButton().triggerClick();
    RemoteDeviceComponent& list = view->getDeviceList();
    ASSERT_TRUE(pumpUntil([&] { return list.findEntry(remoteMUID) != nullptr; })) << "no entry for the responder";
    RemoteDeviceEntry& entry = *list.findEntry(remoteMUID);
    EXPECT_EQ(entry.getHeader().getName(), "MUID: 0x0123456 (1193046)");
    EXPECT_TRUE(entry.getDiscoverySection().isVisible());
    EXPECT_EQ(entry.getProfilesSection(), nullptr) << "the responder announces no Profile Configuration";
    EXPECT_EQ(list.getEntryCount(), 1);

    // "discover" empties the table; the responder answers again and is listed once.
    view->getDiscoverButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return responder->receivedOfType(0x70).size() >= 2; }));
    ASSERT_TRUE(pumpUntil([&] {
        return list.getEntryCount() == 1 && list.findEntry(remoteMUID) && !list.isUpdatePending() &&
               Pk::MIDI2Factory::getInstance()->hasRemote(remoteMUID);
    }));
}

TEST_F(MainViewFixture, TheGearOpensTheSettingsPageOnceAndClosingItHandsTheAutoInquirySettingsToTheDevice)
{
    start("BtoA", "AtoB", false);
    ASSERT_NE(view->getDevice(), nullptr);
    view->getSettingsButton().triggerClick();
    UiTest::pump(300);
    // The settings page is found on the page stack and must be the page on top.
    MIDICISettings* page = view->findSettingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(view->getPageStack().top(), page);
    // Opening the settings again while the page is shown must not push a second copy.
    view->performCommand(KContentPanel::OpenSettings);
    UiTest::pump(300);
    EXPECT_EQ(view->getPageStack().size(), 1) << "a second request does not push a second page";

    EXPECT_TRUE(view->getDevice()->profileHandler().autoInquire());
    // The slider writes the setting at once, but the device keeps its old auto-inquiry until the
    // page closes.
    page->getAutoProfilesRow().getSlider().triggerClick();
    UiTest::pump(50);
    EXPECT_FALSE(Kelo::ApplicationSettings::getInstance()->getBool("Tessarin", "AutoInquireProfiles", true));
    EXPECT_TRUE(view->getDevice()->profileHandler().autoInquire()) << "taken when the page closes";
    // The top bar's first button closes the page. Closing hands both auto-inquiry settings to the
    // device: profiles are now off and Property Exchange is unchanged.
    page->getTopBar().getButton(0)->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return view->getPageStack().size() == 0; }));
    EXPECT_FALSE(view->getDevice()->profileHandler().autoInquire());
    EXPECT_TRUE(view->getDevice()->propertyExchangeHandler().autoInquire());
}

TEST_F(MainViewFixture, TheStatusLineOpensTheEditableDiscoveryInfoOfTheLocalDevice)
{
    start("BtoA", "AtoB", false);
    ASSERT_NE(view->getDevice(), nullptr);
    EditDiscoveryPanel* page = view->openLocalDiscoveryInfo();
    ASSERT_NE(page, nullptr);
    UiTest::pump(300);
    EXPECT_TRUE(page->isEditable());
    // The local identity as the page shows it: the manufacturer bytes, the version, and a maximum
    // SysEx size of 512.
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::ManufacturerIdRow).getText(), "00 2A 1C");
    EXPECT_EQ(page->getInfo(EditDiscoveryPanel::DeviceVersionRow), "0.6.0.0");
    EXPECT_EQ(page->getEditor(EditDiscoveryPanel::MaxSysExRow).getText(), "512");
    page->getPage()->getTopBar().getButton(0)->triggerClick();  // "Cancel"
    EXPECT_TRUE(pumpUntil([&] { return view->getPageStack().size() == 0; }));
}

TEST_F(MainViewFixture, TheOwnDiscoveryInfoOpensTheEditorsThatGiveTheOwnDeviceProfilesAndResources)
{
    start("BtoA", "AtoB", false);
    Pk::MIDI2Device* own = view->getDevice();
    ASSERT_NE(own, nullptr);
    RootWindowController& stack = view->getPageStack();
    // Returns the panel inside the top page, whether it is a scrollable page or a plain toolbar
    // page, and nullptr for any other kind.
    auto top = [&]() -> juce::Component* {
        auto* page = dynamic_cast<ScrollableSubWindowContent*>(stack.top());
        if (page)
            return page->getScrollablePanel();
        auto* plain = dynamic_cast<ToolbarSubWindowContent*>(stack.top());
        return plain ? plain->getPanel() : nullptr;
    };
    EditDiscoveryPanel* info = view->openLocalDiscoveryInfo();
    ASSERT_NE(info, nullptr);
    UiTest::pump(300);
    // Both buttons must be shown with a width and must end inside the page.
    for (KeloButton* button : {&info->getEditProfilesButton(), &info->getEditResourcesButton()}) {
        EXPECT_TRUE(button->isVisible());
        EXPECT_GT(button->getWidth(), 0);
        EXPECT_LE(button->getBottom(), info->getHeight()) << "inside the page";
    }
    EXPECT_EQ(info->getEditProfilesButton().getButtonText(), "Edit Profiles");
    EXPECT_EQ(info->getEditResourcesButton().getButtonText(), "Edit Resources");

    // "Edit Profiles": the own device's profiles; "Add Profile" gives it one at once.
    info->getEditProfilesButton().triggerClick();
    UiTest::pump(300);
    ASSERT_EQ(stack.size(), 2);
    auto* profilesPage = dynamic_cast<OwnDeviceEditPanel*>(top());
    ASSERT_NE(profilesPage, nullptr);
    EXPECT_EQ(profilesPage->getKind(), OwnDeviceEditPanel::Profiles);
    EXPECT_EQ(profilesPage->getDevice(), own);
    EXPECT_EQ(profilesPage->getPage()->getTopBar().getTitle(), "Edit Profiles");
    ASSERT_NE(profilesPage->getProfileSection(), nullptr);
    // The own device has no profiles yet.
    EXPECT_EQ(profilesPage->getProfileSection()->getEntryCount(), 0);
    profilesPage->getAddButton().triggerClick();
    UiTest::pump(300);
    ASSERT_EQ(stack.size(), 3);
    auto* profileEditor = dynamic_cast<EditProfilePanel*>(top());
    ASSERT_NE(profileEditor, nullptr);
    // A new profile starts with an empty ID, no Delete button, and invalid input until it is
    // filled in.
    EXPECT_EQ(profileEditor->getIdEditor().getText(), "");
    EXPECT_FALSE(profileEditor->getDeleteButton().isVisible());
    EXPECT_FALSE(profileEditor->isAllValid());
    profileEditor->getNameEditor().setText("Lead", true);
    // Five bytes given as hex pairs; the same five bytes are the profile ID looked up after apply.
    profileEditor->getIdEditor().setText("7E 01 02 03 04", true);
    profileEditor->getChannelToggle().triggerClick();  // delivered by the message loop
    UiTest::pump(20);
    // Channels 1 and 2 become the available mask 0x3, one bit for each channel.
    profileEditor->getChannelsEditor().setText("1, 2", true);
    UiTest::pump(20);
    EXPECT_TRUE(profileEditor->isAllValid());
    // apply stores the profile on the device at once, and the stack then drops back to the
    // Profiles page, which lists one entry.
    ASSERT_TRUE(profileEditor->apply());
    Pk::MIDICIProfileList::StatePtr lead = own->identity().profiles().get(Pk::MIDICIProfileId(0x7E, 1, 2, 3, 4));
    ASSERT_NE(lead, nullptr);
    EXPECT_STREQ(lead->name().c_str(), "Lead");
    EXPECT_EQ(lead->availableMask(), 0x3u);
    EXPECT_TRUE(pumpUntil([&] {
        return stack.size() == 2 && profilesPage->getProfileSection()->getEntryCount() == 1;
    }));
    profilesPage->getPage()->getTopBar().getButton(0)->triggerClick();  // "Back"
    ASSERT_TRUE(pumpUntil([&] { return stack.size() == 1; }));

    // "Edit Resources": a named new resource is edited and stored at once.
    info->getEditResourcesButton().triggerClick();
    UiTest::pump(300);
    ASSERT_EQ(stack.size(), 2);
    auto* resourcesPage = dynamic_cast<OwnDeviceEditPanel*>(top());
    ASSERT_NE(resourcesPage, nullptr);
    EXPECT_EQ(resourcesPage->getKind(), OwnDeviceEditPanel::Resources);
    EXPECT_EQ(resourcesPage->getPage()->getTopBar().getTitle(), "Edit Resources");
    // Add stays off without a name, and also for "ResourceList", which the device provides itself.
    EXPECT_FALSE(resourcesPage->getAddButton().isEnabled()) << "no name yet";
    resourcesPage->getNameEditor().setText("ResourceList", true);
    UiTest::pump(20);
    EXPECT_FALSE(resourcesPage->getAddButton().isEnabled()) << "the list is the device's own";
    // The surrounding spaces are trimmed, so the editor opened by Add works on "X-Mine".
    resourcesPage->getNameEditor().setText(" X-Mine ", true);
    UiTest::pump(20);
    ASSERT_TRUE(resourcesPage->getAddButton().isEnabled());
    resourcesPage->getAddButton().triggerClick();
    UiTest::pump(300);
    ASSERT_EQ(stack.size(), 3);
    auto* resourceEditor = dynamic_cast<EditResourcePanel*>(top());
    ASSERT_NE(resourceEditor, nullptr);
    EXPECT_TRUE(resourceEditor->isEditable());
    EXPECT_EQ(resourceEditor->getResource(), "X-Mine");
    resourceEditor->getDataEditor().setText(R"({"level":7})", true);
    UiTest::pump(20);
    // apply stores the JSON on the device; it reads back in compact form exactly as typed, and the
    // Resources page then lists a row for "X-Mine".
    ASSERT_TRUE(resourceEditor->apply());
    EXPECT_STREQ(own->identity().properties().resource("X-Mine").toText(Kelo::KVar::Compact).c_str(),
                 R"({"level":7})");
    EXPECT_TRUE(pumpUntil([&] {
        return stack.size() == 2 && resourcesPage->getResourceSection()->findRow("X-Mine") != nullptr;
    }));
}
