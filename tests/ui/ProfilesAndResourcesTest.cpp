// The Profiles and Property Exchange sections of a device entry and their
// pages, against a real local device on internal ports and a scripted remote
// device that speaks the published MIDI-CI layout: profile rows with a toggle
// per channel that follows the device's reports, the resource rows with their
// flags, the resource page through a Get (progress, data, errors, time-out,
// cancellation), the editors of the program's own profiles and resources, and
// the JSON files.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "UiTestSupport.h"
#include "midici/MIDICIProfileTestSupport.h"
#include "midici/PropertyExchangeTestSupport.h"
#include "ui/EditDiscoveryPanel.h"
#include "ui/EditProfilePanel.h"
#include "ui/EditResourcePanel.h"
#include "ui/MIDICIFiles.h"
#include "ui/PEComponent.h"
#include "ui/ProfileComponent.h"
#include "ui/RemoteDeviceComponent.h"
#include "ui/RootWindowController.h"

using KeloUI::EditDiscoveryPanel;
using KeloUI::EditProfilePanel;
using KeloUI::EditResourceListPanel;
using KeloUI::EditResourcePanel;
using KeloUI::KeloButton;
using KeloUI::KeloTextEditor;
using KeloUI::MIDICIBaseComponent;
using KeloUI::PEComponent;
using KeloUI::PEComponentInitiator;
using KeloUI::ProfileComponent;
using KeloUI::ProfileComponentInitiator;
using KeloUI::ProfileEntry;
using KeloUI::RemoteDeviceComponent;
using KeloUI::RemoteDeviceEntry;
using KeloUI::RemoteDeviceSnapshot;
using KeloUI::ResourceRow;
using KeloUI::RootWindowController;
using KeloUI::ScrollableSubWindowContent;
using KeloUI::SolidComponent;
using KeloUI::ToolbarSubWindowContent;
using KeloUI::TopBarPanel;

using Kelo::KString;
using Kelo::KVar;

namespace {

using UiTest::pumpUntil;

// Parses the JSON text into a value and records a non-fatal failure that names the text when
// parsing fails; the value is returned either way, so a bad literal shows up as a failed
// expectation rather than a crash.
KVar json(const char* text)
{
    KVar value;
    EXPECT_TRUE(value.parse(text).ok()) << text;
    return value;
}

// Reads the whole file so tests can compare its bytes exactly, including the CRLF line breaks the
// savers write.
std::string readFile(const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// Three five-byte profile IDs that differ only in their fourth byte; section titles show them as
// spaced hex, such as "7E 01 02 01 01".
const Bytes profileA = {0x7E, 0x01, 0x02, 0x01, 0x01};
const Bytes profileB = {0x7E, 0x01, 0x02, 0x02, 0x01};
const Bytes profileC = {0x7E, 0x01, 0x02, 0x03, 0x01};

/**
 * A local device "Local" on internal ports that has discovered a scripted
 * remote announcing Profile Configuration and Property Exchange, a host with
 * a page stack, and the sections under test over the remote's record.
 */
class SectionsTest : public PE::ScriptFixture {
protected:
    // The base fixture goes first because it provides the devices, the clock and the factory used
    // here. The host is a fixed 420 by 700 parent, and the page stack is built over it so that
    // pushed pages have somewhere to appear.
    void SetUp() override
    {
        PE::ScriptFixture::SetUp();
        host = std::make_unique<SolidComponent>();
        host->setSize(420, 700);
        stack = std::make_unique<RootWindowController>(*host);
    }
    // Order matters here: open dialogs are cancelled first, then the sections, which were built
    // with the stack's pointer, go before the stack is emptied. Pages are popped one at a time and
    // the pump lets their deferred deletions run before the stack and host are destroyed. The base
    // fixture's devices are torn down last.
    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        profiles.reset();
        resources.reset();
        while (stack && stack->size() > 0)
            stack->pop();
        UiTest::pump(50);
        stack.reset();
        host.reset();
        PE::ScriptFixture::TearDown();
    }

    void start()
    {
        // The local device listens on "BtoA" and sends on "AtoB", and the scripted responder takes
        // the opposite ends, so each hears what the other sends.
        local = addQuietDevice("Local", "BtoA", "AtoB");
        local->setIsInitiator(true);
        // The request recorder sees every Property Exchange start and end, and the Back race test
        // reads its ends.
        pe().addRequestListener(&requests);
        const Bytes identity = identityBody(9, 0x0C, 512);
        responder = std::make_unique<ScriptedResponder>(alias("AtoB", Pk::MIDIAlias::Input),
                                                        alias("BtoA", Pk::MIDIAlias::Output), TestMUID::Remote,
                                                        identity);
        remote = responder.get();
        // The remote announces itself once from its MUID to the broadcast MUID with the same
        // identity body; the factory must know it afterwards, or the whole test stops here.
        remote->send(ScriptedResponder::ciMessage(0x70, 0x01, TestMUID::Remote, TestMUID::Broadcast, identity));
        ASSERT_TRUE(factory->hasRemote(TestMUID::Remote));
        ownMUID = local->getMUID();
        // Whatever the automatic inquiries of the Discovery left open closes now.
        clock.advance(4000);
        // Forgets what the remote received during Discovery, so later checks of sent messages see
        // only the test's own traffic.
        remote->clear();
    }
    // Copies the remote's current record out of the shared records; when the remote is missing,
    // the expectation fails and a default snapshot is returned.
    RemoteDeviceSnapshot remoteSnapshot()
    {
        RemoteDeviceSnapshot shown;
        EXPECT_TRUE(KeloUI::RemoteRecords::find(TestMUID::Remote, shown));
        return shown;
    }
    // Each call replaces any earlier profile section. The local device is set before the record,
    // and the height callback resizes the section to its preferred height, so layout checks read
    // real heights rather than the initial 30.
    ProfileComponent& profileSection(const RemoteDeviceSnapshot& shown, int width = 380)
    {
        profiles = std::make_unique<ProfileComponentInitiator>(stack.get());
        profiles->setLocalDevice(local);
        profiles->setSize(width, 30);
        profiles->onHeightChanged = [this] { profiles->setSize(profiles->getWidth(), profiles->getPreferredHeight()); };
        profiles->setDevice(&shown);
        host->addAndMakeVisible(*profiles);
        return *profiles;
    }
    // Same construction as the profile section but for Property Exchange, always 380 wide; the
    // height callback keeps the section at its preferred height as rows are added.
    PEComponent& resourceSection(const RemoteDeviceSnapshot& shown)
    {
        resources = std::make_unique<PEComponentInitiator>(stack.get());
        resources->setLocalDevice(local);
        resources->setSize(380, 30);
        resources->onHeightChanged = [this] {
            resources->setSize(resources->getWidth(), resources->getPreferredHeight());
        };
        resources->setDevice(&shown);
        host->addAndMakeVisible(*resources);
        return *resources;
    }

    /** The remote's profiles as a port-wide inquiry finds them: replies per channel, then the quiet period. */
    void remoteReports(const std::vector<std::pair<uint8_t, std::pair<std::vector<Bytes>, std::vector<Bytes>>>>& replies)
    {
        // 0x7F addresses the whole port, so replies may come for any channel index or for the port
        // itself.
        local->profileHandler().inquireProfiles(TestMUID::Remote, 0x7F);
        // Lets the handler's timer send the inquiry before any reply arrives.
        clock.advance(Pk::MIDICIProfileHandler::TimerFirstDelayMs);
        // Each reply carries the first list as enabled profiles and the second as disabled ones;
        // for example, {0, {{A}, {C}}} means A is on and C is off at channel 1.
        for (const auto& [channel, ids] : replies)
            remote->send(profileMessage(0x21, channel, TestMUID::Remote, ownMUID, replyBody(ids.first, ids.second)));
        // The quiet period plus one timer tick lets the handler conclude that no more replies are
        // coming and publish the collected list.
        clock.advance(Pk::MIDICIProfileHandler::QuietPeriodMs + Pk::MIDICIProfileHandler::TimerIntervalMs);
        remote->clear();
    }

    // Labels every toggle with "+" when on and "-" when off; profile A on at channel 1 and off at
    // channel 3 reads {"1+", "3-"}.
    std::vector<juce::String> toggleTexts(ProfileEntry& entry)
    {
        std::vector<juce::String> texts;
        for (int i = 0; i < entry.getToggleCount(); ++i)
            texts.push_back(entry.getToggle(i)->getButtonText() + (entry.getToggle(i)->getToggleState() ? "+" : "-"));
        return texts;
    }

    /** Pushes the remote's resource page and returns it. */
    EditResourcePanel* openResource(const char* name)
    {
        // The short pump lets the page finish appearing and start any Get it begins when it opens.
        EditResourcePanel* page = resources->openResource(name);
        UiTest::pump(20);
        return page;
    }
    /** The request ID of the last Get the remote received, -1 when none. */
    int lastGetID()
    {
        // Only Get chunks count, so Notify or other traffic never changes the answer.
        std::vector<PE::Chunk> gets = chunksOfType(PE::Get);
        return gets.empty() ? -1 : gets.back().requestID;
    }

    // Parent of the sections and of the pages the stack pushes.
    std::unique_ptr<SolidComponent> host;
    std::unique_ptr<RootWindowController> stack;
    // The sections are held here so TearDown can destroy them before the stack they point to.
    std::unique_ptr<ProfileComponent> profiles;
    std::unique_ptr<PEComponent> resources;
};

// ---------------------------------------------------------------- profiles

TEST_F(SectionsTest, EachReportedProfileHasATogglePerChannelOrPortThatWrapOnAtMostThreeLines)
{
    start();
    // Channel indices are zero-based, so index 0 is channel 1 and 0x7F stands for the whole port.
    std::vector<std::pair<uint8_t, std::pair<std::vector<Bytes>, std::vector<Bytes>>>> replies = {
        {0, {{profileA}, {profileC}}},   // A on at channel 1
        {2, {{}, {profileA, profileC}}},  // A off at channel 3
        {0x7F, {{}, {profileB}}},         // B on the whole port
    };
    // C is reported off on every index except 2, which already lists it, so C ends up available on
    // all sixteen channels and gets sixteen toggles.
    for (uint8_t channel = 1; channel < 16; ++channel)
        if (channel != 2)
            replies.push_back({channel, {{}, {profileC}}});
    remoteReports(replies);
    // A, B and C are counted once each, however many channels report them.
    ASSERT_EQ(remoteInfo()->profiles().count(), 3);

    // A width of 300 leaves the 290 pixels the later comment uses for the toggles.
    ProfileComponent& section = profileSection(remoteSnapshot(), 300);
    ASSERT_EQ(section.getEntryCount(), 3);
    ProfileEntry& a = *section.getEntry(0);
    ProfileEntry& b = *section.getEntry(1);
    ProfileEntry& c = *section.getEntry(2);
    EXPECT_EQ(a.getTitleRow().getName(), "Profile: 7E 01 02 01 01");
    EXPECT_EQ(b.getTitleRow().getName(), "Profile: 7E 01 02 02 01");
    // A was reported on at index 0 and off at index 2, which shows as channel 1 on and channel 3
    // off.
    EXPECT_EQ(toggleTexts(a), (std::vector<juce::String>{"1+", "3-"}));
    // A profile reported only at 0x7F gets a single "Port" toggle instead of channel toggles.
    EXPECT_EQ(toggleTexts(b), (std::vector<juce::String>{"Port-"}));
    ASSERT_EQ(c.getToggleCount(), 16);
    EXPECT_EQ(c.getToggle(15)->getButtonText(), "16");
    EXPECT_TRUE(a.getChannelsLabel().isVisible());
    EXPECT_FALSE(a.getTitleRow().isArrowShown()) << "rows of a remote device open nothing";

    // Sixteen toggles at 290 pixels take more than one line and never more than three.
    std::set<int> lines;
    // Each distinct toggle top is one wrapped line.
    for (int i = 0; i < 16; ++i)
        lines.insert(c.getToggle(i)->getY());
    EXPECT_GT(lines.size(), 1u);
    EXPECT_LE(lines.size(), 3u);
    // The last toggle line is 19 pixels high and ends the entry.
    EXPECT_EQ(c.getHeight(), *lines.rbegin() + 19) << "the last entry has no separator";
    // An entry whose toggles fit on one line is one line high below its channel label.
    EXPECT_EQ(a.getHeight(), ProfileEntry::labelY + 1 + 19);
    // Stacked 5 apart below the title row.
    EXPECT_EQ(a.getY(), MIDICIBaseComponent::titleRowHeight + 5);
    EXPECT_EQ(b.getY(), a.getBottom() + 5);
    // The section ends where its last entry ends, with nothing below it.
    EXPECT_EQ(section.getHeight(), c.getBottom());

    // Profiles the device stops reporting go with their rows.
    remoteReports({{0, {{profileA}, {}}}});
    EXPECT_TRUE(pumpUntil([&] { return section.getEntryCount() == 1; }));
    // The surviving entry is the same object, updated in place rather than rebuilt.
    EXPECT_EQ(section.getEntry(0), &a);
    EXPECT_EQ(toggleTexts(a), (std::vector<juce::String>{"1+"}));
    EXPECT_EQ(section.findEntry(profileId(profileB)), nullptr);
}

TEST_F(SectionsTest, AToggleSendsSetProfileAndShowsTheReportOrReturnsAfterTheTimeOut)
{
    start();
    // A is on at channel 1 and off at channel 3, giving one entry with two toggles.
    remoteReports({{0, {{profileA}, {}}}, {2, {{}, {profileA}}}});
    ProfileComponent& section = profileSection(remoteSnapshot());
    ASSERT_EQ(section.getEntryCount(), 1);
    ProfileEntry& entry = *section.getEntry(0);
    const Pk::MIDICIProfileId a = profileId(profileA);

    // Off → on at channel 3: Set Profile On goes out on channel 3 (device ID 2).
    entry.findToggle(2)->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !remote->receivedOfType(0x22).empty(); }));
    Bytes set = remote->receivedOfType(0x22).front();
    // Byte 2 of the message carries the channel index, which the test's comment calls the device
    // ID.
    EXPECT_EQ(set[2], 0x02);
    // The source MUID starts at byte 6 and the destination MUID at byte 10, followed by the five
    // profile ID bytes at 14 to 18.
    EXPECT_EQ(ScriptedResponder::muidAt(set, 6), ownMUID);
    EXPECT_EQ(ScriptedResponder::muidAt(set, 10), TestMUID::Remote);
    EXPECT_EQ(Bytes(set.begin() + 14, set.begin() + 19), profileA);
    // While the section waits for the device's report, the toggle shows the requested state even
    // though the device's list has not changed.
    EXPECT_TRUE(entry.findToggle(2)->getToggleState());
    EXPECT_TRUE(section.isWaitingForReport(a, 2));
    EXPECT_FALSE(remoteInfo()->profiles().get(a)->isEnabled(2)) << "the list follows the device, not the press";

    // The device's report: the list changes and the toggle stays on for good.
    remote->send(profileMessage(0x24, 2, TestMUID::Remote, TestMUID::Broadcast, profileA));
    EXPECT_TRUE(pumpUntil([&] { return !section.isWaitingForReport(a, 2); }));
    EXPECT_TRUE(remoteInfo()->profiles().get(a)->isEnabled(2));
    EXPECT_TRUE(entry.findToggle(2)->getToggleState());

    // On → off at channel 1 without any report: shown off until the time-out, then on again.
    entry.findToggle(0)->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !remote->receivedOfType(0x23).empty(); }));
    // The Set Profile Off for channel 1 goes out with channel index 0.
    EXPECT_EQ(remote->receivedOfType(0x23).front()[2], 0x00);
    EXPECT_FALSE(entry.findToggle(0)->getToggleState());
    // Stops 200 ms short of the time-out, so the section must still be waiting and still show the
    // toggle off.
    clock.advance(ProfileComponent::reportTimeoutMs - 200);
    UiTest::pump(50);
    EXPECT_TRUE(section.isWaitingForReport(a, 0));
    EXPECT_FALSE(entry.findToggle(0)->getToggleState());
    // 400 ms more puts the clock 200 ms past the time-out, so the toggle falls back to the
    // device's last report.
    clock.advance(400);
    EXPECT_TRUE(pumpUntil([&] { return !section.isWaitingForReport(a, 0); }));
    EXPECT_TRUE(entry.findToggle(0)->getToggleState()) << "back to the last reported state";
    EXPECT_TRUE(remoteInfo()->profiles().get(a)->isEnabled(0));
}

TEST_F(SectionsTest, ProfilesAreSavedAsJSONAndAFailedWriteNamesPathAndReasonAndKeepsTheSetting)
{
    start();
    // This sets up A as available on indices 0 and 2 with only index 0 on, and B available only on
    // the port.
    remoteReports({{0, {{profileA}, {}}}, {2, {{}, {profileA}}}, {0x7F, {{}, {profileB}}}});
    ProfileComponent& section = profileSection(remoteSnapshot());
    auto* settings = Kelo::ApplicationSettings::getInstance();
    // The key is cleared first so the check after the save sees a value written by this save.
    settings->removeKey("Tessarin", "ProfilesFilename");

    juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const juce::File file = folder.getFile().getChildFile("profiles.json");
    // Prior contents prove that the save replaces the file rather than appending to it.
    file.replaceWithText("old contents");
    ASSERT_TRUE(section.saveProfilesTo(file.getFullPathName().toRawUTF8()));
    // The layout uses CRLF line breaks, two-space indents and " : " between key and value.
    // Channels are zero-based with 127 for the port, and B has no "enabledChannels" key because
    // nothing of B is on.
    const std::string expected =
        "[\r\n"
        "  {\r\n"
        "    \"id\" : [\r\n      126,\r\n      1,\r\n      2,\r\n      1,\r\n      1\r\n    ],\r\n"
        "    \"availableChannels\" : [\r\n      0,\r\n      2\r\n    ],\r\n"
        "    \"enabledChannels\" : [\r\n      0\r\n    ]\r\n"
        "  },\r\n"
        "  {\r\n"
        "    \"id\" : [\r\n      126,\r\n      1,\r\n      2,\r\n      2,\r\n      1\r\n    ],\r\n"
        "    \"availableChannels\" : [\r\n      127\r\n    ]\r\n"
        "  }\r\n"
        "]";
    EXPECT_EQ(readFile(file), expected);
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
        << "no temporary file is left";
    EXPECT_STREQ(settings->getString("Tessarin", "ProfilesFilename").c_str(), file.getFullPathName().toRawUTF8());

    // The parent folder does not exist, so the write must fail.
    const juce::File missing = folder.getFile().getChildFile("no such folder").getChildFile("p.json");
    juce::String shown;
    EXPECT_FALSE(section.saveProfilesTo(missing.getFullPathName().toRawUTF8(), &shown));
    // The message is a fixed sentence, a blank line, then the path and the system's reason text.
    EXPECT_EQ(shown, "An error occurred saving the current selected profiles.\n\n" + missing.getFullPathName() +
                         ": No such file or directory");
    // A failed save leaves the setting at the last successful path.
    EXPECT_STREQ(settings->getString("Tessarin", "ProfilesFilename").c_str(), file.getFullPathName().toRawUTF8());
    settings->removeKey("Tessarin", "ProfilesFilename");
}

TEST_F(SectionsTest, TheEditorOfAnOwnProfileChecksEveryFieldAndReplacesOrDeletesTheProfile)
{
    start();
    Pk::MIDICIProfileList& own = local->identity().profiles();
    const Pk::MIDICIProfileId a = profileId(profileA);
    // The local device's own list gets A available on indices 0 and 2, with only index 0 on.
    own.addOrUpdate(a, 0, true);
    own.addOrUpdate(a, 2, false);
    // A snapshot of the local identity makes the section show the program's own profiles, whose
    // rows open an editor.
    ProfileComponent& section = profileSection(RemoteDeviceSnapshot::of(local->identity()));
    ASSERT_EQ(section.getEntryCount(), 1);
    ProfileEntry& entry = *section.getEntry(0);
    EXPECT_TRUE(entry.getTitleRow().isArrowShown());

    // An own toggle switches the profile in the own list at once (no Set Profile).
    entry.findToggle(2)->triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return own.get(a)->isEnabled(2); }));
    EXPECT_TRUE(remote->receivedOfType(0x22).empty());
    EXPECT_FALSE(section.isWaitingForReport(a, 2));
    // Puts channel 3 back off so the editor opens with only channel 1 enabled.
    own.get(a)->setEnabled(2, false, true);

    section.openEditor(a);
    // The long pump lets the pushed editor page appear before the stack is inspected.
    UiTest::pump(300);
    ASSERT_EQ(stack->size(), 1);
    // The editor panel sits inside a scrollable page; the cast fails to null if a different page
    // was pushed.
    auto* editor = dynamic_cast<EditProfilePanel*>(
        static_cast<ScrollableSubWindowContent*>(stack->top())->getScrollablePanel());
    ASSERT_NE(editor, nullptr);
    // Button 1 of the top bar is "Done", and each validity check below is mirrored in whether it
    // is enabled.
    KeloButton& done = *editor->getPage()->getTopBar().getButton(1);
    EXPECT_EQ(editor->getIdEditor().getText(), "7E 01 02 01 01");
    EXPECT_TRUE(editor->getChannelToggle().getToggleState());
    // Channels are shown one-based, so indices 0 and 2 read "1, 3".
    EXPECT_EQ(editor->getChannelsEditor().getText(), "1, 3");
    EXPECT_FALSE(done.isEnabled()) << "the profile has no name yet";

    // Setting the text with notification makes the editor's change handlers revalidate, and the
    // pump lets them run.
    auto type = [](KeloTextEditor& field, const char* text) {
        field.setText(text, true);
        UiTest::pump(5);
    };
    type(editor->getNameEditor(), "Lead");
    EXPECT_TRUE(done.isEnabled());
    // Each case changes one field; in the shown cases, an ID needs exactly five values up to 0x7F,
    // in hex or with a 0x prefix. A channel list takes 1 to 16 or 127, with spaces or a 0x prefix
    // allowed, and refuses an empty list or an empty item.
    struct Case {
        bool id;  // else the channel list
        const char* text;
        bool valid;
    } cases[] = {
        {true, "7E 01 02 01", false},      {true, "7E 01 02 01 01 05", false}, {true, "80 01 02 03 04", false},
        {true, "00 00 00 01 02", false},   {true, "0x7E 0x01 2 3 4", true},    {false, "0", false},
        {false, "17", false},              {false, "1,16", true},              {false, " 1 , 0x0A ", true},
        {false, "127", true},              {false, "", false},                 {false, "1,,2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KeloTextEditor& field = c.id ? editor->getIdEditor() : editor->getChannelsEditor();
        // Restoring the previous text after each case keeps one case from affecting the next.
        const juce::String before = field.getText();
        type(field, c.text);
        EXPECT_EQ(c.id ? editor->isIdValid() : editor->isChannelsValid(), c.valid);
        EXPECT_EQ(done.isEnabled(), c.valid);
        // An invalid field is tinted with the same light colour the Discovery editor uses for
        // invalid fields.
        EXPECT_EQ(field.findColour(juce::TextEditor::backgroundColourId) == EditDiscoveryPanel::invalidLight,
                  !c.valid);
        type(field, before.toRawUTF8());
    }
    // The whole port needs no channel list.
    type(editor->getChannelsEditor(), "99");
    editor->getPortToggle().triggerClick();
    UiTest::pump(20);
    EXPECT_FALSE(editor->getChannelsEditor().isEnabled());
    EXPECT_TRUE(done.isEnabled());
    // Going back to channels brings the invalid list back into play, so Done turns off again.
    editor->getChannelToggle().triggerClick();
    UiTest::pump(20);
    EXPECT_FALSE(done.isEnabled());

    // Done: the profile on channels 1 and 2, named, channel 1 still enabled.
    type(editor->getChannelsEditor(), "1, 2");
    ASSERT_TRUE(editor->apply());
    Pk::MIDICIProfileList::StatePtr state = own.get(a);
    ASSERT_NE(state, nullptr);
    EXPECT_STREQ(state->name().c_str(), "Lead");
    // Bits 0 and 1 stand for channels 1 and 2, so the mask is 0x3. Only channel 1 stays enabled
    // (0x1), because channel 3 is no longer available.
    EXPECT_EQ(state->availableMask(), 0x3u);
    EXPECT_EQ(state->enabledMask(), 0x1u);
    EXPECT_TRUE(pumpUntil([&] {
        // Once named, the title row shows the name in quotes before the ID.
        return section.getEntryCount() == 1 && section.getEntry(0)->getTitleRow().getName() ==
                                                   "Profile 'Lead': 7E 01 02 01 01";
    }));
    // A successful apply closes the editor page.
    EXPECT_TRUE(pumpUntil([&] { return stack->size() == 0; }));

    // Delete removes it.
    section.openEditor(a);
    UiTest::pump(300);
    auto* again = dynamic_cast<EditProfilePanel*>(
        static_cast<ScrollableSubWindowContent*>(stack->top())->getScrollablePanel());
    ASSERT_NE(again, nullptr);
    // Deleting removes the profile from the own list at once; the section row and the page go on a
    // later pump.
    again->deleteProfile();
    EXPECT_EQ(own.count(), 0);
    EXPECT_TRUE(pumpUntil([&] { return section.getEntryCount() == 0 && stack->size() == 0; }));
}

// ---------------------------------------------------------------- resources

TEST_F(SectionsTest, ResourceRowsAreSortedWithoutCaseAndShowTheFlagsOfTheirListEntries)
{
    start();
    Pk::MIDICIPropertyExchangeData& data = remoteInfo()->properties();
    // The remote's resource list names four resources. A missing "canGet" reads as allowed,
    // "canSet" shows with its value, and "canSubscribe" shows when true.
    data.setResource("ResourceList", json(R"([{"resource":"DeviceInfo"},
        {"resource":"zeta","canGet":false},
        {"resource":"Alpha","canSet":"partial","canSubscribe":true},
        {"resource":"ChannelList","canSet":"full"}])"));
    PEComponent& section = resourceSection(remoteSnapshot());
    struct Row {
        const char* name;
        const char* flags;
    } expected[] = {
        {"Alpha", "canGet canSet:partial canSubscribe"},
        {"ChannelList", "canGet canSet:full"},
        {"DeviceInfo", "canGet"},
        {"ResourceList", "canGet"},
        {"zeta", ""},
    };
    ASSERT_EQ(section.getRowCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(section.getRow(i)->getName(), expected[i].name) << i;
        EXPECT_EQ(section.getRow(i)->getFlags(), expected[i].flags) << expected[i].name;
        // Rows start 5 pixels below the title row and are spaced 29 pixels apart.
        EXPECT_EQ(section.getRow(i)->getY(), MIDICIBaseComponent::titleRowHeight + 5 + i * 29);
    }
    EXPECT_EQ(section.getHeight(), MIDICIBaseComponent::titleRowHeight + 5 * 29);

    // A resource fetched later gets its row at its place; existing rows stay.
    ResourceRow* zeta = section.findRow("zeta");
    // "beta" is not in the list, yet storing it gives it a row, which sorts second after "Alpha".
    data.setResource("beta", json(R"({"x":1})"));
    EXPECT_TRUE(pumpUntil([&] { return section.getRowCount() == 6; }));
    EXPECT_EQ(section.getRow(1)->getName(), "beta");
    EXPECT_EQ(section.findRow("zeta"), zeta);
}

TEST_F(SectionsTest, AResourcePageFetchesWithProgressPerChunkAndThenShowsTheData)
{
    start();
    // X-Patch allows a full Set, which the page shows as a checked "canSet:full" toggle.
    remoteInfo()->properties().setResource(
        "ResourceList", json(R"([{"resource":"DeviceInfo"},{"resource":"X-Patch","canSet":"full"}])"));
    resourceSection(remoteSnapshot());
    EditResourcePanel* page = openResource("X-Patch");
    ASSERT_NE(page, nullptr);
    TopBarPanel& bar = page->getPage()->getTopBar();
    // A remote device's resource is displayed read-only, with Back and Refresh as the outer
    // buttons.
    EXPECT_EQ(page->getPage()->getTopBar().getTitle(), "Display Resource");
    EXPECT_EQ(bar.getButton(0)->getButtonText(), "Back");
    EXPECT_EQ(bar.getButton(2)->getButtonText(), "Refresh");
    EXPECT_TRUE(page->getCanGet().getToggleState());
    EXPECT_EQ(page->getCanSet().getButtonText(), "canSet:full");
    EXPECT_TRUE(page->getCanSet().getToggleState());
    EXPECT_FALSE(page->getCanSubscribe().getToggleState());
    EXPECT_TRUE(page->getListArrow().isVisible());

    // Opening without data starts the Get.
    const int id = lastGetID();
    ASSERT_GE(id, 0);
    // The Get's header names the resource being fetched.
    EXPECT_EQ(PE::headerMember(chunksOfType(PE::Get).back().header, "resource").toString(), KString("X-Patch"));
    EXPECT_TRUE(page->isRequestRunning());
    EXPECT_EQ(page->getStatusText(), "Get X-Patch...");
    EXPECT_TRUE(bar.isSpinnerVisible());

    // The first of two chunks carries the 200 header and the first half of the body.
    fromRemote(PE::GetReply, static_cast<uint8_t>(id), R"({"status":200})", 2, 1, R"({"name":"Warm )");
    EXPECT_TRUE(pumpUntil([&] { return page->getStatusText().contains("chunk 1"); }));
    // While the request runs, the status text grows with the pretty-printed header and the
    // progress per chunk, and the data editor shows the same text.
    EXPECT_EQ(page->getStatusText(),
              "Get X-Patch...\nHeader:\n{\n  \"status\" : 200\n}\nreceived chunk 1 of 2");
    EXPECT_EQ(page->getDataEditor().getText(), page->getStatusText());
    // The second chunk has an empty header, and its body completes the first: "Warm " and "Pad"
    // join into "Warm Pad".
    fromRemote(PE::GetReply, static_cast<uint8_t>(id), "", 2, 2, R"(Pad","level":3})");
    EXPECT_TRUE(pumpUntil([&] { return !page->isRequestRunning(); }));
    // When the Get ends, the status is cleared and the editor shows the body pretty-printed.
    EXPECT_EQ(page->getStatusText(), "");
    EXPECT_EQ(page->getDataEditor().getText(), "{\n  \"name\" : \"Warm Pad\",\n  \"level\" : 3\n}");
    EXPECT_FALSE(bar.isSpinnerVisible());
    EXPECT_TRUE(bar.getButton(2)->isEnabled());

    // The arrow opens the entry of the resource.
    page->getListArrow().triggerClick();
    UiTest::pump(300);
    // The entry page is pushed on top of the resource page, so the stack holds two pages.
    ASSERT_EQ(stack->size(), 2);
    auto* entryPage = dynamic_cast<EditResourceListPanel*>(
        static_cast<ToolbarSubWindowContent*>(stack->top())->getPanel());
    ASSERT_NE(entryPage, nullptr);
    EXPECT_EQ(entryPage->getNameEditor().getText(), "X-Patch");
    // The entry is shown as it stands in the resource list, pretty-printed.
    EXPECT_EQ(entryPage->getEntryEditor().getText(),
              "{\n  \"resource\" : \"X-Patch\",\n  \"canSet\" : \"full\"\n}");

    // The device goes away: the page keeps what it shows and starts nothing new.
    factory->removeRemote(TestMUID::Remote);
    clock.advance(2000);  // the factory's notices run on its stepped timer
    EXPECT_TRUE(pumpUntil([&] { return page->isRecordGone(); }));
    EXPECT_EQ(page->getDataEditor().getText(), "{\n  \"name\" : \"Warm Pad\",\n  \"level\" : 3\n}");
    EXPECT_FALSE(bar.getButton(2)->isEnabled());
    // With the record gone, Refresh is disabled and a Get is refused.
    EXPECT_FALSE(page->startGet());
}

TEST_F(SectionsTest, AFailedGetEndsOnThePageWithItsStatusTimeOutOrCancellation)
{
    start();
    remoteInfo()->properties().setResource(
        "ResourceList", json(R"([{"resource":"DeviceInfo"},{"resource":"X-A"},{"resource":"X-Locked","canGet":false}])"));
    resourceSection(remoteSnapshot());

    // An error status with and without a message.
    struct Case {
        const char* header;
        const char* text;
    } errors[] = {
        {R"({"status":404,"message":"no such patch"})", "ERROR: 404 no such patch"},
        {R"({"status":405})", "ERROR: status 405 received."},
    };
    EditResourcePanel* page = openResource("X-A");
    ASSERT_NE(page, nullptr);
    for (const Case& c : errors) {
        SCOPED_TRACE(c.header);
        // The first case answers the Get started by opening the page, and the second starts a new
        // one.
        if (!page->isRequestRunning())
            page->startGet();
        const int id = lastGetID();
        // One chunk carrying only the error header and no body ends the request.
        fromRemote(PE::GetReply, static_cast<uint8_t>(id), c.header, 1, 1, "");
        EXPECT_TRUE(pumpUntil([&] { return !page->isRequestRunning(); }));
        EXPECT_EQ(page->getStatusText(), c.text);
        EXPECT_EQ(page->getDataEditor().getText(), c.text);
    }

    // The peer stops answering: the time-out detected here.
    ASSERT_TRUE(page->startGet());
    // No reply is sent, so moving the clock 200 ms past the handler's reply time-out ends the
    // request locally.
    clock.advance(Handler::ReplyTimeoutMs + 200);
    EXPECT_TRUE(pumpUntil([&] { return !page->isRequestRunning(); }));
    EXPECT_EQ(page->getStatusText(), "ERROR: request timed out here: Timeout waiting for reply.");
    EXPECT_FALSE(page->getPage()->getTopBar().isSpinnerVisible());

    // "Back" while a Get runs tells the peer (Notify 144) and ends the request.
    ASSERT_TRUE(page->startGet());
    const int id = lastGetID();
    // Cleared so the Notify check below sees only what Back sends.
    remote->clear();
    // Button 0 is "Back", which cancels the running Get, tells the peer, and pops the page.
    page->topBarButtonClicked(0);
    std::vector<PE::Chunk> notifies = chunksOfType(PE::Notify);
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].requestID, id);
    EXPECT_EQ(PE::headerMember(notifies[0].header, "status").toInt(), 144);
    // The cancelled request no longer counts as active, so the handler has freed it.
    EXPECT_EQ(pe().activeRequestCount(), 0);
    EXPECT_TRUE(pumpUntil([&] { return stack->size() == 0; }));

    // A page destroyed while its Get runs: unregistered, cancelled, and a late reply touches nothing.
    page = openResource("X-A");
    ASSERT_TRUE(page != nullptr && page->isRequestRunning());
    const int lateID = lastGetID();
    // Closing the page from the stack, instead of pressing Back, still has to cancel its Get.
    stack->close(stack->top());
    EXPECT_TRUE(pumpUntil([&] { return stack->size() == 0 && stack->pendingDeletionCount() == 0; }));
    EXPECT_EQ(pe().activeRequestCount(), 0);
    // A reply with the old request ID arrives after the page is gone; the pump must complete
    // without it reaching the deleted page.
    fromRemote(PE::GetReply, static_cast<uint8_t>(lateID), R"({"status":200})", 1, 1, R"({"late":1})");
    UiTest::pump(50);

    // An entry that forbids Get: no request, no "Refresh".
    remote->clear();
    // Opening a resource whose entry forbids Get must start nothing, so the earlier traffic is
    // cleared first.
    page = openResource("X-Locked");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isRequestRunning());
    EXPECT_TRUE(chunksOfType(PE::Get).empty());
    EXPECT_FALSE(page->getPage()->getTopBar().getButton(2)->isEnabled());
    EXPECT_FALSE(page->getCanGet().getToggleState());
}

/**
 * Ends the first request on the thread that delivers its reply as in the race
 * of a "Back": before the page hears of the end, a newer request takes the
 * freed slot, and the reply thread waits there until the page has cancelled.
 */
class SlotTaker : public Pk::MIDICIPropertyExchangeHandler::RequestListener {
public:
    using Handler = Pk::MIDICIPropertyExchangeHandler;
    SlotTaker(Handler& handler, Pk::MIDI2DeviceInfo* record) : pe(handler), remote(record) {}
    // Only the first reply is handled. The callback notes the request that just ended, starts a
    // Get for X-B that the test expects to reuse the freed slot, and signals the test. It then
    // blocks this delivery until the test has pressed Back.
    void getReplyReceived(Handler*, const KString&, const KVar&, Handler::PERequest* slot) override
    {
        if (taken.value() > 0)
            return;
        ended = slot;
        newer = pe.startGetProperty(remote, "X-B");
        taken.add();
        cancelled.waitFor(1);  // the listeners after this one, the page among them, are told later
    }
    Handler& pe;
    Pk::MIDI2DeviceInfo* remote;
    // The request whose reply was being delivered, which the test compares with the slot of the
    // newer request.
    Handler::PERequest* ended = nullptr;
    // The newer Get; the test cancels it itself at the end.
    Handler::RequestHandle newer;
    // "taken" is counted once when the slot has been reused; "cancelled" is counted by the test
    // after Back, which releases the blocked thread.
    EventCount taken, cancelled;
};

TEST_F(SectionsTest, BackAfterTheGetEndedElsewhereLeavesANewerRequestInTheSameSlotAlone)
{
    start();
    remoteInfo()->properties().setResource("ResourceList", json(R"([{"resource":"X-A"},{"resource":"X-B"}])"));
    resourceSection(remoteSnapshot());
    EditResourcePanel* page = openResource("X-A");
    // Opening the page must have started a Get, or there is no race to stage.
    ASSERT_TRUE(page != nullptr && page->isRequestRunning());
    const int id = lastGetID();
    ASSERT_GE(id, 0);
    ASSERT_EQ(pe().activeRequestCount(), 1);

    SlotTaker taker(pe(), remoteInfo());
    pe().addRequestListener(&taker);  // registered last, told first
    // The reply is delivered on its own thread so the listener can block there while this thread
    // presses Back.
    std::thread peer([&] { fromRemote(PE::GetReply, static_cast<uint8_t>(id), R"({"status":200})", 1, 1, "{}"); });
    // If the listener never signals, Back is skipped, but the blocked thread is still released
    // below so the join cannot hang.
    const bool taken = taker.taken.waitFor(1);
    if (taken)
        page->topBarButtonClicked(0);  // "Back": the page still believes its Get runs
    // Released in every case, including when the wait failed.
    taker.cancelled.add();
    peer.join();
    // Removed before the assertions, so a failing assertion does not leave the handler holding a
    // pointer to this stack object.
    pe().removeRequestListener(&taker);
    ASSERT_TRUE(taken);
    ASSERT_FALSE(taker.newer.isNull());
    ASSERT_EQ(taker.newer.slot, taker.ended);  // the race's precondition: the slot was reused

    // The newer request runs on: not cancelled, no Notify on the wire, no end told.
    EXPECT_EQ(pe().activeRequestCount(), 1);
    EXPECT_TRUE(chunksOfType(PE::Notify).empty());
    // The recorder saw exactly one end, the Get reply for X-A, so Back did not report an end for
    // the newer request.
    std::vector<PE::Recorder::End> ends = requests.ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].kind, "getReply");
    EXPECT_EQ(ends[0].resource, "X-A");
    EXPECT_TRUE(pumpUntil([&] { return stack->size() == 0 && stack->pendingDeletionCount() == 0; }));
    EXPECT_EQ(pe().activeRequestCount(), 1);
    // The newer request is cancelled here, which leaves no active request for TearDown.
    EXPECT_TRUE(pe().cancelRequest(taker.newer));
    EXPECT_EQ(pe().activeRequestCount(), 0);
}

// Status 145 reads as ended by us, while 144 and 408 read as ended by the remote side. A non-empty
// message follows after a colon. The role decides "here" or "on remote side", and a reason of 0
// adds no reason text.
TEST(ResourcePageTexts, TheEndsOfARequestReadAsTheUserSeesThem)
{
    using H = Pk::MIDICIPropertyExchangeHandler;
    struct Case {
        juce::String text, expected;
    } cases[] = {
        {EditResourcePanel::terminatedText(145, "canceled"), "ERROR: request terminated by us with status 145: canceled"},
        {EditResourcePanel::terminatedText(144, ""), "ERROR: request terminated by remote side with status 144"},
        {EditResourcePanel::terminatedText(408, "timeout waiting for reply"),
         "ERROR: request terminated by remote side with status 408: timeout waiting for reply"},
        {EditResourcePanel::timedOutText(H::RoleInitiator, H::InitiatorCouldNotSend),
         "ERROR: request timed out here: Timeout sending inquiry."},
        {EditResourcePanel::timedOutText(H::RoleResponder, H::ResponderTimedOut),
         "ERROR: request timed out on remote side: Timeout waiting for full reply."},
        {EditResourcePanel::timedOutText(H::RoleInitiator, 0), "ERROR: request timed out here."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST_F(SectionsTest, ALargeOneLineBodyIsShownInBoundedLinesOverPagesWithItsSize)
{
    start();
    // 256 KiB of JSON in one line, as a peer sends it.
    const int size = 262144;
    // The 9 characters of {"data":" and the closing 2 characters "} account for the 11 bytes not
    // filled with 'x'.
    const std::string body = "{\"data\":\"" + std::string(size - 11, 'x') + "\"}";
    ASSERT_EQ(static_cast<int>(body.size()), size);
    Pk::MIDICIPropertyExchangeData& data = remoteInfo()->properties();
    data.setResource("ResourceList", json(R"([{"resource":"X-Big"}])"));
    data.setResource("X-Big", json(body.c_str()));
    resourceSection(remoteSnapshot());

    // The time taken to open the page is only printed, never asserted.
    double started = juce::Time::getMillisecondCounterHiRes();
    EditResourcePanel* page = resources->openResource("X-Big");
    const double openMs = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_NE(page, nullptr);
    UiTest::pump(300);
    // Stored data are shown without fetching, so no Get starts.
    EXPECT_FALSE(page->isRequestRunning()) << "the data are there: no Get";
    EXPECT_TRUE(page->getSizeLabel().isVisible());
    // The size is the length of the body in bytes, as stored.
    EXPECT_EQ(page->getSizeLabel().getText(), "262144 bytes");

    KeloTextEditor& editor = page->getDataEditor();
    // Each page holds at most pageLines lines, and each line is non-empty and at most wrapColumn
    // bytes of UTF-8.
    auto checkShownPage = [&] {
        juce::StringArray lines;
        lines.addLines(editor.getText());
        EXPECT_GT(lines.size(), 0);
        EXPECT_LE(lines.size(), EditResourcePanel::pageLines);
        for (const juce::String& line : lines) {
            ASSERT_GT(line.length(), 0);
            ASSERT_LE(line.getNumBytesAsUTF8(), static_cast<size_t>(EditResourcePanel::wrapColumn));
        }
        // Laid out: the editor holds visible text, no wider than a wrapped line.
        EXPECT_GT(editor.getTextHeight(), 0);
        EXPECT_GT(editor.getTextWidth(), 0);
        // The limit of 20 pixels per column only bounds the shown width; it does not measure the
        // font.
        EXPECT_LT(editor.getTextWidth(), EditResourcePanel::wrapColumn * 20);
    };
    EXPECT_TRUE(editor.isVisible());
    checkShownPage();
    const int count = page->getPageCount();
    EXPECT_GT(count, 1);
    EXPECT_EQ(page->getPageLabel().getText(), "Page 1 of " + juce::String(count));
    EXPECT_TRUE(page->getPageLabel().isVisible());
    EXPECT_FALSE(page->getPreviousPageButton().isEnabled());
    EXPECT_TRUE(page->getNextPageButton().isEnabled());

    // Page by page, the whole body is there once.
    juce::String all = editor.getText();
    for (int i = 1; i < count; ++i) {
        page->getNextPageButton().triggerClick();
        UiTest::pump(5);
        ASSERT_EQ(page->getPageIndex(), i);
        checkShownPage();
        all << "\n" << editor.getText();
    }
    EXPECT_FALSE(page->getNextPageButton().isEnabled());
    EXPECT_TRUE(page->getPreviousPageButton().isEnabled());
    EXPECT_EQ(page->getPageLabel().getText(), "Page " + juce::String(count) + " of " + juce::String(count));
    // The reference is the whole body pretty-printed. Line breaks are stripped on both sides
    // because the page split adds breaks of its own.
    const juce::String readable = juce::String::fromUTF8(KVar(json(body.c_str())).toText().c_str());
    EXPECT_EQ(all.removeCharacters("\r\n"), readable.removeCharacters("\r\n"));

    // Another body arriving while the page is open: shown from its first page.
    data.setResource("X-Big", json(R"({"data":"short"})"));
    started = juce::Time::getMillisecondCounterHiRes();
    // The page rebuilds at once, so the time measured covers the rebuild.
    page->updateNow();
    const double smallMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_EQ(page->getPageCount(), 1);
    EXPECT_FALSE(page->getNextPageButton().isVisible());
    EXPECT_EQ(page->getSizeLabel().getText(), "16 bytes");
    EXPECT_EQ(editor.getText(), "{\n  \"data\" : \"short\"\n}");
    // Switching back to the long body starts again at the first page, with the same page count as
    // before.
    data.setResource("X-Big", json(body.c_str()));
    started = juce::Time::getMillisecondCounterHiRes();
    page->updateNow();
    const double bigMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_EQ(page->getPageIndex(), 0);
    EXPECT_EQ(page->getPageCount(), count);
    checkShownPage();
    // The timings are only reported, for comparison by eye.
    std::printf("256 KiB body: page opened in %.1f ms, replaced in %.1f ms (a small one in %.1f ms) "
                "on the message thread\n", openMs, bigMs, smallMs);
}

TEST(ResourcePageTexts, LongLinesBreakAtCharacterStartsAndPagesHoldAtMostTheirLines)
{
    struct Case {
        const char* text;
        int column, perPage;
        std::vector<const char*> pages;
    } cases[] = {
        {"abc\r\ndefgh", 4, 10, {"abc\ndefg\nh"}},
        {"abcdef", 1, 10, {"abcd\nef"}},  // at least one character of four bytes fits
        {"abcdef", 4, 1, {"abcd", "ef"}},
        {"abcdefgh", 4, 2, {"abcd\nefgh"}},
        {"", 8, 4, {""}},
        {"\n", 8, 1, {"", ""}},
        // a, a, a, then é (2 bytes) and € (3 bytes): never cut inside one
        {"aaa\xc3\xa9\xe2\x82\xac", 4, 8, {"aaa\n\xc3\xa9\n\xe2\x82\xac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<juce::String> expected;
        for (const char* p : c.pages)
            expected.push_back(juce::String::fromUTF8(p));
        EXPECT_EQ(EditResourcePanel::splitIntoPages(c.text, c.column, c.perPage), expected);
    }
}

TEST_F(SectionsTest, AnOwnResourceIsEditedCheckedStoredAndDeleted)
{
    start();
    Pk::MIDICIPropertyExchangeData& own = local->identity().properties();
    own.setResource("X-Patch", json(R"({"level":1})"));
    own.setResource("ModeList", json(R"([1])"));
    PEComponent& section = resourceSection(RemoteDeviceSnapshot::of(local->identity()));
    ASSERT_NE(section.findRow("X-Patch"), nullptr);

    // An own resource opens as an editable page, and its stored data mean no Get is sent.
    EditResourcePanel* page = resources->openResource("X-Patch");
    UiTest::pump(300);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isEditable());
    EXPECT_EQ(page->getPage()->getTopBar().getTitle(), "Edit Resource");
    KeloButton& done = *page->getPage()->getTopBar().getButton(1);
    EXPECT_EQ(page->getPage()->getTopBar().getButton(0)->getButtonText(), "Cancel");
    EXPECT_EQ(done.getButtonText(), "Done");
    EXPECT_TRUE(done.isEnabled());
    EXPECT_TRUE(page->getDeleteButton().isVisible());
    EXPECT_FALSE(page->isRequestRunning());
    EXPECT_TRUE(chunksOfType(PE::Get).empty());

    auto type = [&](const char* text) {
        page->getDataEditor().setText(text, true);
        UiTest::pump(5);
    };
    // Blank text cannot be applied, so Done is disabled.
    type("   ");
    EXPECT_FALSE(done.isEnabled());
    struct Case {
        const char* text;
        const char* error;
    } refused[] = {
        {"{\"level\":", "Error parsing the JSON resource data."},
        {"[1,2]", "JSON arrays are only allowed in List Resources."},
    };
    for (const Case& c : refused) {
        type(c.text);
        juce::String shown;
        EXPECT_FALSE(page->apply(&shown));
        EXPECT_EQ(shown, c.error);
        // Closes any dialog the refused apply left open before the next case.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    }
    // Refused edits leave the stored resource untouched.
    EXPECT_STREQ(own.resource("X-Patch").toText(KVar::Compact).c_str(), R"({"level":1})");
    type(R"({"level":2})");
    ASSERT_TRUE(page->apply());
    EXPECT_STREQ(own.resource("X-Patch").toText(KVar::Compact).c_str(), R"({"level":2})");
    // A successful apply closes the page.
    EXPECT_TRUE(pumpUntil([&] { return stack->size() == 0; }));

    // A list resource takes only an array.
    page = resources->openResource("ModeList");
    UiTest::pump(300);
    page->getDataEditor().setText("{}", true);
    juce::String shown;
    EXPECT_FALSE(page->apply(&shown));
    EXPECT_EQ(shown, "List Resources require a JSON array.");
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // Deleting the resource removes it from the own data, and its row and page disappear on later
    // pumps.
    page->deleteResource();
    EXPECT_FALSE(own.hasResource("ModeList", false));
    EXPECT_TRUE(pumpUntil([&] { return section.findRow("ModeList") == nullptr && stack->size() == 0; }));

    // "DeviceInfo" is never deleted from here.
    page = resources->openResource("DeviceInfo");
    UiTest::pump(300);
    EXPECT_FALSE(page->getDeleteButton().isVisible());
}

TEST_F(SectionsTest, AllResourcesAreSavedInThePropertiesFileLayout)
{
    start();
    Pk::MIDICIPropertyExchangeData& data = remoteInfo()->properties();
    // Both the list and X-Patch are stored, yet the saved file below holds only X-Patch.
    data.setResource("ResourceList", json(R"([{"resource":"X-Patch"}])"));
    data.setResource("X-Patch", json(R"({"name":"Pad","tags":["a"]})"));
    PEComponent& section = resourceSection(remoteSnapshot());
    auto* settings = Kelo::ApplicationSettings::getInstance();
    // The key is cleared first so the check after the save sees a value written by this save.
    settings->removeKey("Tessarin", "PEFilename");

    juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const juce::File file = folder.getFile().getChildFile("resources.json");
    ASSERT_TRUE(section.saveResourcesTo(file.getFullPathName().toRawUTF8()));
    // Resources are saved as one object keyed by resource name, pretty-printed with CRLF line
    // breaks like the profiles file.
    EXPECT_EQ(readFile(file),
              "{\r\n"
              "  \"X-Patch\" : {\r\n"
              "    \"name\" : \"Pad\",\r\n"
              "    \"tags\" : [\r\n      \"a\"\r\n    ]\r\n"
              "  }\r\n"
              "}");
    EXPECT_STREQ(settings->getString("Tessarin", "PEFilename").c_str(), file.getFullPathName().toRawUTF8());

    // A target that cannot be replaced (a folder): the error names it, nothing is left behind, the setting stays.
    const juce::File target = folder.getFile().getChildFile("taken");
    ASSERT_TRUE(target.createDirectory());
    juce::String shown;
    EXPECT_FALSE(section.saveResourcesTo(target.getFullPathName().toRawUTF8(), &shown));
    // The error names the target and gives the system's reason text.
    EXPECT_EQ(shown, "An error occurred saving the resources.\n\n" + target.getFullPathName() + ": Is a directory");
    EXPECT_STREQ(settings->getString("Tessarin", "PEFilename").c_str(), file.getFullPathName().toRawUTF8());
    // Only "resources.json" and the folder "taken" remain, so no temporary file is left behind.
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
    settings->removeKey("Tessarin", "PEFilename");
}

TEST(MIDICIFiles, HomeIsTheEnvironmentsThenThePasswordDatabases)
{
    // The current value of HOME is saved so it can be restored at the end.
    const char* saved = std::getenv("HOME");
    const std::string home = saved ? saved : "";
    // While HOME is set, it wins over any other source.
    setenv("HOME", "/tmp/kelo-home", 1);
    EXPECT_STREQ(KeloUI::MIDICIFiles::homeDirectory().c_str(), "/tmp/kelo-home");
    // Without HOME, a non-empty home directory still comes from another source, and it differs
    // from the value just used.
    unsetenv("HOME");
    EXPECT_FALSE(KeloUI::MIDICIFiles::homeDirectory().isEmpty());
    EXPECT_STRNE(KeloUI::MIDICIFiles::homeDirectory().c_str(), "/tmp/kelo-home");
    // HOME is restored only if it was set before; otherwise it stays unset.
    if (saved)
        setenv("HOME", home.c_str(), 1);
}

}  // namespace

namespace {

TEST_F(SectionsTest, InTheDeviceListARowClickOpensTheResourceAndTheEntryGrowsWithItsSections)
{
    start();
    remoteReports({{0, {{profileA}, {}}}});
    remoteInfo()->properties().setResource("ResourceList", json(R"([{"resource":"DeviceInfo"},{"resource":"X-A"}])"));
    // The device list builds an entry per remote, with its sections, once it is attached to the
    // local device.
    RemoteDeviceComponent list(stack.get());
    host->addAndMakeVisible(list);
    list.setSize(380, RemoteDeviceComponent::emptyHeight);
    list.attachTo(local);
    // Entries and sections appear on later pumps, so the test waits until the resource row and the
    // profile entry exist.
    ASSERT_TRUE(pumpUntil([&] {
        RemoteDeviceEntry* entry = list.getEntry(0);
        return entry && entry->getPropertyExchangeSection() && entry->getPropertyExchangeSection()->findRow("X-A") &&
               entry->getProfilesSection() && entry->getProfilesSection()->getEntryCount() == 1;
    }));
    RemoteDeviceEntry& entry = *list.getEntry(0);
    PEComponent& pe = *entry.getPropertyExchangeSection();
    ProfileComponent& profiles = *entry.getProfilesSection();
    // The sections take the room their content needs, stacked without overlap.
    EXPECT_EQ(profiles.getHeight(), profiles.getPreferredHeight());
    // The three rows are DeviceInfo, X-A and ResourceList.
    EXPECT_EQ(pe.getHeight(), MIDICIBaseComponent::titleRowHeight + 3 * 29);
    EXPECT_EQ(pe.getY(), profiles.getBottom());
    // The entry ends 2 pixels below its last section.
    EXPECT_EQ(entry.getHeight(), pe.getBottom() + 2);

    // A click on the row (what the mouse reaches there) opens the page, which fetches.
    host->setVisible(true);
    ResourceRow& row = *pe.findRow("X-A");
    // The row itself must be the component found at its centre, with nothing covering it, so a
    // real click would land on it.
    EXPECT_EQ(host->getComponentAt(host->getLocalPoint(&row, row.getLocalBounds().getCentre())), &row);
    row.triggerClick();
    UiTest::pump(300);
    ASSERT_EQ(stack->size(), 1);
    EXPECT_EQ(PE::headerMember(chunksOfType(PE::Get).back().header, "resource").toString(), KString("X-A"));
    // Detached before the list goes out of scope at the end of the test.
    list.detach();
}

}  // namespace
