// Property Exchange on real sequencer ports (inside the test VM,
// tools/vm/run-in-vm.sh): a multi-chunk Get both ways between a local device
// and a peer client that speaks the Property Exchange layout written out by
// hand. The peer's ports are "Kelo PE Peer Out" (the device's input) and
// "Kelo PE Peer In" (the device's output); the pacing runs on the real clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "MIDI2DeviceTestSupport.h"
#include "PropertyExchangeWire.h"
#include "TestSeqClient.h"
#include "VmPeerRig.h"
#include "midici/MIDICIPropertyExchangeHandler.h"

using namespace Pk;
using VmTest::TestSeqClient;
using namespace PEWire;

namespace {

constexpr int eventTimeoutMs = 10000;
constexpr uint32_t peerMUID = 0x0101C305;  // groups 05 06 07 08

class PropertyExchangeAlsaSeqVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start("Kelo PE Peer", eventTimeoutMs)) << rig.error;
        device = new MIDI2Device("VM PE", rig.deviceInput, rig.deviceOutput);
        device->setEnabled(false);
        device->setDiscoverOnOpen(false);
        device->setType(MIDI2Device::Myself);
        device->setDiscoveryFollowUp(false);
        device->setIsInitiator(true);
        DiscoveryData data = device->identity().discoveryData();
        data.model = 1;
        data.version = 1;
        device->setDiscoveryData(data);  // receive size 512
        device->propertyExchangeHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        device->propertyExchangeHandler().addRequestListener(&ends);
        factory->addDevice(device);
        device->setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return device->isOpen(); }, eventTimeoutMs));
        own = device->getMUID();
        // The peer announces itself: Property Exchange, 1024 bytes receivable.
        const Bytes identity = {0x41, 0x00, 0x00, 0x23, 0x01, 0x45, 0x06, 0x01,
                                0x02, 0x03, 0x04, 0x08, 0x00, 0x08, 0x00, 0x00};
        ASSERT_EQ(0, peer.send(peerOut, ScriptedResponder::ciMessage(0x70, 0x01, peerMUID, 0x0FFFFFFF, identity)));
        ASSERT_EQ(31u, peer.receive(eventTimeoutMs).size()) << "Reply to Discovery";
    }
    void TearDown() override
    {
        if (device)
            device->propertyExchangeHandler().removeRequestListener(&ends);
        rig.stop();
    }

    VmTest::SeqPeerRig rig;
    TestSeqClient& peer = rig.peer;
    int& peerOut = rig.peerOut;
    MIDI2Factory*& factory = rig.factory;
    MIDI2Device* device = nullptr;
    muid_t own = 0;
    RequestEnds ends;
    LogCapture log;
};

}  // namespace

TEST_F(PropertyExchangeAlsaSeqVm, DeviceGetsAMultiChunkReplyFromThePeer)
{
    ASSERT_NE(nullptr, device->propertyExchangeHandler().getPropertyByMUID(peerMUID, "X-Text"));
    std::string header, payload;
    int count = 0, number = 0;
    const Bytes inquiry = peer.receive(eventTimeoutMs);
    ASSERT_TRUE(readChunk(inquiry, 0x34, header, count, number, payload)) << log.text();
    EXPECT_EQ(R"({"resource":"X-Text"})", header);
    const uint8_t requestID = inquiry[14];
    // The reply in chunks that fit the device's 512 bytes: 24 bytes of framing,
    // and the first chunk also carries the 14-byte header.
    const std::string body = "\"" + letters() + "\"";
    const size_t room = 512 - 24 - 14;
    const int chunks = static_cast<int>((body.size() + room - 1) / room);
    for (int n = 1; n <= chunks; ++n)
        ASSERT_EQ(0, peer.send(peerOut, peChunk(0x35, peerMUID, own, requestID, n == 1 ? R"({"status":200})" : "",
                                                chunks, n, body.substr((n - 1) * room, room))));
    ASSERT_TRUE(waitUntil([&] { return ends.ok.load() + ends.errors.load() > 0; }, eventTimeoutMs)) << log.text();
    EXPECT_EQ(1, ends.ok.load());
    EXPECT_STREQ(body.c_str(),
                 factory->findRemote(peerMUID)->properties().resource("X-Text").toText(Kelo::KVar::Compact).c_str());
}

TEST_F(PropertyExchangeAlsaSeqVm, PeerGetsAMultiChunkReplyFromTheDevice)
{
    const std::string text = letters();
    device->identity().properties().setResource("X-Text", Kelo::KVar(Kelo::KString(text.c_str())));
    ASSERT_EQ(0, peer.send(peerOut, peChunk(0x34, peerMUID, own, 9, R"({"resource":"X-Text"})", 1, 1, "")));
    std::string body;
    int expected = 0;
    for (int n = 1; expected == 0 || n <= expected; ++n) {
        const Bytes m = peer.receive(eventTimeoutMs);
        std::string header, payload;
        int count = 0, number = 0;
        ASSERT_TRUE(readChunk(m, 0x35, header, count, number, payload)) << "chunk " << n << " " << log.text();
        EXPECT_LE(m.size(), 1024u) << "fits the peer's receive size";
        EXPECT_EQ(n, number);
        EXPECT_EQ(9, m[14]);
        if (n == 1)
            expected = count;
        body += payload;
    }
    EXPECT_EQ(4, expected);
    EXPECT_EQ("\"" + text + "\"", body);
}

// A peer that sends its reply chunks back to back: a 256 KiB reply arrives
// whole, or, if the kernel had to drop events, the request ends with an error
// (never a shorter body taken as the reply). The time taken is printed against
// the pacing limit of a sender that sends one chunk per 10 ms.
TEST_F(PropertyExchangeAlsaSeqVm, A256KiBReplySentAtFullSpeedArrivesWholeOrEndsWithAnError)
{
    ASSERT_NE(nullptr, device->propertyExchangeHandler().getPropertyByMUID(peerMUID, "X-Big"));
    std::string header, payload;
    int count = 0, number = 0;
    const Bytes inquiry = peer.receive(eventTimeoutMs);
    ASSERT_TRUE(readChunk(inquiry, 0x34, header, count, number, payload)) << log.text();
    const uint8_t requestID = inquiry[14];

    const std::string body = "\"" + lettersOfSize(256 * 1024) + "\"";
    const size_t room = 512 - 24 - 14;  // the device receives 512 bytes; the first chunk has a 14-byte header
    const int chunks = static_cast<int>((body.size() + room - 1) / room);
    int full = 0;  // sends the kernel refused at once because the device's input was full
    const uint32_t start = Kelo::nowMs();
    for (int n = 1; n <= chunks; ++n) {
        const Bytes chunk = peChunk(0x35, peerMUID, own, requestID, n == 1 ? R"({"status":200})" : "", chunks, n,
                                    body.substr((n - 1) * room, room));
        int result;
        const uint32_t sendStart = Kelo::nowMs();
        while ((result = peer.send(peerOut, chunk)) == -EAGAIN && Kelo::msSince(sendStart) < eventTimeoutMs) {
            ++full;
            Kelo::sleepMs(1);
        }
        ASSERT_EQ(0, result) << "chunk " << n;
    }
    ASSERT_TRUE(waitUntil([&] { return ends.ok.load() + ends.errors.load() > 0; }, 6 * eventTimeoutMs))
        << log.text();
    const int32_t tookMs = Kelo::msSince(start);
    const int pacedMs = (chunks - 1) * 10;
    std::printf("256 KiB reply in %d chunks: %d ms at full speed (%d sends found the input full); paced at one "
                "chunk per 10 ms it takes %d ms\n",
                chunks, static_cast<int>(tookMs), full, pacedMs);
    RecordProperty("fullSpeedMs", static_cast<int>(tookMs));
    RecordProperty("pacedMs", pacedMs);
    EXPECT_EQ(1, ends.ok.load() + ends.errors.load()) << "the request ends exactly once";
    if (ends.ok.load() == 1) {
        MIDI2DeviceInfo* remote = factory->findRemote(peerMUID);
        ASSERT_NE(nullptr, remote);
        EXPECT_TRUE(body == remote->properties().resource("X-Big").toText(Kelo::KVar::Compact).c_str())
            << "the reply arrived changed";
    } else {
        EXPECT_NE(std::string::npos, log.text().find("overflow")) << "a loss that no line reports\n" << log.text();
    }
}
