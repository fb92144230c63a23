// Profile IDs, channel masks, profile states and lists: equality and order,
// text, the enable and availability rules, the list's notifications and its
// profiles file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MIDICITestSupport.h"
#include "foundation/json/KVar.h"
#include "midici/MIDICIProfileList.h"

using namespace Pk;

namespace {

// Channel number for the whole port. forEach reports the mask's bit 31 as 127, and
// singleChannelOr7F returns this value whenever a mask names no single channel.
constexpr uint8_t Port = 0x7F;

// Builds the standard profile ID 7E 01 02 <b4> <b5>; standard(1) appears as "7E 01 02 01 01" in
// the expected lines below. The fifth byte defaults to 01, and by the equality test it does not
// tell two standard IDs apart.
MIDICIProfileId standard(uint8_t b4, uint8_t b5 = 0x01) { return MIDICIProfileId(0x7E, 0x01, 0x02, b4, b5); }

/** Records the list notifications as text lines. */
class ListRecorder : public MIDICIProfileList::Listener {
public:
    void profileAdded(MIDICIProfileList&, MIDICIProfileState& s) override { add("added", s, 0, false); }
    void profileRemoved(MIDICIProfileList&, MIDICIProfileState& s) override { add("removed", s, 0, false); }
    // Records the request before deciding, so a refused change still leaves a "changing" line. It
    // only ever clears accept and never sets it to true.
    void enableChanging(MIDICIProfileList&, MIDICIProfileState& s, uint8_t c, bool& accept) override
    {
        add("changing", s, c, false);
        if (!acceptChanges)
            accept = false;
    }
    void enabledChanged(MIDICIProfileList&, MIDICIProfileState& s, uint8_t c, bool notify) override
    {
        add("enabled", s, c, notify);
    }
    void availableChanged(MIDICIProfileList&, MIDICIProfileState& s, uint8_t c, bool notify) override
    {
        add("available", s, c, notify);
    }
    void specificDataChanged(MIDICIProfileList&, MIDICIProfileState& s) override { add("data", s, 0, false); }

    // One line per notification, in arrival order, compared whole against the expected sequences.
    std::vector<std::string> lines;
    // Set to false to make enableChanging refuse every enable change this recorder is asked about.
    bool acceptChanges = true;

private:
    // Formats "<what> <profile ID text> ch<channel>", plus " notify" when the flag is set.
    // Callbacks without a channel pass 0, so added, removed and data lines always read ch0.
    void add(const char* what, MIDICIProfileState& s, uint8_t c, bool notify)
    {
        lines.push_back(std::string(what) + " " + profileIdToText(s.id()).c_str() + " ch" + std::to_string(c) +
                        (notify ? " notify" : ""));
    }
};

}  // namespace

TEST(MIDICIProfileId, EqualityAndOrderCompareFourBytesOfStandardAndFiveOfManufacturerProfiles)
{
    struct {
        MIDICIProfileId a, b;
        int order;  // sign of a.compare(b)
        const char* why;
    } cases[] = {
        {{0x7E, 1, 2, 3, 4}, {0x7E, 1, 2, 3, 5}, 0, "standard IDs differing in the fifth byte (level) are one profile"},
        {{0x7E, 1, 2, 3, 4}, {0x7E, 1, 2, 4, 0}, -1, "fourth byte decides"},
        {{0x00, 0x21, 0x09, 3, 4}, {0x00, 0x21, 0x09, 3, 5}, -1, "manufacturer IDs differ in the fifth byte"},
        {{0x41, 0, 0, 1, 2}, {0x7E, 0, 0, 0, 0}, -1, "unsigned first byte: 0x41 before 0x7E"},
        {{0x7E, 0x7F, 0, 0, 0}, {0x7E, 0x01, 0, 0, 0}, 1, "bytes compare unsigned from the first"},
    };
    for (const auto& c : cases) {
        int got = c.a.compare(c.b);
        // compare may return any magnitude, so only its sign is checked, folded to -1, 0 or 1.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.why;
        // ==, < and > must agree with compare in every case. In the first case, two standard IDs
        // that differ only in the fifth byte are equal, and neither is less than the other.
        EXPECT_EQ(c.a == c.b, c.order == 0) << c.why;
        EXPECT_EQ(c.a < c.b, c.order < 0) << c.why;
        EXPECT_EQ(c.b < c.a, c.order > 0) << c.why;
    }
    // An ID whose first three bytes are zero counts as empty even when its later bytes are
    // nonzero. One nonzero byte among the first three makes it non-empty.
    EXPECT_TRUE(MIDICIProfileId(0, 0, 0, 5, 5).isEmpty());
    EXPECT_FALSE(MIDICIProfileId(0, 0, 1, 0, 0).isEmpty());
}

TEST(MIDICIProfileId, TextShowsStandardBytesOrTheManufacturerName)
{
    EXPECT_STREQ(profileIdToText(MIDICIProfileId(0x7E, 0x01, 0x0A, 0x7F, 0x00)).c_str(), "7E 01 0A 7F 00");
    // A manufacturer ID (first byte 00) shows only its fourth and fifth bytes, then a name in
    // parentheses. The test checks this frame, not the name.
    std::string manufacturer = profileIdToText(MIDICIProfileId(0x00, 0x21, 0x09, 0x12, 0x34)).c_str();
    ASSERT_EQ(manufacturer.substr(0, 7), "12 34 (");
    EXPECT_EQ(manufacturer.back(), ')');
    // "12 34 ()" is 8 characters, so a size above 9 needs at least two characters inside the
    // parentheses.
    EXPECT_GT(manufacturer.size(), 9u) << "a name (or the ID) between the parentheses";
}

TEST(MIDICIChannels, MasksIterateChannelsThenThePortAndRejectOtherNumbers)
{
    std::vector<int> seen;
    // The mask has bits 0, 3, 15 and 31. Channels come in ascending order, with the port bit last
    // as 127.
    MIDICIChannels::forEach(0x80000000u | (1u << 15) | (1u << 3) | 1u, [&](uint8_t c) { seen.push_back(c); });
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 15, 127}));
    // Numbers between the last channel and the port, negative numbers and numbers above 127 all
    // yield an empty bit.
    for (int c : {16, 0x7E, -1, 128})
        EXPECT_EQ(MIDICIChannels::bit(c), 0u) << c;
    // Only a mask with exactly one channel bit and no port bit yields that channel. Two channels,
    // a channel together with the port, or an empty mask all give 0x7F.
    EXPECT_EQ(MIDICIChannels::singleChannelOr7F(1u << 5), 5);
    EXPECT_EQ(MIDICIChannels::singleChannelOr7F((1u << 5) | (1u << 6)), Port);
    EXPECT_EQ(MIDICIChannels::singleChannelOr7F(MIDICIChannels::PortBit | (1u << 5)), Port);
    EXPECT_EQ(MIDICIChannels::singleChannelOr7F(0), Port);
}

TEST(MIDICIProfileState, EnableAndAvailabilityRules)
{
    // Each case sets up one profile on a fresh list from the two masks and applies one setEnabled
    // or setAvailable call. It then checks the return value and both masks.
    struct {
        const char* why;
        uint32_t available, enabled;
        bool setEnabled;  // else setAvailable
        int channel;
        bool on;
        bool changed;
        uint32_t availableAfter, enabledAfter;
    } cases[] = {
        {"enabling channel 3 under a port-wide enable disables the port first", 0x80000008u, 0x80000000u, true, 3,
         true, true, 0x80000008u, 0x00000008u},
        {"enabling a channel that is only available port-wide makes it available", 0x80000000u, 0, true, 2, true,
         true, 0x80000004u, 0x00000004u},
        {"enabling where the profile is not available does nothing", 0x00000001u, 0, true, 2, true, false,
         0x00000001u, 0},
        {"enabling what is enabled does nothing", 0x00000001u, 0x00000001u, true, 0, true, false, 0x00000001u,
         0x00000001u},
        {"an invalid channel does nothing", 0x8000FFFFu, 0, true, 16, true, false, 0x8000FFFFu, 0},
        {"disabling clears only that bit", 0x80000003u, 0x80000003u, true, 1, false, true, 0x80000003u,
         0x80000001u},
        {"making a channel unavailable also clears its enabled bit", 0x00000003u, 0x00000003u, false, 1, false,
         true, 0x00000001u, 0x00000001u},
        {"making the port available", 0, 0, false, Port, true, true, 0x80000000u, 0},
    };
    for (const auto& c : cases) {
        MIDICIProfileList list;
        list.setOwn(true);
        MIDICIProfileList::StatePtr state;
        // Adds the profile once per available channel, enabled where the enabled mask has that
        // bit. In the first case, channel 3 is added disabled and then the port enabled, giving
        // available 0x80000008 and enabled 0x80000000.
        MIDICIChannels::forEach(c.available, [&](uint8_t ch) {
            state = list.addOrUpdate(standard(1), ch, (c.enabled & MIDICIChannels::bit(ch)) != 0);
        });
        // With an empty available mask (the port case), nothing is added and state stays null.
        // find still returns a state for the unknown ID, one that belongs to no list, so
        // setAvailable starts from zero masks.
        if (!state)
            state = list.find(standard(1));
        // Worked example from the second case: only the port is available, so enabling channel 2
        // also sets bit 2 of the available mask. 0x80000000 becomes 0x80000004, and the enabled
        // mask becomes 0x00000004.
        bool changed = c.setEnabled ? state->setEnabled(c.channel, c.on, true)
                                    : state->setAvailable(c.channel, c.on, true);
        EXPECT_EQ(changed, c.changed) << c.why;
        EXPECT_EQ(state->availableMask(), c.availableAfter) << c.why;
        EXPECT_EQ(state->enabledMask(), c.enabledAfter) << c.why;
    }
}

TEST(MIDICIProfileList, NotifiesItsListenersAndTheListenerOfAllListsAndAListenerMayRefuse)
{
    MIDICIProfileList list;
    list.setOwn(true);
    // own listens to this list only, while all is registered through the class for every list.
    // Both must see the same lines.
    ListRecorder own, all;
    list.addListener(&own);
    MIDICIProfileList::addAllListsListener(&all);

    // A new profile added port-wide and enabled yields only the "added" line, with no enabled
    // line.
    list.addOrUpdate(standard(1), 0x7F, true);
    list.addOrUpdate(standard(1), 4, false);  // existing: available on 4 now, notify = own flag
    // Enabling channel 4 while the port is enabled asks about both changes, port first, before
    // either is reported done. Both done lines carry notify because the list is own.
    list.find(standard(1))->setEnabled(4, true, true);
    std::vector<std::string> expected = {
        "added 7E 01 02 01 01 ch0",
        "available 7E 01 02 01 01 ch4 notify",
        "changing 7E 01 02 01 01 ch127",
        "changing 7E 01 02 01 01 ch4",
        "enabled 7E 01 02 01 01 ch127 notify",
        "enabled 7E 01 02 01 01 ch4 notify",
    };
    EXPECT_EQ(own.lines, expected);
    EXPECT_EQ(all.lines, expected);

    // From here on the own recorder refuses. That alone stops the change, even though the
    // all-lists recorder still accepts.
    own.acceptChanges = false;
    EXPECT_FALSE(list.find(standard(1))->setEnabled(4, false, true)) << "refused in enableChanging";
    EXPECT_TRUE(list.find(standard(1))->isEnabled(4));

    // With forwarding off, this list's events no longer reach the all-lists listener, while the
    // list's own listener still hears the removal.
    list.setForwarding(false);
    all.lines.clear();
    EXPECT_TRUE(list.remove(standard(1)));
    EXPECT_FALSE(list.remove(standard(1)));
    EXPECT_EQ(own.lines.back(), "removed 7E 01 02 01 01 ch0");
    EXPECT_TRUE(all.lines.empty()) << "not forwarded";
    // find does not return null for the removed ID. It yields a state whose list() is null.
    EXPECT_EQ(list.find(standard(1))->list(), nullptr) << "an unknown ID gives a state of no list";
    // all is a local object registered through the class rather than this list, so it is removed
    // before the test ends.
    MIDICIProfileList::removeAllListsListener(&all);
    list.removeListener(&own);
}

TEST(MIDICIProfileList, AReplyUpdatesTheNamedProfilesAndTakesOthersOffThatChannel)
{
    MIDICIProfileList list;  // a remote device's list
    // Before the reply, P1 is enabled on channel 0, and P2 is available but off on channels 0 and
    // 5.
    list.addOrUpdate(standard(1), 0, true);
    list.addOrUpdate(standard(2), 0, false);
    list.addOrUpdate(standard(2), 5, false);
    ListRecorder recorder;
    list.addListener(&recorder);

    // Channel 1 (byte 0) names profile 3 enabled and profile 1 disabled; 2 is not named.
    const uint8_t enabled[] = {0x7E, 0x01, 0x02, 3, 1};
    const uint8_t disabled[] = {0x7E, 0x01, 0x02, 1, 1, 0, 0, 0, 0, 0};  // the empty ID is skipped
    Kelo::KTextBuilder log;
    // Reply for channel byte 0 with one enabled and two disabled IDs, stamped 1234. Traced: P3 is
    // new and enabled on 0, and P1 is switched off on 0. P2 is named in neither list, so it leaves
    // channel 0 but stays because it is still available on 5. Log lines number channels from 1.
    list.applyInquiryReply(0, enabled, 1, disabled, 2, 1234, log);

    EXPECT_STREQ(log.c_str(),
                 "\n  enabled '7E 01 02 03 01' on channel 1"
                 "\n  disabled '7E 01 02 01 01' on channel 1"
                 "\n  removed '7E 01 02 02 01' on channel 1");
    EXPECT_EQ(list.count(), 3);
    EXPECT_FALSE(list.find(standard(1))->isEnabled(0));
    EXPECT_TRUE(list.find(standard(3))->isEnabled(0));
    EXPECT_EQ(list.find(standard(2))->availableMask(), 1u << 5) << "still on channel 6";
    // Only profiles named in the reply get its time; P2 was not named and keeps 0.
    EXPECT_EQ(list.find(standard(3))->lastReported(), 1234u);
    EXPECT_EQ(list.find(standard(2))->lastReported(), 0u);
    // The list was never made own, so no enabled or available line may carry the notify flag.
    for (const std::string& line : recorder.lines)
        EXPECT_EQ(line.find("notify"), std::string::npos) << "a remote's state is mirrored, never sent: " << line;
    list.removeListener(&recorder);
}

TEST(MIDICIProfileList, ARemoteListStopsGrowingAtItsBoundAndSaysSoOnce)
{
    LogCapture log;
    MIDICIProfileList list;
    std::vector<uint8_t> ids;
    // Builds MaxProfiles + 10 distinct IDs by spreading i over bytes 2 to 4 in 7-bit pieces. For i
    // = 200 that gives 7E 01 01 48 01.
    for (int i = 0; i < MIDICIProfileList::MaxProfiles + 10; ++i) {
        uint8_t id[5] = {0x7E, static_cast<uint8_t>(1 + (i >> 14)), static_cast<uint8_t>((i >> 7) & 0x7F),
                         static_cast<uint8_t>(i & 0x7F), 1};
        ids.insert(ids.end(), id, id + 5);
    }
    Kelo::KTextBuilder text;
    // A single port-wide reply names every ID and has no disabled list. The list fills up to its
    // bound and drops the rest.
    list.applyInquiryReply(Port, ids.data(), MIDICIProfileList::MaxProfiles + 10, nullptr, 0, 1, text);
    // A direct add after the list is full is refused too, so the count stays at MaxProfiles.
    list.addOrUpdate(MIDICIProfileId(0x7E, 0x70, 0, 0, 0), Port, true);
    EXPECT_EQ(list.count(), MIDICIProfileList::MaxProfiles);
    std::string lines = log.text();
    EXPECT_NE(lines.find("1: MUID 0xFFFFFFE (268435454): profile list is full (1024 profiles)"), std::string::npos)
        << lines;
    // Searching past the first "full" finds nothing, so eleven refused additions produce a single
    // log line.
    EXPECT_EQ(lines.find("full", lines.find("full") + 1), std::string::npos) << "logged once";
}

TEST(MIDICIProfileList, ProfilesFileListsEachProfileInIdOrderWithItsChannels)
{
    MIDICIProfileList list;
    list.setOwn(true);
    // P2 is added first to show that the output sorts by ID. P1 is available on the port (enabled)
    // and on channel 0.
    list.addOrUpdate(standard(2), 3, false);
    list.addOrUpdate(standard(1), Port, true);
    list.addOrUpdate(standard(1), 0, false);
    list.find(standard(1))->setName("Drawbar Organ");

    Kelo::KVar expected;
    // Each entry holds the five ID bytes as numbers and a name only when one is set.
    // availableChannels gives the port as 127, and enabledChannels appears only when some channel
    // is enabled.
    ASSERT_TRUE(expected
                    .parse("[{\"id\": [126, 1, 2, 1, 1], \"name\": \"Drawbar Organ\", \"availableChannels\": [0, 127],"
                           " \"enabledChannels\": [127]},"
                           " {\"id\": [126, 1, 2, 2, 1], \"availableChannels\": [3]}]")
                    .ok());
    EXPECT_TRUE(list.toJSON().equals(expected)) << list.toJSON().toText().c_str();

    std::string path = testing::TempDir() + "profiles.json";
    // The saved file parses back to the same value that toJSON gives.
    ASSERT_TRUE(list.saveFile(path.c_str()));
    Kelo::KVar loaded;
    ASSERT_TRUE(loaded.loadFile(path.c_str()).ok());
    EXPECT_TRUE(loaded.equals(expected));
    std::remove(path.c_str());

    LogCapture log;
    // An empty path and a path in a missing directory both make saveFile return false and log at
    // level 0.
    EXPECT_FALSE(list.saveFile(""));
    EXPECT_FALSE(list.saveFile("/nonexistent-dir/profiles.json"));
    EXPECT_EQ(log.text().substr(0, 3), "0: ") << "the write error at error level: " << log.text();
}
