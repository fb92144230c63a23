// A Proxy device translating between MIDI 1.0 and packet SysEx on real
// sequencer ports (inside the test VM, tools/vm/run-in-vm.sh). The peer client
// stands for the MIDI 1.0 instrument behind the Proxy: it plays notes into the
// Proxy's input and reads what the Proxy's output sends. The packets are
// written out by hand from the packet SysEx layout: F0 7D, per 32-bit word a
// byte of high bits (the first also holding the word count less one) and the
// word's four bytes cut to 7 bits, F7.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "MIDI2DeviceTestSupport.h"
#include "TestSeqClient.h"
#include "VmPeerRig.h"
#include "midi/MIDIDeviceRequester.h"

using namespace Pk;

namespace {

constexpr int eventTimeoutMs = 10000;
constexpr int quietMs = 400;

// Note On, channel 1, note 60, velocity 127: 40 90 3C 00 / FF FF 00 00.
const Bytes noteOn = {0x90, 0x3C, 0x7F};
const Bytes noteOnPacket = {0xF0, 0x7D, 0x14, 0x40, 0x10, 0x3C, 0x00, 0x0C, 0x7F, 0x7F, 0x00, 0x00, 0xF7};
// Note Off, channel 1, note 60, velocity 64: 40 80 3C 00 / 80 00 00 00.
const Bytes noteOff = {0x80, 0x3C, 0x40};
const Bytes noteOffPacket = {0xF0, 0x7D, 0x14, 0x40, 0x00, 0x3C, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0xF7};

/** What the MIDI manager delivers on one input after the devices have had it. */
class InputRecorder : public MIDIMessageListener {
public:
    explicit InputRecorder(MIDIAlias* alias) : input(alias) { MidiManager::getInstance()->addIncomingListener(this); }
    ~InputRecorder() override { MidiManager::getInstance()->removeIncomingListener(this); }
    int getPriority() const override { return 60; }
    void processMessage(MIDIAlias* port, const MidiPacket& packet, int&) override
    {
        if (!port || !(port == input || port->isSamePort(input)))
            return;
        std::lock_guard<std::mutex> guard(mutex);
        messages.emplace_back(packet.data, packet.data + packet.length);
    }
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }

private:
    MIDIAlias* input;
    std::mutex mutex;
    std::vector<Bytes> messages;
};

class MIDI2TranslationAlsaSeqVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start("Kelo UMP Peer", eventTimeoutMs)) << rig.error;
        proxy = new MIDI2Device("VM Proxy", rig.deviceInput, rig.deviceOutput);
        proxy->setEnabled(false);
        proxy->setDiscoverOnOpen(false);
        proxy->setType(MIDI2Device::Proxy);
        proxy->setTranslationForced(true);
        rig.factory->setUMPEnabled(true);
        rig.factory->addDevice(proxy);
        recorder = std::make_unique<InputRecorder>(rig.deviceInput);
        proxy->setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return proxy->isOpen(); }, eventTimeoutMs)) << log.text();
        ASSERT_TRUE(proxy->isTranslationActive());
    }
    void TearDown() override
    {
        recorder.reset();
        rig.stop();
    }

    VmTest::SeqPeerRig rig;
    MIDI2Device* proxy = nullptr;  // owned by the factory
    std::unique_ptr<InputRecorder> recorder;
    LogCapture log;
};

}  // namespace

TEST_F(MIDI2TranslationAlsaSeqVm, NotesPlayedIntoTheProxyLeaveItsOutputAsPackets)
{
    ASSERT_TRUE(rig.peerSends(noteOn));
    ASSERT_TRUE(rig.peerSends(noteOff));
    const Bytes first = rig.peer.receive(eventTimeoutMs);
    EXPECT_EQ(first, noteOnPacket) << VmTest::hex(first, 64) << "\n" << log.text();
    const Bytes second = rig.peer.receive(eventTimeoutMs);
    EXPECT_EQ(second, noteOffPacket) << VmTest::hex(second, 64);
    // Translated notes go no further inside the program.
    EXPECT_TRUE(rig.peer.receive(quietMs).empty());
    EXPECT_TRUE(recorder->received().empty()) << "a translated note reached a later listener";
}

TEST_F(MIDI2TranslationAlsaSeqVm, PacketsSentToTheProxyArriveOnItsInputAsMIDI1)
{
    ASSERT_NE(rig.manager->sendToAlias(rig.deviceOutput, MidiPacket(noteOnPacket.data(),
                                                                    static_cast<int32_t>(noteOnPacket.size()))),
              0);
    ASSERT_TRUE(waitUntil([&] { return !recorder->received().empty(); }, eventTimeoutMs)) << log.text();
    EXPECT_EQ(recorder->received(), std::vector<Bytes>{noteOn});
    const Bytes sent = rig.peer.receive(quietMs);
    EXPECT_TRUE(sent.empty()) << "the packet itself went out: " << VmTest::hex(sent, 64);
}
