// A local MIDI 2.0 device on real sequencer ports (inside the test VM,
// tools/vm/run-in-vm.sh). The other side is a separate sequencer client, the
// test's peer, that plays a remote MIDI-CI device from the wire format alone:
// it reads what the device sends and answers with bytes written out by hand.
//
// The peer offers two ports, "Kelo CI Peer Out" (what it sends; the device's
// input) and "Kelo CI Peer In" (what it reads; the device's output), which the
// MIDI manager pairs as counterparts by their names. The peer's sequencer
// handle is used from the test thread only; the device answers on the
// backend's thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/core/KTime.h"
#include "TestSeqClient.h"
#include "VmPeerRig.h"
#include "tests/support/WaitUntil.h"

using namespace Pk;
using VmTest::TestSeqClient;

namespace {

// Generous: the guest runs on an emulated CPU, under the sanitizers.
constexpr int eventTimeoutMs = 10000;
// How long the peer listens to be sure that nothing more comes.
constexpr int quietMs = 400;

const char* const peerName = "Kelo CI Peer";  // its ports "Kelo CI Peer Out" and "Kelo CI Peer In"

/** The four 7-bit groups of a MUID, least significant first. */
Bytes muid7(uint32_t muid)
{
    return ScriptedResponder::muidBytes(muid);
}

std::string hexOf(const Bytes& bytes)
{
    return VmTest::hex(bytes, 64);
}

/**
 * The peer's identity in a Discovery body (offsets 14 to 29): the one-byte
 * manufacturer ID 0x41, family 0x0123 and model 0x0645 (low 7-bit byte first),
 * version 1.2.3.4 (lowest lane first), Profiles and PE, 1024 bytes receivable.
 */
const Bytes peerIdentity = {0x41, 0x00, 0x00, 0x23, 0x01, 0x45, 0x06, 0x01,
                            0x02, 0x03, 0x04, 0x0C, 0x00, 0x08, 0x00, 0x00};

/**
 * The local device's identity as it goes out: manufacturer 00 2A 1C, family 0,
 * model 1, version 1, no categories, 512 bytes receivable.
 */
const Bytes deviceIdentity = {0x00, 0x2A, 0x1C, 0x00, 0x00, 0x01, 0x00, 0x01,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};

/** F0 7E 7F 0D, type, version, source, destination, body, F7. */
Bytes ciMessage(uint8_t type, uint8_t version, uint32_t source, uint32_t destination, const Bytes& body)
{
    return concat({{0xF0, 0x7E, 0x7F, 0x0D, type, version}, muid7(source), muid7(destination), body, {0xF7}});
}

/** A MIDI 2.0 device and the MIDI manager on the real sequencer, with the peer client's two ports. */
class MIDI2DeviceAlsaSeqVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start(peerName, eventTimeoutMs)) << rig.error;
        deviceInput = rig.deviceInput;
        deviceOutput = rig.deviceOutput;
    }
    void TearDown() override { rig.stop(); }

    /**
     * A Myself device on the peer's ports with model 1 and version 1 and the
     * follow-up Discovery off, enabled (so started with a new MUID).
     */
    MIDI2Device* addDevice(bool discoverOnOpen)
    {
        auto* device = new MIDI2Device("VM Dev", deviceInput, deviceOutput);
        device->setEnabled(false);
        device->setDiscoverOnOpen(discoverOnOpen);
        device->setType(MIDI2Device::Myself);
        device->setDiscoveryFollowUp(false);
        DiscoveryData data = device->identity().discoveryData();
        data.model = 1;
        data.version = 0x01;
        device->setDiscoveryData(data);
        device->addListener(&listener);
        factory->addDevice(device);
        device->setEnabled(true);
        return device;
    }

    /** An open device that sends nothing by itself, so everything the peer reads answers the peer. */
    MIDI2Device* addQuietDevice()
    {
        MIDI2Device* device = addDevice(false);
        EXPECT_TRUE(waitUntil([&] { return device->isOpen(); }, eventTimeoutMs)) << log.text();
        return device;
    }

    bool peerSends(const Bytes& message) { return rig.peerSends(message); }

    VmTest::SeqPeerRig rig;
    TestSeqClient& peer = rig.peer;
    int& peerOut = rig.peerOut;
    int& peerIn = rig.peerIn;
    MidiManager*& manager = rig.manager;
    MIDI2Factory*& factory = rig.factory;
    MIDIAlias* deviceInput = nullptr;
    MIDIAlias* deviceOutput = nullptr;
    /** Outlives the devices, which the factory deletes in TearDown. */
    RecordingDeviceListener listener;
    LogCapture log;
};

}  // namespace

TEST_F(MIDI2DeviceAlsaSeqVm, DeviceDiscoversThePeerThatAnswersOnTheWire)
{
    const uint32_t peerMUID = 0x0101C305;  // groups 05 06 07 08
    MIDI2Device* device = addDevice(true);

    // Discovery goes out about 50 ms after both ports are open.
    const Bytes discovery = peer.receive(eventTimeoutMs);
    ASSERT_FALSE(discovery.empty()) << "no Discovery from the device\n" << log.text();
    const muid_t own = device->getMUID();
    ASSERT_NE(own, 0u);
    const Bytes expected = concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01}, muid7(own), {0x7F, 0x7F, 0x7F, 0x7F},
                                   deviceIdentity, {0xF7}});
    ASSERT_EQ(discovery.size(), 31u) << hexOf(discovery);
    EXPECT_EQ(discovery, expected) << "sent     " << hexOf(discovery) << "\nexpected " << hexOf(expected);

    // The peer's Reply to Discovery, addressed to the device.
    ASSERT_TRUE(peerSends(concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x71, 0x01}, {0x05, 0x06, 0x07, 0x08}, muid7(own),
                                  peerIdentity, {0xF7}})));
    // The listeners are told after the record is stored.
    ASSERT_TRUE(waitUntil([&] { return !listener.discoveredList().empty(); }, eventTimeoutMs)) << log.text();
    MIDI2DeviceInfo* remote = factory->findRemote(peerMUID);
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->hasReplied());
    const DiscoveryData data = remote->discoveryData();
    EXPECT_EQ(data.manufacturer, 0x410000u);
    EXPECT_EQ(data.family, 0x0123);
    EXPECT_EQ(data.model, 0x0645);
    EXPECT_EQ(data.version, 0x04030201u);
    EXPECT_EQ(data.categories, 0x0C);
    EXPECT_EQ(data.receiveSize, 1024u);
    EXPECT_EQ(remote->inputPort(), deviceInput) << "heard on the device's input";
    EXPECT_EQ(remote->outputPort(), deviceOutput) << "the counterpart of that input is the peer's other port";
    EXPECT_EQ(factory->getRemoteCount(), 1);

    const std::vector<RecordingDeviceListener::Discovered> told = listener.discoveredList();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].muid, peerMUID);
    EXPECT_TRUE(told[0].isNew);
    EXPECT_TRUE(told[0].isReply);

    const Bytes after = peer.receive(quietMs);
    EXPECT_TRUE(after.empty()) << "a Reply to Discovery was answered: " << hexOf(after);
}

TEST_F(MIDI2DeviceAlsaSeqVm, DeviceAnswersThePeersDiscoveryWithItsIdentity)
{
    const uint32_t peerMUID = 0x0080C101;  // groups 01 02 03 04
    MIDI2Device* device = addQuietDevice();
    const muid_t own = device->getMUID();

    ASSERT_TRUE(peerSends(concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01}, {0x01, 0x02, 0x03, 0x04},
                                  {0x7F, 0x7F, 0x7F, 0x7F}, peerIdentity, {0xF7}})));
    const Bytes reply = peer.receive(eventTimeoutMs);
    ASSERT_EQ(reply.size(), 31u) << "no whole Reply to Discovery: " << hexOf(reply) << "\n" << log.text();
    // Header: Universal SysEx, whole port, MIDI-CI, Reply to Discovery, version 1.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), Bytes({0xF0, 0x7E, 0x7F, 0x0D, 0x71, 0x01}));
    EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 10), muid7(own)) << "source: the device";
    EXPECT_EQ(Bytes(reply.begin() + 10, reply.begin() + 14), Bytes({0x01, 0x02, 0x03, 0x04}))
        << "destination: the peer";
    EXPECT_EQ(Bytes(reply.begin() + 14, reply.begin() + 30), deviceIdentity);
    EXPECT_EQ(reply[30], 0xF7);

    MIDI2DeviceInfo* remote = factory->findRemote(peerMUID);
    ASSERT_NE(remote, nullptr) << "the peer is listed from its Discovery";
    EXPECT_FALSE(remote->hasReplied());
    EXPECT_EQ(remote->discoveryData().manufacturer, 0x410000u);
    EXPECT_EQ(remote->discoveryData().model, 0x0645);
    const std::vector<RecordingDeviceListener::Discovered> told = listener.discoveredList();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].isNew);
    EXPECT_FALSE(told[0].isReply);

    const Bytes after = peer.receive(quietMs);
    EXPECT_TRUE(after.empty()) << "more than one answer: " << hexOf(after);
}

TEST_F(MIDI2DeviceAlsaSeqVm, DiscoveryVersionAndLengthFromThePeerDecideBetweenReplyAndNAK)
{
    MIDI2Device* device = addQuietDevice();
    const muid_t own = device->getMUID();
    const Bytes shortIdentity(peerIdentity.begin(), peerIdentity.end() - 1);
    struct {
        const char* description;
        uint32_t peerMUID;
        uint8_t version;
        Bytes body;
        bool accepted;  // answered with a Reply to Discovery and listed, or NAKed and not listed
    } cases[] = {
        {"a 1.2 Discovery of 32 bytes with its output path ID", 0x00000011, 0x02, concat({peerIdentity, {0x00}}),
         true},
        {"a 1.1 Discovery of 31 bytes", 0x00000012, 0x01, peerIdentity, true},
        {"a 1.1 Discovery cut to 30 bytes", 0x00000013, 0x01, shortIdentity, false},
        {"a 1.2 Discovery of 31 bytes, without its output path ID", 0x00000014, 0x02, peerIdentity, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        ASSERT_TRUE(peerSends(ciMessage(0x70, c.version, c.peerMUID, 0x0FFFFFFF, c.body)));
        const Bytes answer = peer.receive(eventTimeoutMs);
        if (c.accepted) {
            // Always a 1.1 reply of 31 bytes: the device's own version is 1.
            EXPECT_EQ(answer, ciMessage(0x71, 0x01, own, c.peerMUID, deviceIdentity)) << hexOf(answer);
            MIDI2DeviceInfo* remote = factory->findRemote(c.peerMUID);
            ASSERT_NE(remote, nullptr);
            EXPECT_EQ(remote->ciVersion(), c.version);
            EXPECT_EQ(remote->discoveryData().receiveSize, 1024u);
        } else {
            // A NAK is the bare 15-byte header to the sender.
            EXPECT_EQ(answer, concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x7F, 0x01}, muid7(own), muid7(c.peerMUID), {0xF7}}))
                << hexOf(answer);
            EXPECT_FALSE(factory->hasRemote(c.peerMUID)) << "a corrupt Discovery was stored";
        }
    }
    const Bytes after = peer.receive(quietMs);
    EXPECT_TRUE(after.empty()) << "more answers than Discoveries: " << hexOf(after);
}

TEST_F(MIDI2DeviceAlsaSeqVm, ABurstOf2000DiscoveriesIsAnsweredInFullOrItsLossIsReported)
{
    // The peer sends as fast as the sequencer takes its events, retrying
    // briefly when the device's input is full (as a well-behaved client
    // does), and reads the replies in between.
    addQuietDevice();
    AlsaSeqMidiFactory* seq = AlsaSeqMidiFactory::getInstance();
    EXPECT_EQ(seq->getInputPoolCells(), AlsaSeqMidiFactory::poolCells) << "the kernel's largest input pool";
    ASSERT_GE(peer.setInputPool(2000), 2000);
    const int overflowsBefore = seq->getOverflowCount();
    constexpr int burst = 2000;
    int sent = 0, refused = 0, replies = 0;
    auto readReplies = [&](int timeoutMs) {
        for (Bytes reply = peer.receive(timeoutMs); !reply.empty(); reply = peer.receive(timeoutMs))
            if (ScriptedResponder::isCIType(reply, 0x71))
                ++replies;
    };
    for (int i = 0; i < burst; ++i) {
        Bytes body = peerIdentity;
        body[5] = static_cast<uint8_t>(i & 0x7F);  // model: distinct identities, no MUID change taken
        body[6] = static_cast<uint8_t>((i >> 7) & 0x7F);
        const Bytes discovery = ciMessage(0x70, 0x01, 0x00300000 + static_cast<uint32_t>(i), BroadcastMUID, body);
        int result = peer.send(peerOut, discovery);
        for (int attempt = 0; result == -EAGAIN && attempt < 1000; ++attempt) {
            ++refused;
            readReplies(0);
            Kelo::sleepMs(1);
            result = peer.send(peerOut, discovery);
        }
        if (result == 0)
            ++sent;
        readReplies(0);
    }
    readReplies(2000);  // until the device has been quiet for two seconds
    const int overflows = seq->getOverflowCount() - overflowsBefore;
    std::printf("burst of %d Discoveries: %d taken by the sequencer (%d refusals retried), %d answered, "
                "%d input overflows\n",
                burst, sent, refused, replies, overflows);
    EXPECT_EQ(sent, burst);
    if (replies == sent) {
        EXPECT_EQ(factory->getRemoteCount(), burst);
    } else {
        // Whatever was lost is reported: the overflow was counted and logged with its count.
        EXPECT_GT(overflows, 0) << replies << " of " << sent << " answered and no overflow counted";
        EXPECT_TRUE(waitUntil([&] { return log.text().find("MIDI SEQ: input overflow on \"") != std::string::npos; },
                              eventTimeoutMs))
            << log.text().substr(0, 2000);
    }
}

namespace {

/**
 * Holds the MIDI delivery thread in its first message until released, as a busy
 * program would; registered with the manager for its lifetime. The hold has a
 * limit, and leaving the scope (also after a failed assertion) releases it and
 * takes the listener out, so a broken test fails instead of hanging the run.
 */
class StallingListener : public MIDIMessageListener {
public:
    explicit StallingListener(MidiManager* manager) : manager(manager) { manager->addIncomingListener(this); }
    ~StallingListener() override
    {
        release();
        manager->removeIncomingListener(this);  // returns once the delivery thread has left the call
    }
    void processMessage(MIDIAlias*, const MidiPacket&, int&) override
    {
        stalled.add();
        gate.waitOpen(holdLimitMs);
    }
    int getPriority() const override { return 10; }
    /** True once the delivery thread is held (within timeoutMs). */
    bool waitUntilStalled(int timeoutMs) { return stalled.waitFor(1, timeoutMs); }
    void release() { gate.open(); }

private:
    static constexpr int holdLimitMs = 6 * eventTimeoutMs;
    MidiManager* manager;
    EventCount stalled;
    Gate gate;
};

}  // namespace

TEST_F(MIDI2DeviceAlsaSeqVm, AnInputOverflowWhileTheProgramIsBusyIsCountedAndLoggedOncePerBurst)
{
    // A peer that does not retry sends a burst while the program's MIDI thread
    // is held: the client's input pool runs full, the kernel discards what was
    // queued, and the program says so once, with the count, naming the port.
    addQuietDevice();
    AlsaSeqMidiFactory* seq = AlsaSeqMidiFactory::getInstance();
    ASSERT_GE(peer.setInputPool(2000), 2000);
    StallingListener stall(manager);
    const int overflowsBefore = seq->getOverflowCount();
    ASSERT_TRUE(peerSends(ciMessage(0x70, 0x01, 0x00400000, BroadcastMUID, peerIdentity)));
    ASSERT_TRUE(stall.waitUntilStalled(eventTimeoutMs));

    constexpr int burst = 2000;
    int taken = 0, refused = 0;
    for (int i = 1; i <= burst; ++i) {
        Bytes body = peerIdentity;
        body[5] = static_cast<uint8_t>(i & 0x7F);
        body[6] = static_cast<uint8_t>((i >> 7) & 0x7F);
        const int result = peer.send(peerOut, ciMessage(0x70, 0x01, 0x00400000 + static_cast<uint32_t>(i),
                                                        BroadcastMUID, body));
        (result == 0 ? taken : refused) += 1;
    }
    log.clear();
    stall.release();
    const std::string line = "MIDI SEQ: input overflow on \"Kelo CI Peer Out\": the sequencer discarded queued "
                             "incoming MIDI ";
    ASSERT_TRUE(waitUntil([&] { return log.text().find(line) != std::string::npos; }, eventTimeoutMs))
        << taken << " taken, " << refused << " refused\n" << log.text().substr(0, 2000);
    const int overflows = seq->getOverflowCount() - overflowsBefore;
    std::printf("held MIDI thread, burst of %d: %d taken, %d refused by the full pool, %d overflows reported\n",
                burst, taken, refused, overflows);
    EXPECT_GT(refused, 0) << "the pool never ran full";
    EXPECT_GE(overflows, 1);
    const std::string text = log.text();
    const size_t at = text.find(line);
    EXPECT_NE(text.find(std::to_string(overflows) + " time(s) in this burst", at), std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "one line per port and burst";
}
