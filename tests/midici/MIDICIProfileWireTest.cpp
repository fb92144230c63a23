// The profile handler of a local device on the wire, against a scripted remote
// device on internal port pairs: what it answers, what it declines, what it
// logs, and how it keeps the remote's list, on the stepped test clock.
#include <gtest/gtest.h>

#include "MIDICIProfileTestSupport.h"

using namespace Pk;
using Sr = ScriptedResponder;

namespace {

// Standard profile IDs 7E 01 02 <n> 01 as raw bytes. P9 is never added to either list in these
// tests, so it is always undeclared.
const Bytes P1 = profileBytes(1), P2 = profileBytes(2), P3 = profileBytes(3), P4 = profileBytes(4),
            P9 = profileBytes(9);

// Compact JSON text of a list, compared before and after a message to show the message changed
// nothing.
std::string jsonOf(const MIDICIProfileList& list)
{
    return list.toJSON().toText(Kelo::KVar::Compact).c_str();
}

}  // namespace

TEST_F(ProfileFixture, MalformedOrUnmatchedMessagesAreDeclinedWithTheirLineAndANAKAndChangeNoList)
{
    Kelo::KTestClock clock;
    // Both lists hold P1 port-wide and enabled, so a declined message that changed a list would
    // show up in the JSON comparison.
    ownList().addOrUpdate(profileId(1), 0x7F, true);
    remoteList().addOrUpdate(profileId(1), 0x7F, true);
    inquire(clock, 0x7F);  // an open inquiry, so that only the checks stop a reply
    const std::string R = muidText(TestMUID::Remote);
    const uint32_t Own = own;

    // Expected lengths count the whole message: 14 header bytes (F0, 7E, channel, 0D, type,
    // version and two four-byte MUIDs), the body and F7. The cut-off reply has a one-byte body, so
    // 14 + 1 + 1 = 16. The specific data naming ten bytes but holding two is 14 + 5 + 4 + 2 + 1 =
    // 26, and it is refused for length before P9 is looked up.
    struct {
        const char* why;
        Bytes message;
        std::string line;
        bool nak;  // reports go to the broadcast MUID: whether they are NAKed is the dispatcher's rule
    } cases[] = {
        {"reply whose enabled count is cut off", profileMessage(0x21, 0x7F, TestMUID::Remote, Own, {0x01}),
         "RX Profile Inquiry Reply from " + R + ": ERROR: 0 enabled and 0 disabled profiles, but length is only 16 bytes.",
         true},
        {"reply with fewer IDs than it counts",
         profileMessage(0x21, 0x7F, TestMUID::Remote, Own, concat({{0x02, 0x00}, P1, {0x00, 0x00}})),
         "RX Profile Inquiry Reply from " + R + ": ERROR: 2 enabled and 0 disabled profiles, but length is only 24 bytes.",
         true},
        {"reply one byte short: its end byte would be read as an ID byte",
         profileMessage(0x21, 0x7F, TestMUID::Remote, Own, {0x00, 0x00, 0x01, 0x00, 0x7E, 0x01, 0x02, 0x05}),
         "RX Profile Inquiry Reply from " + R + ": ERROR: 0 enabled and 1 disabled profiles, but length is only 23 bytes.",
         true},
        {"Set Profile On without the last ID byte",
         profileMessage(0x22, 0x00, TestMUID::Remote, Own, {0x7E, 0x01, 0x02, 0x01}),
         "ERROR: message 0x22 from " + R + " is too short: only 19 bytes", true},
        {"Set Profile Off for a profile the device does not have", profileMessage(0x23, 0x00, TestMUID::Remote, Own, P9),
         "RX Set Profile Off from " + R + ": ERROR: profile is not available: 7E 01 02 09 01", true},
        {"Enabled Report without two ID bytes",
         profileMessage(0x24, 0x00, TestMUID::Remote, TestMUID::Broadcast, {0x7E, 0x01, 0x02}),
         "ERROR: message 0x24 from " + R + " is too short: only 18 bytes", false},
        {"specific data without its length field",
         profileMessage(0x2F, 0x7F, TestMUID::Remote, Own, concat({P1, {0x00, 0x00, 0x00}})),
         "RX Profile Specific Data Message from " + R + ": ERROR: message is too short: only 23 bytes", true},
        {"specific data naming more bytes than it has (length is checked before the profile)",
         profileMessage(0x2F, 0x7F, TestMUID::Remote, Own, concat({P9, {0x0A, 0x00, 0x00, 0x00, 0x11, 0x22}})),
         "RX Profile Specific Data Message from " + R + ": ERROR: message is too short: only 26 bytes", true},
        {"specific data for a profile the device does not have",
         profileMessage(0x2F, 0x7F, TestMUID::Remote, Own, concat({P9, {0x01, 0x00, 0x00, 0x00, 0x11}})),
         "RX Profile Specific Data Message from " + R + ": ERROR: profile is not available: '7E 01 02 09 01'", true},
        {"inquiry from a device Discovery never found",
         profileMessage(0x20, 0x7F, TestMUID::Other, Own, {}),
         "RX Profile message 0x20: ERROR: comes from unknown remote device: " + muidText(TestMUID::Other), true},
        {"reply for the group, which is never inquired",
         profileMessage(0x21, 0x7E, TestMUID::Remote, Own, replyBody({P1}, {})),
         "RX Profile message 0x21 from " + R + ": ERROR: channel is invalid=0x7E", true},
    };
    const std::string ownBefore = jsonOf(ownList()), remoteBefore = jsonOf(remoteList());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Cleared for each case, so the log search and the NAK count see only this case's output.
        remote->clear();
        log.clear();
        ASSERT_TRUE(remote->send(c.message));
        EXPECT_NE(log.text().find("2: " + c.line + "\n"), std::string::npos) << log.text();
        if (c.nak) {
            // Exactly one NAK is expected. Its destination at offset 10 is the message's source at
            // offset 6, and it goes out on the message's channel byte.
            ASSERT_EQ(remote->receivedOfType(0x7F).size(), 1u);
            EXPECT_EQ(Sr::muidAt(remote->receivedOfType(0x7F)[0], 10), Sr::muidAt(c.message, 6));
            EXPECT_EQ(remote->receivedOfType(0x7F)[0][2], c.message[2]) << "on the address of the message";
        }
        // No inquiry reply and no enabled or disabled report may go out for a declined message.
        EXPECT_TRUE(remote->receivedOfType(0x21).empty() && remote->receivedOfType(0x24).empty() &&
                    remote->receivedOfType(0x25).empty());
        EXPECT_EQ(jsonOf(ownList()), ownBefore);
        EXPECT_EQ(jsonOf(remoteList()), remoteBefore);
    }
}

TEST_F(ProfileFixture, AReplyThatAnswersNoInquiryIsDeclined)
{
    // No inquiry was sent first, so this reply matches nothing. It is NAKed, and the remote's list
    // stays empty.
    ASSERT_TRUE(remote->send(profileMessage(0x21, 0x7F, TestMUID::Remote, own, replyBody({P1}, {}))));
    EXPECT_NE(log.text().find("2: RX Profile Inquiry Reply from " + muidText(TestMUID::Remote) +
                              " on port channel: ERROR: no matching profile inquiry"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(remote->receivedOfType(0x7F).size(), 1u);
    EXPECT_EQ(remoteList().count(), 0);
}

TEST_F(ProfileFixture, APortWideInquiryIsAnsweredForEachChannelWithProfilesThenForThePort)
{
    // Own list: P1 enabled and P2 disabled on channel 0, P4 disabled on channel 2, and P3 enabled
    // on the port. Channel 5 has no profile.
    ownList().addOrUpdate(profileId(1), 0, true);
    ownList().addOrUpdate(profileId(2), 0, false);
    ownList().addOrUpdate(profileId(4), 2, false);
    ownList().addOrUpdate(profileId(3), 0x7F, true);

    ASSERT_TRUE(remote->send(profileMessage(0x20, 0x7F, TestMUID::Remote, own, {})));
    ASSERT_TRUE(remote->send(profileMessage(0x20, 0x05, TestMUID::Remote, own, {})));
    // The port-wide inquiry gets one reply per channel that has profiles, in channel order, then
    // the port's own reply. Channel 5 gets nothing from it, but its own inquiry is answered even
    // though the reply is empty.
    std::vector<Bytes> expected = {
        profileMessage(0x21, 0x00, own, TestMUID::Remote, replyBody({P1}, {P2})),
        profileMessage(0x21, 0x02, own, TestMUID::Remote, replyBody({}, {P4})),
        profileMessage(0x21, 0x7F, own, TestMUID::Remote, replyBody({P3}, {})),
        profileMessage(0x21, 0x05, own, TestMUID::Remote, replyBody({}, {})),  // a channel inquiry: even empty
    };
    EXPECT_EQ(remote->receivedOfType(0x21), expected);
    const std::string R = muidText(TestMUID::Remote);
    // Log channels are one-based, so channel byte 0 reads as channel 1.
    EXPECT_NE(log.text().find("2: RX Profile Inquiry from " + R + " on port channel\n"
                              "2: TX Profile Inquiry Reply to " + R + " on channel 1:\n"
                              "  enabled '7E 01 02 01 01' on channel 1\n"
                              "  disabled '7E 01 02 02 01' on channel 1\n"
                              "  -> 1 enabled and 1 disabled profiles\n"),
              std::string::npos)
        << log.text();
}

TEST_F(ProfileFixture, AReplyIsCutToWhatTheRemoteCanReceive)
{
    // The remote now says it receives 128 bytes: 19 + 5 x 21 = 124 fit, 22 IDs would not.
    ASSERT_TRUE(remote->send(Sr::ciMessage(0x70, 0x01, TestMUID::Remote, TestMUID::Broadcast, identityBody(9, 0, 128))));
    std::vector<Bytes> ids;
    for (uint8_t i = 1; i <= 30; ++i) {
        ids.push_back(profileBytes(i));
        // Thirty port-wide, disabled profiles, all of which would go into the disabled list of one
        // port reply.
        ownList().addOrUpdate(profileId(i), 0x7F, false);
    }
    remote->clear();
    ASSERT_TRUE(remote->send(profileMessage(0x20, 0x7F, TestMUID::Remote, own, {})));
    ASSERT_EQ(remote->receivedOfType(0x21).size(), 1u);
    Bytes reply = remote->receivedOfType(0x21)[0];
    EXPECT_EQ(reply.size(), 124u);
    // The first 21 IDs in ID order are kept, all in the disabled list, and the body's disabled
    // count says 21, not 30.
    EXPECT_EQ(reply, profileMessage(0x21, 0x7F, own, TestMUID::Remote,
                                    replyBody({}, std::vector<Bytes>(ids.begin(), ids.begin() + 21))));
    // The cut is logged at level 1 as a warning that names the limit, the full count and the kept
    // count.
    EXPECT_NE(log.text().find("1: TX Profile Inquiry Reply: WARNING: max SysEx size (128 bytes) restricts available "
                              "number of profiles (30) to 21\n"),
              std::string::npos)
        << log.text();
}

TEST_F(ProfileFixture, SetProfileSwitchesTheOwnProfileAndIsAnsweredWithAReport)
{
    struct {
        const char* why;
        bool initiallyOn;
        Bytes message;  // from the remote
        uint8_t reportType, reportChannel;
        bool onAfter;
    } cases[] = {
        {"on", false, profileMessage(0x22, 0x00, TestMUID::Remote, 0, P1), 0x24, 0x00, true},
        {"on when already on: reported at once", true, profileMessage(0x22, 0x00, TestMUID::Remote, 0, P1), 0x24,
         0x00, true},
        {"off", true, profileMessage(0x23, 0x00, TestMUID::Remote, 0, P1), 0x25, 0x00, false},
        {"on from a later message version with a channel count after the ID", false,
         profileMessage(0x22, 0x00, TestMUID::Remote, 0, concat({P1, {0x01, 0x00}}), 0x02), 0x24, 0x00, true},
    };
    // Each case resets P1 to channel 1 alone, in the case's start state. Its message has
    // destination 0 until the loop writes the device's MUID at offset 10 as four 7-bit bytes, low
    // bits first.
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        ownList().remove(profileId(1));
        ownList().addOrUpdate(profileId(1), 0, c.initiallyOn);
        remote->clear();
        log.clear();
        // Destination: the device's MUID.
        for (int i = 0; i < 4; ++i)
            c.message[10 + i] = static_cast<uint8_t>((own >> (7 * i)) & 0x7F);
        ASSERT_TRUE(remote->send(c.message));
        std::vector<Bytes> reports = remote->receivedOfType(c.reportType);
        ASSERT_EQ(reports.size(), 1u) << log.text();
        // The report goes to the broadcast MUID on the request's channel and carries only the five
        // ID bytes, even after the version 2 request with extra bytes. Switching on a profile that
        // is already enabled is still reported.
        EXPECT_EQ(reports[0], profileMessage(c.reportType, c.reportChannel, own, TestMUID::Broadcast, P1));
        // No NAK or other message goes out with the report.
        EXPECT_EQ(remote->received().size(), 1u) << "nothing but the report";
        EXPECT_EQ(ownList().find(profileId(1))->isEnabled(0), c.onAfter);
        // The expected log line ends with a space before the newline.
        EXPECT_NE(log.text().find(std::string("2: RX Set Profile ") + (c.message[4] == 0x22 ? "On" : "Off") +
                                  " '7E 01 02 01 01' from " + muidText(TestMUID::Remote) + " \n"),
                  std::string::npos)
            << log.text();
    }
}

TEST_F(ProfileFixture, SetProfileWhereTheProfileIsNotDeclaredIsNAKedOnThatAddressAndChangesNothing)
{
    ownList().addOrUpdate(profileId(1), 0x7F, true);   // P1: the port (enabled) and channel 1
    ownList().addOrUpdate(profileId(1), 0, false);
    ownList().addOrUpdate(profileId(2), 0, true);      // P2: channel 1 only
    const std::string R = muidText(TestMUID::Remote);
    // In the log, channel byte 0x03 reads as channel 4, 0x7F as port channel and 0x7E as group.
    // Each case names a profile that the own list does not declare on the addressed channel.
    const struct {
        const char* why;
        Bytes message;
        std::string line;
    } cases[] = {
        {"on for a channel of a profile declared port-wide", profileMessage(0x22, 0x03, TestMUID::Remote, own, P1),
         "RX Set Profile On from " + R + ": ERROR: profile is not available: 7E 01 02 01 01 on channel 4"},
        {"off for a channel it is not declared on", profileMessage(0x23, 0x03, TestMUID::Remote, own, P2),
         "RX Set Profile Off from " + R + ": ERROR: profile is not available: 7E 01 02 02 01 on channel 4"},
        {"on for the port when it is declared on a channel only", profileMessage(0x22, 0x7F, TestMUID::Remote, own, P2),
         "RX Set Profile On from " + R + ": ERROR: profile is not available: 7E 01 02 02 01 on port channel"},
        {"on for the group, which declares no profile", profileMessage(0x22, 0x7E, TestMUID::Remote, own, P1),
         "RX Set Profile On from " + R + ": ERROR: profile is not available: 7E 01 02 01 01 on group"},
        {"off for the group", profileMessage(0x23, 0x7E, TestMUID::Remote, own, P2),
         "RX Set Profile Off from " + R + ": ERROR: profile is not available: 7E 01 02 02 01 on group"},
    };
    const std::string before = jsonOf(ownList());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        remote->clear();
        log.clear();
        ASSERT_TRUE(remote->send(c.message));
        // F0 7E <the message's device ID> 0D 7F 01 <own MUID> <remote MUID> F7, and no report.
        EXPECT_EQ(remote->received(), std::vector<Bytes>{profileMessage(0x7F, c.message[2], own, TestMUID::Remote, {})})
            << log.text();
        EXPECT_NE(log.text().find("2: " + c.line + "\n"), std::string::npos) << log.text();
        EXPECT_EQ(jsonOf(ownList()), before);
    }
}

TEST_F(ProfileFixture, EnablingAChannelOfAPortWideProfileGoesOutOnce)
{
    // The channel becomes available with the enable; that is one change on the wire.
    ownList().addOrUpdate(profileId(1), 0x7F, false);
    // The remote's list holds the same declaration, so both directions are checked on channel 3,
    // where neither list has P1 yet.
    remoteList().addOrUpdate(profileId(1), 0x7F, false);
    remote->clear();
    // On the own list this gives one Enabled Report on channel 3 to the broadcast MUID, with no
    // separate message for the channel becoming available.
    ASSERT_TRUE(ownList().find(profileId(1))->setEnabled(3, true, true));
    EXPECT_EQ(remote->received(), std::vector<Bytes>{profileMessage(0x24, 0x03, own, TestMUID::Broadcast, P1)});
    remote->clear();
    // On the remote's list the change is requested with one Set Profile On addressed to the
    // remote, again a single message.
    ASSERT_TRUE(remoteList().find(profileId(1))->setEnabled(3, true, true));
    EXPECT_EQ(remote->received(), std::vector<Bytes>{profileMessage(0x22, 0x03, own, TestMUID::Remote, P1)});
}

TEST_F(ProfileFixture, AProfileInquiryToTheGroupIsAnsweredWithTheGroupsProfilesWhichAreNone)
{
    // The own list has a channel profile and a port profile, yet the group reply names neither.
    ownList().addOrUpdate(profileId(1), 0, true);
    ownList().addOrUpdate(profileId(3), 0x7F, false);
    ASSERT_TRUE(remote->send(profileMessage(0x20, 0x7E, TestMUID::Remote, own, {})));
    // F0 7E 7E 0D 21 01 <own> <remote> 00 00 00 00 F7: no enabled and no disabled profile.
    EXPECT_EQ(remote->received(), std::vector<Bytes>{profileMessage(0x21, 0x7E, own, TestMUID::Remote, replyBody({}, {}))});
    const std::string R = muidText(TestMUID::Remote);
    EXPECT_NE(log.text().find("2: RX Profile Inquiry from " + R + " on group\n"
                              "2: TX Profile Inquiry Reply to " + R + " on group:\n"
                              "  -> 0 enabled and 0 disabled profiles\n"),
              std::string::npos)
        << log.text();
}

TEST_F(ProfileFixture, RepliesFillTheRemoteListAndAProfileNotConfirmedGoesThreeSecondsAfterTheLastReply)
{
    Kelo::KTestClock clock;
    const std::string R = muidText(TestMUID::Remote);
    inquire(clock, 0x7F);
    // inquire sends exactly one Profile Inquiry on the port, addressed to the remote.
    EXPECT_EQ(remote->receivedOfType(0x20), std::vector<Bytes>{profileMessage(0x20, 0x7F, own, TestMUID::Remote, {})});
    ASSERT_TRUE(remote->send(profileMessage(0x21, 0x00, TestMUID::Remote, own, replyBody({P1}, {P2}))));
    // A later message version may carry more after the fields read here.
    ASSERT_TRUE(remote->send(
        profileMessage(0x21, 0x7F, TestMUID::Remote, own, concat({replyBody({P3}, {}), {0x01, 0x02, 0x03}}), 0x02)));
    // The whole log is compared. After the inquiry line, each reply logs one header with its
    // counts and one line per ID.
    EXPECT_EQ(log.text(), "2: TX Profile Inquiry on port channel to " + R + "\n" +
                              "2: RX Profile Inquiry Reply from " + R + " on channel 1: 1 enabled and 1 disabled profiles\n"
                              "  enabled '7E 01 02 01 01' on channel 1\n"
                              "  disabled '7E 01 02 02 01' on channel 1\n" +
                              "2: RX Profile Inquiry Reply from " + R + " on port channel: 1 enabled and 0 disabled profiles\n"
                              "  enabled '7E 01 02 03 01' on port channel\n");
    // The list sorts by ID, and P2 has no enabledChannels entry because it was reported disabled.
    EXPECT_EQ(jsonOf(remoteList()),
              "[{\"id\":[126,1,2,1,1],\"availableChannels\":[0],\"enabledChannels\":[0]},"
              "{\"id\":[126,1,2,2,1],\"availableChannels\":[0]},"
              "{\"id\":[126,1,2,3,1],\"availableChannels\":[127],\"enabledChannels\":[127]}]");

    // The next inquiry is answered on the port only, 500 ms after it went out.
    clock.advance(5000);
    // 5000 ms after the first inquiry, that inquiry is no longer open.
    ASSERT_TRUE(handler().outstandingInquiries().empty());
    log.clear();
    inquire(clock, 0x7F);
    clock.advance(500);
    // The second reply names only P3 on the port, so P1 and P2 on channel 0 are not confirmed.
    ASSERT_TRUE(remote->send(profileMessage(0x21, 0x7F, TestMUID::Remote, own, replyBody({P3}, {}))));
    clock.advance(2530);  // 3030 ms after the inquiry went out, 2530 ms after the reply
    // 2530 ms after the reply is still within the three seconds, so nothing has been removed yet.
    EXPECT_EQ(remoteList().count(), 3);
    clock.advance(1515);  // the first timer round more than 3000 ms after the reply
    // Once three seconds have passed since the reply, P1 and P2 are gone, and P3, still enabled on
    // the port, is the only profile left.
    EXPECT_EQ(remoteList().count(), 1);
    EXPECT_TRUE(remoteList().find(profileId(3))->isEnabled(0x7F));
    EXPECT_NE(log.text().find("2: MUID " + R + " on port channel: Profile 7E 01 02 01 01 removed: was not discovered "
                              "on any channel.\n2: MUID " + R + " on port channel: Profile 7E 01 02 02 01 removed: "
                              "was not discovered on any channel.\n"),
              std::string::npos)
        << log.text();
    // No inquiry is left open after the removal round.
    EXPECT_TRUE(handler().outstandingInquiries().empty());
}

TEST_F(ProfileFixture, SpecificDataGoesToTheChannelTheRemoteHasTheProfileOnAndIsStoredWhenReceived)
{
    // Each case declares P1 port-wide and disabled on the remote, enables it on the listed
    // channels, and names the channel the message must use. A single enabled channel gets the
    // message on that channel; the port enabled, two channels or none all send it port-wide.
    struct {
        std::vector<uint8_t> enabledOn;
        uint8_t channel;
    } cases[] = {{{5}, 0x05}, {{0x7F}, 0x7F}, {{1, 2}, 0x7F}, {{}, 0x7F}};
    uint8_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.channel));
        remoteList().remove(profileId(1));
        remoteList().addOrUpdate(profileId(1), 0x7F, false);
        for (uint8_t ch : c.enabledOn)
            remoteList().addOrUpdate(profileId(1), ch, true);
        remote->clear();
        // round makes each case's data differ, so a message from an earlier case cannot match.
        ++round;
        remoteList().find(profileId(1))->setSpecificData({0x10, 0x20, round});
        // Body: the five ID bytes, a four-byte length of 3 (low byte first), then the three data
        // bytes.
        EXPECT_EQ(remote->received(), std::vector<Bytes>{profileMessage(
                                          0x2F, c.channel, own, TestMUID::Remote,
                                          concat({P1, {0x03, 0x00, 0x00, 0x00, 0x10, 0x20, round}}))});
    }

    // Received data is stored on P2 in the own list, which declares P2 on the port first.
    ownList().addOrUpdate(profileId(2), 0x7F, true);
    log.clear();
    ASSERT_TRUE(remote->send(profileMessage(0x2F, 0x7F, TestMUID::Remote, own,
                                            concat({P2, {0x02, 0x00, 0x00, 0x00, 0x55, 0x66}}))));
    EXPECT_EQ(ownList().find(profileId(2))->specificData(), (std::vector<uint8_t>{0x55, 0x66}));
    // 26 bytes is the whole message: 14 header bytes, 5 ID bytes, 4 length bytes, 2 data bytes and
    // F7.
    EXPECT_NE(log.text().find("2: RX Profile Specific Data Message '7E 01 02 02 01' from " +
                              muidText(TestMUID::Remote) + ": 26 bytes\n"),
              std::string::npos)
        << log.text();
    // Accepted data draws no NAK.
    EXPECT_TRUE(remote->receivedOfType(0x7F).empty());
}

TEST_F(ProfileFixture, ARemoteInvalidatedDuringAnOpenInquiryIsForgottenQuietly)
{
    Kelo::KTestClock clock;
    // One inquiry is open, and the remote answers it with P1 before its MUID is invalidated.
    inquire(clock, 0x7F);
    ASSERT_EQ(handler().outstandingInquiries().size(), 1u);
    ASSERT_TRUE(remote->send(profileMessage(0x21, 0x7F, TestMUID::Remote, own, replyBody({P1}, {}))));
    // A 0x7E message to the broadcast MUID that carries the remote's MUID removes the remote from
    // the factory at once.
    ASSERT_TRUE(remote->send(Sr::ciMessage(0x7E, 0x01, TestMUID::Remote, TestMUID::Broadcast,
                                           Sr::muidBytes(TestMUID::Remote))));
    EXPECT_FALSE(factory->hasRemote(TestMUID::Remote));
    clock.advance(Pk::MIDI2Factory::ChangeNotificationDelayMs);  // the record and its list are deleted
    log.clear();
    // The open inquiry is closed without logging any profile removal, as the remote's list has
    // been deleted.
    clock.advance(5000);
    EXPECT_TRUE(handler().outstandingInquiries().empty());
    EXPECT_EQ(log.text().find("removed"), std::string::npos) << log.text();

    remote->clear();
    // A reply from the forgotten MUID is now refused as coming from an unknown device, and it is
    // NAKed.
    ASSERT_TRUE(remote->send(profileMessage(0x21, 0x7F, TestMUID::Remote, own, replyBody({P1}, {}))));
    EXPECT_NE(log.text().find("comes from unknown remote device"), std::string::npos);
    EXPECT_EQ(remote->receivedOfType(0x7F).size(), 1u);
}

TEST_F(ProfileFixture, WithoutTheProfilesCategoryTheDeviceDeclinesWhatOnlyAResponderAnswers)
{
    // The auto mode is turned off first, so the cleared category bit stays cleared.
    device->profileHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryNone);
    device->setCategoryBit(MIDICICategory::ProfileConfiguration, false);
    ownList().addOrUpdate(profileId(1), 0x7F, true);
    // With the bit cleared, both the inquiry and Set Profile On get a NAK and no reply.
    ASSERT_TRUE(remote->send(profileMessage(0x20, 0x7F, TestMUID::Remote, own, {})));
    ASSERT_TRUE(remote->send(profileMessage(0x22, 0x7F, TestMUID::Remote, own, P1)));
    EXPECT_EQ(remote->receivedOfType(0x7F).size(), 2u);
    EXPECT_TRUE(remote->receivedOfType(0x21).empty());

    // The handler's mode "whenStarted" sets the bit while it runs: the same inquiry is answered.
    device->profileHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
    // Setting the mode sets the bit at once, with no further call.
    EXPECT_TRUE(device->identity().discoveryData().categories & MIDICICategory::ProfileConfiguration);
    remote->clear();
    ASSERT_TRUE(remote->send(profileMessage(0x20, 0x7F, TestMUID::Remote, own, {})));
    EXPECT_EQ(remote->receivedOfType(0x21).size(), 1u);
    EXPECT_TRUE(remote->receivedOfType(0x7F).empty());
}
