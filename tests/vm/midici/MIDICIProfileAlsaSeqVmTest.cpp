// Profile Configuration on real sequencer ports (inside the test VM,
// tools/vm/run-in-vm.sh): a local MIDI 2.0 device and a separate sequencer
// client, the peer, that plays a remote MIDI-CI device from the wire format:
// it inquires the device's profiles and switches one on, and answers the
// device's own inquiry. The peer's ports are paired as counterparts by their
// names, as in MIDI2DeviceAlsaSeqVmTest.cpp; its handle is used from the test
// thread only, while the device answers on the backend's thread.
#include <gtest/gtest.h>

#include <string>

#include "MIDI2DeviceTestSupport.h"
#include "TestSeqClient.h"
#include "VmPeerRig.h"
#include "midici/MIDICIProfileHandler.h"

using namespace Pk;
using VmTest::TestSeqClient;

namespace {

constexpr int eventTimeoutMs = 10000;  // an emulated CPU, under the sanitizers
constexpr int quietMs = 400;
constexpr uint32_t peerMUID = 0x0101C305;  // groups 05 06 07 08

const Bytes P1 = {0x7E, 0x01, 0x02, 0x01, 0x01};
const Bytes P3 = {0x7E, 0x01, 0x02, 0x03, 0x01};
const Bytes P5 = {0x7E, 0x01, 0x02, 0x05, 0x01};

/** Manufacturer 0x41, family 0x0123, model 0x0645, version 1.2.3.4, Profiles, 1024 bytes receivable. */
const Bytes peerIdentity = {0x41, 0x00, 0x00, 0x23, 0x01, 0x45, 0x06, 0x01,
                            0x02, 0x03, 0x04, 0x04, 0x00, 0x08, 0x00, 0x00};

/** F0 7E <channel> 0D <type> 01 <source> <destination> <body> F7. */
Bytes profileMessage(uint8_t type, uint8_t channel, uint32_t source, uint32_t destination, const Bytes& body)
{
    return concat({{0xF0, 0x7E, channel, 0x0D, type, 0x01}, ScriptedResponder::muidBytes(source),
                   ScriptedResponder::muidBytes(destination), body, {0xF7}});
}

class MIDICIProfileAlsaSeqVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start("Kelo CI Peer", eventTimeoutMs)) << rig.error;
        device = new MIDI2Device("VM Dev", rig.deviceInput, rig.deviceOutput);
        device->setEnabled(false);
        device->setDiscoverOnOpen(false);
        device->setType(MIDI2Device::Myself);
        DiscoveryData data = device->identity().discoveryData();
        data.model = 1;
        data.version = 0x01;
        device->setDiscoveryData(data);
        device->profileHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        factory->addDevice(device);
        device->setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return device->isOpen(); }, eventTimeoutMs)) << log.text();
    }
    void TearDown() override { rig.stop(); }

    VmTest::SeqPeerRig rig;
    TestSeqClient& peer = rig.peer;
    int& peerOut = rig.peerOut;
    int& peerIn = rig.peerIn;
    MidiManager*& manager = rig.manager;
    MIDI2Factory*& factory = rig.factory;

    bool peerSends(const Bytes& message) { return peer.send(peerOut, message) == 0; }

    MIDI2Device* device = nullptr;
    LogCapture log;
};

}  // namespace

TEST_F(MIDICIProfileAlsaSeqVm, ThePeerInquiresAndSwitchesTheDevicesProfilesAndAnswersItsInquiry)
{
    const muid_t own = device->getMUID();
    MIDICIProfileList& ownList = device->identity().profiles();
    ownList.addOrUpdate(MIDICIProfileId(0x7E, 0x01, 0x02, 0x01, 0x01), 0, false);
    ownList.addOrUpdate(MIDICIProfileId(0x7E, 0x01, 0x02, 0x03, 0x01), 0x7F, true);

    ASSERT_TRUE(peerSends(concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01}, ScriptedResponder::muidBytes(peerMUID),
                                  {0x7F, 0x7F, 0x7F, 0x7F}, peerIdentity, {0xF7}})));
    ASSERT_EQ(peer.receive(eventTimeoutMs).size(), 31u) << "no Reply to Discovery\n" << log.text();

    // A port-wide inquiry: one reply for channel 1, one for the port.
    ASSERT_TRUE(peerSends(profileMessage(0x20, 0x7F, peerMUID, own, {})));
    EXPECT_EQ(peer.receive(eventTimeoutMs),
              profileMessage(0x21, 0x00, own, peerMUID, concat({{0x00, 0x00, 0x01, 0x00}, P1})))
        << log.text();
    EXPECT_EQ(peer.receive(eventTimeoutMs),
              profileMessage(0x21, 0x7F, own, peerMUID, concat({{0x01, 0x00}, P3, {0x00, 0x00}})));

    // Set Profile On for channel 1 comes back as an Enabled Report to everyone.
    ASSERT_TRUE(peerSends(profileMessage(0x22, 0x00, peerMUID, own, P1)));
    EXPECT_EQ(peer.receive(eventTimeoutMs), profileMessage(0x24, 0x00, own, 0x0FFFFFFF, P1)) << log.text();
    EXPECT_TRUE(ownList.find(MIDICIProfileId(0x7E, 0x01, 0x02, 0x01, 0x01))->isEnabled(0));

    // The device inquires the peer, which answers with one enabled profile on the port.
    device->profileHandler().inquireProfiles(peerMUID, 0x7F);
    EXPECT_EQ(peer.receive(eventTimeoutMs), profileMessage(0x20, 0x7F, own, peerMUID, {})) << log.text();
    ASSERT_TRUE(peerSends(profileMessage(0x21, 0x7F, peerMUID, own, concat({{0x01, 0x00}, P5, {0x00, 0x00}}))));
    MIDICIProfileList& remoteList = factory->findRemote(peerMUID)->profiles();
    const MIDICIProfileId p5(0x7E, 0x01, 0x02, 0x05, 0x01);
    ASSERT_TRUE(waitUntil([&] { return remoteList.contains(p5); }, eventTimeoutMs)) << log.text();
    EXPECT_TRUE(remoteList.find(p5)->isEnabled(0x7F));

    // Switching it off goes to the peer as Set Profile Off.
    EXPECT_TRUE(remoteList.find(p5)->setEnabled(0x7F, false, true));
    EXPECT_EQ(peer.receive(eventTimeoutMs), profileMessage(0x23, 0x7F, own, peerMUID, P5)) << log.text();
    const Bytes after = peer.receive(quietMs);
    EXPECT_TRUE(after.empty()) << VmTest::hex(after, 64);
}
