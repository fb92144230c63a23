// What a local device answers on the wire, and what it leaves unanswered: the
// broadcast MUID as a source, MUID 0 as a remote device, the device ID of a
// NAK, ACK, NAK and reports received, Endpoint Information, a version 2
// identity and a message without its closing byte. Every message and answer is
// written out from the published MIDI-CI layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "foundation/json/KVar.h"

using namespace Pk;
using Sr = ScriptedResponder;

namespace {

/** The body a quiet test device sends in its Discovery and Reply: 00 2A 1C, model 1, version 1, size 512. */
const Bytes devBody = {0x00, 0x2A, 0x1C, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x04, 0x00, 0x00};

Bytes onChannel(Bytes message, uint8_t deviceID)
{
    message[2] = deviceID;
    return message;
}

Bytes withoutLastByte(Bytes message)
{
    message.pop_back();
    return message;
}

}  // namespace

TEST_F(MIDI2DeviceFixture, WireRulesForSourcesDeviceIDsAndMessagesThatAreNotInquiries)
{
    Sr& remote = addResponder();
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    Kelo::KVar deviceInfo;
    deviceInfo.parse("{\"serialNumber\":\"AB123\"}");
    device->identity().properties().setResource("DeviceInfo", deviceInfo);
    const muid_t own = device->getMUID();
    const muid_t R = remote.muid();
    const muid_t B = BroadcastMUID;
    const Bytes nakToR = Sr::ciMessage(0x7F, 0x01, own, R, {});
    const Bytes serialBody = {0x05, 0x00, 'A', 'B', '1', '2', '3'};

    struct {
        const char* description;
        Bytes message;
        bool direct;  // handed to the device's receive entry, not through a MIDI port
        std::vector<Bytes> answers;
        std::string logged;  // a line the log must contain; empty: not checked
        int records;         // remote records afterwards
    } cases[] = {
        {"Discovery from the broadcast MUID", Sr::ciMessage(0x70, 0x01, B, B, identityBody(3)), false, {},
         "3: 'Dev' RX mt=0x70 with the broadcast MUID as source, which is no device --> ignored", 0},
        {"Reply to Discovery from the broadcast MUID", Sr::ciMessage(0x71, 0x01, B, own, identityBody(3)), false, {},
         "3: 'Dev' RX mt=0x71 with the broadcast MUID as source", 0},
        {"Endpoint Information inquiry from the broadcast MUID", Sr::ciMessage(0x72, 0x02, B, own, {0x00}), false,
         {}, "3: 'Dev' RX mt=0x72 with the broadcast MUID as source", 0},
        {"unhandled type from the broadcast MUID: no NAK", Sr::ciMessage(0x10, 0x01, B, own, {}), false, {},
         "3: 'Dev' RX mt=0x10 with the broadcast MUID as source", 0},
        {"Profile Inquiry from the broadcast MUID", Sr::ciMessage(0x20, 0x01, B, own, {}), false, {}, "", 0},
        {"Property Exchange inquiry from the broadcast MUID", Sr::ciMessage(0x30, 0x01, B, own, {0x01}), false, {},
         "", 0},
        {"unsupported version from the broadcast MUID: no NAK", Sr::ciMessage(0x34, 0x00, B, own, {}), false, {},
         "", 0},
        {"Discovery from MUID 0 is answered", Sr::ciMessage(0x70, 0x01, 0, B, identityBody(3)), false,
         {Sr::ciMessage(0x71, 0x01, own, 0, devBody)}, "", 1},
        {"Reply to Discovery from MUID 0 is filed", Sr::ciMessage(0x71, 0x01, 0, own, identityBody(3)), false, {},
         "", 1},
        {"NAK on channel 1", onChannel(Sr::ciMessage(0x10, 0x01, R, own, {}), 0x00), false,
         {onChannel(nakToR, 0x00)}, "2: 'Dev' TX NAK to ", 0},
        {"NAK on channel 6", onChannel(Sr::ciMessage(0x10, 0x01, R, own, {}), 0x05), false,
         {onChannel(nakToR, 0x05)}, "", 0},
        {"NAK to the whole port", Sr::ciMessage(0x10, 0x01, R, own, {}), false, {nakToR}, "", 0},
        {"ACK received: no NAK", Sr::ciMessage(0x7D, 0x02, R, own, {0x34, 0x00, 0, 0, 0, 0, 0, 0x00, 0x00}), false,
         {}, "RX mt=0x7D src:0x101C305 (16892677)  dst:", 0},
        {"NAK received: no NAK", Sr::ciMessage(0x7F, 0x01, R, own, {}), false, {},
         "2: 'Dev' RX NAK from MUID 0x101C305 (16892677)", 0},
        {"Profile Enabled Report to broadcast: no NAK",
         onChannel(Sr::ciMessage(0x24, 0x01, R, B, {0x7E, 0x00, 0x01, 0x02, 0x01}), 0x00), false, {},
         "RX mt=0x24 src:0x101C305 (16892677)  dst:broadcast MUID not handled --> ignored", 0},
        {"Profile Removed Report to broadcast: no NAK",
         Sr::ciMessage(0x27, 0x01, R, B, {0x7E, 0x00, 0x01, 0x02, 0x01}), false, {}, "", 0},
        {"Endpoint status 0x00: the serial number, version 2",
         Sr::ciMessage(0x72, 0x02, R, own, {0x00}), false,
         {Sr::ciMessage(0x73, 0x02, own, R, concat({{0x00}, serialBody}))}, "", 0},
        {"Endpoint status 0x03: the serial number, version 2",
         Sr::ciMessage(0x72, 0x02, R, own, {0x03}), false,
         {Sr::ciMessage(0x73, 0x02, own, R, concat({{0x03}, serialBody}))}, "", 0},
        {"Endpoint status 0x01: not supported, NAK", Sr::ciMessage(0x72, 0x02, R, own, {0x01}), false, {nakToR},
         "unknown status 0x01", 0},
        {"Endpoint inquiry of 15 bytes: NAK", Sr::ciMessage(0x72, 0x02, R, own, {}), false, {nakToR}, "", 0},
        {"Endpoint inquiry with version 1: not handled, NAK", Sr::ciMessage(0x72, 0x01, R, own, {0x03}), false,
         {nakToR}, "", 0},
        {"Discovery without its closing byte at the receive entry",
         withoutLastByte(Sr::ciMessage(0x70, 0x01, R, B, identityBody(3))), true, {}, "3: 'Dev' RX mt=0x70 of 30 bytes without the closing 0xF7 --> ignored", 0},
        {"a longer Discovery whose last byte is not 0xF7 at the receive entry",
         concat({Sr::ciMessage(0x70, 0x01, R, B, identityBody(3)), {0x00}}), true, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        factory->clearRemotes();
        remote.clear();
        log.clear();
        if (c.direct)
            device->processMIDIMessage(MIDICIMessage(c.message.data(), static_cast<int>(c.message.size())),
                                       alias("BtoA", MIDIAlias::Input));
        else
            ASSERT_TRUE(remote.send(c.message));
        EXPECT_EQ(remote.received(), c.answers);
        if (!c.logged.empty()) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
        EXPECT_EQ(log.text().find("cannot get remote device Info"), std::string::npos) << log.text();
        EXPECT_EQ(factory->getRemoteCount(), c.records);
        if (c.records) {
            EXPECT_NE(factory->findRemote(0), nullptr);
        }
        EXPECT_FALSE(factory->hasRemote(BroadcastMUID));
    }
}

TEST_F(MIDI2DeviceFixture, ALocalIdentityOfVersion2SendsNoDiscoveryItCannotComplete)
{
    // A version 2 Discovery carries the output path (and a Reply the function
    // block) as well; local devices speak version 1 and refuse to send a form
    // that receivers would reject.
    Sr& remote = addResponder();
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    remote.clear();
    device->identity().setVersion(2);
    log.clear();
    EXPECT_FALSE(device->sendDiscovery(false, BroadcastMUID));
    EXPECT_EQ(log.text(), "2: 'Dev' TX Discovery: cannot send because CI Version 0x02 is not supported.\n");
    remote.send(Sr::ciMessage(0x70, 0x01, remote.muid(), BroadcastMUID, identityBody(3)));
    EXPECT_TRUE(remote.receivedOfType(0x71).empty());
    EXPECT_TRUE(remote.receivedOfType(0x70).empty());

    device->identity().setVersion(1);
    EXPECT_TRUE(device->sendDiscovery(false, BroadcastMUID));
    ASSERT_EQ(remote.receivedOfType(0x70).size(), 1u);
    EXPECT_EQ(remote.receivedOfType(0x70)[0], Sr::ciMessage(0x70, 0x01, device->getMUID(), BroadcastMUID, devBody));
}

namespace {

/** Discovery from muid with the shared identity of the flood tests. */
Bytes floodDiscovery(muid_t muid)
{
    return Sr::ciMessage(0x70, 0x01, muid, BroadcastMUID, identityBody(7));
}

}  // namespace

TEST_F(MIDI2DeviceFixture, DiscoveriesSharingOneIdentityReKeyTheRecordsOfTheFirstRoundOnlyAfterASecond)
{
    // Round 1: N devices with one identity. Round 2, more than a second later:
    // N new MUIDs with the same identity on the same port are the same devices
    // under new MUIDs (they were not heard for a second), so each takes over
    // one record, the one heard from least recently first.
    Sr& remote = addResponder();
    remote.setAnswersDiscovery(false);
    addQuietDevice("Dev", "BtoA", "AtoB");
    Kelo::KTestClock clock;
    constexpr int N = 300;
    for (int i = 0; i < N; ++i)
        ASSERT_TRUE(remote.send(floodDiscovery(0x10000 + i)));
    EXPECT_EQ(factory->getRemoteCount(), N) << "heard just now: every MUID is a device of its own";
    std::vector<MIDI2DeviceInfo*> firstRound;
    for (int i = 0; i < N; ++i)
        firstRound.push_back(factory->findRemote(0x10000 + i));

    clock.advance(1001);
    for (int i = 0; i < N; ++i)
        ASSERT_TRUE(remote.send(floodDiscovery(0x20000 + i)));
    EXPECT_EQ(factory->getRemoteCount(), N);
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(factory->findRemote(0x20000 + i), firstRound[i]) << i;
        EXPECT_FALSE(factory->hasRemote(0x10000 + i)) << i;
    }
    EXPECT_EQ(remote.receivedOfType(0x71).size(), 2u * N) << "every Discovery is answered";

    // A third round within the second: new devices, no take-over.
    clock.advance(999);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(remote.send(floodDiscovery(0x30000 + i)));
    EXPECT_EQ(factory->getRemoteCount(), N + 10);
}

TEST_F(MIDI2DeviceFixture, AFullRemoteTableLetsGoOfTheRecordHeardFromLeastRecentlyAndLogsItOncePerBurst)
{
    Sr& remote = addResponder();
    remote.setAnswersDiscovery(false);
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    Kelo::KTestClock clock;
    factory->setRemoteLimit(50);
    struct Removed : MIDI2Factory::Listener {
        void remoteDeviceRemoved(MIDI2DeviceInfo* info) override
        {
            std::lock_guard<std::mutex> guard(mutex);
            muids.push_back(info->muid());
        }
        size_t count()
        {
            std::lock_guard<std::mutex> guard(mutex);
            return muids.size();
        }
        std::mutex mutex;
        std::vector<muid_t> muids;
    } removed;
    factory->addListener(&removed);
    struct Destroyed : MIDICIPropertyExchangeData::Listener {
        void dataDestroyed(MIDICIPropertyExchangeData&) override { count.fetch_add(1); }
        std::atomic<int> count{0};
    } destroyed;  // every record's data tell this when the record is deleted
    factory->addDataListener(&destroyed);

    // Distinct identities (no take-over); MUID 0x100 is heard again in between,
    // so it is not among the least recently heard.
    auto discoveryFrom = [](muid_t muid) {
        return Sr::ciMessage(0x70, 0x01, muid, BroadcastMUID, identityBody(static_cast<uint8_t>(muid & 0x7F)));
    };
    for (muid_t m = 0x100; m < 0x100 + 50; ++m) {
        ASSERT_TRUE(remote.send(discoveryFrom(m)));
        clock.advance(1);
    }
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x7D, 0x01, 0x100, device->getMUID(), {})));  // any message refreshes
    log.clear();
    for (muid_t m = 0x200; m < 0x200 + 1000; ++m)
        ASSERT_TRUE(remote.send(discoveryFrom(m)));

    EXPECT_EQ(factory->getRemoteCount(), 50);
    EXPECT_EQ(factory->getEvictedRemoteCount(), 1000);
    EXPECT_TRUE(factory->hasRemote(0x200 + 999));
    EXPECT_FALSE(factory->hasRemote(0x200 + 949));
    EXPECT_FALSE(factory->hasRemote(0x100));
    clock.advance(MIDI2Factory::ChangeNotificationDelayMs);  // the change notification announces them
    ASSERT_EQ(removed.count(), 1000u);
    EXPECT_EQ(destroyed.count.load(), 1000) << "and deletes them: the memory stays flat";
    {
        std::lock_guard<std::mutex> guard(removed.mutex);
        EXPECT_EQ(removed.muids[0], 0x101u) << "least recently heard first";
        EXPECT_EQ(removed.muids[48], 0x131u);
        EXPECT_EQ(removed.muids[49], 0x100u) << "heard again after the others";
        EXPECT_EQ(removed.muids[50], 0x200u);
    }
    const std::string full = "MIDI 2.0: the table of remote devices is full (50 records)";
    const std::string text = log.text();
    ASSERT_NE(text.find("1: " + full), std::string::npos) << text;
    EXPECT_EQ(text.find(full, text.find(full) + 1), std::string::npos) << "once per burst";

    // A second burst after a quiet second is logged again.
    clock.advance(1000);
    log.clear();
    ASSERT_TRUE(remote.send(discoveryFrom(0x900)));
    EXPECT_NE(log.text().find(full), std::string::npos);
    factory->removeListener(&removed);
    factory->removeDataListener(&destroyed);
    factory->setRemoteLimit(MIDI2Factory::DefaultRemoteLimit);
}
