// Two local devices wired together through internal port pairs, each the
// other's remote device: one inquires the other's profiles, switches them,
// hears the reports, loses a profile the other dropped, and both send each
// other specific data. Timing runs on the stepped test clock.
#include <gtest/gtest.h>

#include "MIDICIProfileTestSupport.h"

using namespace Pk;

namespace {

/** Records what a profile handler tells its listeners. */
class HandlerRecorder : public MIDICIProfileHandler::Listener {
public:
    void setProfileReceived(MIDICIProfileHandler&, muid_t, MIDICIProfileState& s, uint8_t c) override
    {
        lines.push_back("set " + std::string(profileIdToText(s.id()).c_str()) + " ch" + std::to_string(c));
    }
    void reportReceived(MIDICIProfileHandler&, muid_t, MIDICIProfileState& s, uint8_t c) override
    {
        lines.push_back("report " + std::string(profileIdToText(s.id()).c_str()) + " ch" + std::to_string(c));
    }
    void specificDataReceived(MIDICIProfileHandler&, muid_t, MIDICIProfileState& s, const uint8_t*, int n) override
    {
        lines.push_back("data " + std::string(profileIdToText(s.id()).c_str()) + " " + std::to_string(n));
    }
    std::vector<std::string> lines;
};

std::string jsonOf(const MIDICIProfileList& list)
{
    return list.toJSON().toText(Kelo::KVar::Compact).c_str();
}

}  // namespace

TEST_F(MIDI2DeviceFixture, TwoDevicesInquireSwitchAndTalkToEachOthersProfiles)
{
    MIDI2Device* a = addQuietDevice("A", "BtoA", "AtoB");
    MIDI2Device* b = addQuietDevice("B", "AtoB", "BtoA");
    for (MIDI2Device* d : {a, b})
        d->profileHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
    HandlerRecorder heardByA, heardByB;
    a->profileHandler().addListener(&heardByA);
    b->profileHandler().addListener(&heardByB);
    MIDICIProfileList& ownB = b->identity().profiles();
    ownB.addOrUpdate(profileId(1), 0, true);
    ownB.addOrUpdate(profileId(2), 0, false);
    ownB.addOrUpdate(profileId(2), 9, false);
    ownB.addOrUpdate(profileId(3), 0x7F, true);
    ASSERT_TRUE(a->sendDiscovery(false, BroadcastMUID));
    ASSERT_TRUE(factory->hasRemote(b->getMUID()) && factory->hasRemote(a->getMUID()));
    MIDICIProfileList& bSeenByA = factory->findRemote(b->getMUID())->profiles();
    Kelo::KTestClock clock;

    // A port-wide inquiry: B answers for channels 1 and 10, then for the port.
    a->profileHandler().inquireProfiles(b->getMUID(), 0x7F);
    clock.advance(MIDICIProfileHandler::TimerFirstDelayMs);
    EXPECT_EQ(jsonOf(bSeenByA), jsonOf(ownB)) << log.text();

    // Switches on A's view of B go to B as Set Profile and come back as reports.
    log.clear();
    EXPECT_TRUE(bSeenByA.find(profileId(2))->setEnabled(9, true, true));
    EXPECT_TRUE(bSeenByA.find(profileId(1))->setEnabled(0, false, true));
    EXPECT_TRUE(ownB.find(profileId(2))->isEnabled(9));
    EXPECT_FALSE(ownB.find(profileId(1))->isEnabled(0));
    EXPECT_EQ(jsonOf(bSeenByA), jsonOf(ownB));
    EXPECT_EQ(heardByB.lines, (std::vector<std::string>{"set 7E 01 02 02 01 ch9", "set 7E 01 02 01 01 ch0"}));
    EXPECT_EQ(heardByA.lines,
              (std::vector<std::string>{"report 7E 01 02 02 01 ch9", "report 7E 01 02 01 01 ch0"}));
    const std::string B = muidText(b->getMUID());
    EXPECT_NE(log.text().find("2: TX Profile Set On '7E 01 02 02 01' on channel 10 to " + B + "\n"
                              "2: RX Set Profile On '7E 01 02 02 01' from " + muidText(a->getMUID()) + " \n"
                              "2: TX Profile Enabled Report '7E 01 02 02 01' on channel 10\n"
                              "2: RX Profile Enabled Report '7E 01 02 02 01' from " + B + "\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("NAK"), std::string::npos) << "a mirrored report is not sent back";

    // B drops profile 3; the next inquiry no longer confirms it, and 3000 ms
    // after the last reply A drops it too.
    ownB.remove(profileId(3));
    a->profileHandler().inquireProfiles(b->getMUID(), 0x7F);
    clock.advance(MIDICIProfileHandler::TimerFirstDelayMs);
    EXPECT_TRUE(bSeenByA.contains(profileId(3)));
    EXPECT_FALSE(bSeenByA.find(profileId(3))->isAvailable(0x7F)) << "not named in the port's reply";
    clock.advance(MIDICIProfileHandler::QuietPeriodMs + MIDICIProfileHandler::TimerIntervalMs);
    EXPECT_FALSE(bSeenByA.contains(profileId(3)));
    EXPECT_EQ(jsonOf(bSeenByA), jsonOf(ownB));
    EXPECT_NE(log.text().find("Profile 7E 01 02 03 01 removed: was not discovered on any channel."),
              std::string::npos);

    // Specific data both ways: A to B's profile 2, B to A's profile 7.
    bSeenByA.find(profileId(2))->setSpecificData({0x01, 0x02, 0x03});
    EXPECT_EQ(ownB.find(profileId(2))->specificData(), (std::vector<uint8_t>{0x01, 0x02, 0x03}));
    a->identity().profiles().addOrUpdate(profileId(7), 4, true);
    b->profileHandler().inquireProfiles(a->getMUID(), 4);
    clock.advance(MIDICIProfileHandler::TimerFirstDelayMs);
    MIDICIProfileList& aSeenByB = factory->findRemote(a->getMUID())->profiles();
    ASSERT_TRUE(aSeenByB.contains(profileId(7))) << log.text();
    aSeenByB.find(profileId(7))->setSpecificData({0x7F});
    EXPECT_EQ(a->identity().profiles().find(profileId(7))->specificData(), std::vector<uint8_t>{0x7F});
    EXPECT_EQ(heardByB.lines.back(), "data 7E 01 02 02 01 3");
    EXPECT_EQ(heardByA.lines.back(), "data 7E 01 02 07 01 1");
    a->profileHandler().removeListener(&heardByA);
    b->profileHandler().removeListener(&heardByB);
}
