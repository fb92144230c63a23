// Translation on a running device, over internal port pairs: which direction
// each device type translates, that translated messages go no further, and
// that the factory's UMP switch and the device's own switches decide.
//
// Pairs: what is sent to the output of "AtoB" arrives at its input, and so for
// "BtoA". Every device below listens on "BtoA" and sends to "AtoB".
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "MIDI2DeviceTestSupport.h"
#include "midi/MIDIDeviceRequester.h"

namespace {

/** Records what arrives at one input alias, at a chosen listener priority. */
class PortRecorder : public Pk::MIDIMessageListener {
public:
    PortRecorder(Pk::MIDIAlias* listenOn, int priority) : input(listenOn), order(priority)
    {
        Pk::MidiManager::getInstance()->addRequester(input, &requester);
        Pk::MidiManager::getInstance()->addIncomingListener(this);
    }
    ~PortRecorder() override
    {
        Pk::MidiManager::getInstance()->removeIncomingListener(this);
        Pk::MidiManager::getInstance()->removeRequester(input, &requester);
    }
    int getPriority() const override { return order; }
    void processMessage(Pk::MIDIAlias* port, const Pk::MidiPacket& packet, int&) override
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
    Pk::MIDIAlias* input;
    int order;
    Pk::MIDIDeviceRequester requester;
    std::mutex mutex;
    std::vector<Bytes> messages;
};

// Note On, channel 2, note 60, velocity 127, and its packet SysEx:
// word 0 = 40 91 3C 00, word 1 = FF FF 00 00.
const Bytes NoteOn = {0x91, 0x3C, 0x7F};
const Bytes NoteOnPacket = {0xF0, 0x7D, 0x14, 0x40, 0x11, 0x3C, 0x00, 0x0C, 0x7F, 0x7F, 0x00, 0x00, 0xF7};

class DeviceTranslationTest : public MIDI2DeviceFixture {
protected:
    Pk::MIDI2Device* addTranslatingDevice(int type)
    {
        auto* device = new Pk::MIDI2Device("Translator", alias("BtoA", Pk::MIDIAlias::Input),
                                           alias("AtoB", Pk::MIDIAlias::Output));
        device->setDiscoverOnOpen(false);
        factory->addDevice(device);
        device->setEnabled(false);
        device->setType(type);
        device->setTranslationForced(true);
        device->setEnabled(true);
        EXPECT_TRUE(waitUntil([&] { return device->isOpen(); }));
        factory->setUMPEnabled(true);
        return device;
    }
    void sendTo(const char* pair, int direction, const Bytes& message)
    {
        ASSERT_NE(manager->sendToAlias(alias(pair, direction),
                                       Pk::MidiPacket(message.data(), static_cast<int32_t>(message.size()))),
                  0);
    }
    void startRecorders()
    {
        // What the device sends to its output, and what reaches its input after it.
        atOutput = std::make_unique<PortRecorder>(alias("AtoB", Pk::MIDIAlias::Input), 60);
        afterDevice = std::make_unique<PortRecorder>(alias("BtoA", Pk::MIDIAlias::Input), 60);
        // The test plays the client that feeds the device's input.
        feeder = alias("BtoA", Pk::MIDIAlias::Output);
        manager->addRequester(feeder, &feederRequest);
        ASSERT_TRUE(waitUntil([&] { return manager->getPortState(feeder) >= Pk::MidiManager::StateOpenRequested; }));
    }
    void TearDown() override
    {
        if (feeder)
            manager->removeRequester(feeder, &feederRequest);
        atOutput.reset();
        afterDevice.reset();
        MIDI2DeviceFixture::TearDown();
    }

    std::unique_ptr<PortRecorder> atOutput, afterDevice;
    Pk::MIDIAlias* feeder = nullptr;
    Pk::MIDIDeviceRequester feederRequest;
};

}  // namespace

TEST_F(DeviceTranslationTest, ProxyTurnsItsInputIntoPacketsAndPacketsForItIntoInput)
{
    Pk::MIDI2Device* proxy = addTranslatingDevice(Pk::MIDI2Device::Proxy);
    startRecorders();

    // MIDI 1.0 arriving at the Proxy's input leaves through its output as a packet.
    sendTo("BtoA", Pk::MIDIAlias::Output, NoteOn);
    ASSERT_TRUE(waitUntil([&] { return !atOutput->received().empty(); }));
    EXPECT_EQ(atOutput->received(), std::vector<Bytes>{NoteOnPacket});
    EXPECT_TRUE(afterDevice->received().empty()) << "the translated note went on";

    // A packet sent to the Proxy's output comes back on its input as MIDI 1.0,
    // and is not sent out.
    sendTo("AtoB", Pk::MIDIAlias::Output, NoteOnPacket);
    ASSERT_TRUE(waitUntil([&] { return !afterDevice->received().empty(); }));
    EXPECT_EQ(afterDevice->received(), std::vector<Bytes>{NoteOn});
    EXPECT_EQ(atOutput->received().size(), 1u) << "the packet went out, or the note looped";
    EXPECT_TRUE(proxy->isOpen());
}

TEST_F(DeviceTranslationTest, MyselfTurnsWhatItsOutputIsSentIntoPackets)
{
    addTranslatingDevice(Pk::MIDI2Device::Myself);
    startRecorders();

    sendTo("AtoB", Pk::MIDIAlias::Output, NoteOn);
    ASSERT_TRUE(waitUntil([&] { return !atOutput->received().empty(); }));
    EXPECT_EQ(atOutput->received(), std::vector<Bytes>{NoteOnPacket});

    sendTo("BtoA", Pk::MIDIAlias::Output, NoteOnPacket);
    ASSERT_TRUE(waitUntil([&] { return !afterDevice->received().empty(); }));
    EXPECT_EQ(afterDevice->received(), std::vector<Bytes>{NoteOn}) << "the packet itself went on";
    EXPECT_EQ(atOutput->received().size(), 1u);
}

TEST_F(DeviceTranslationTest, SwitchesDecideWhetherTranslationRuns)
{
    Pk::MIDI2Device* proxy = addTranslatingDevice(Pk::MIDI2Device::Proxy);
    startRecorders();
    struct Case {
        const char* what;
        bool ump, forced, available;
    } cases[] = {
        {"UMP switch off", false, true, false},
        {"neither forced nor negotiated", true, false, true},
    };
    for (const Case& c : cases) {
        factory->setUMPEnabled(c.ump);
        proxy->setTranslationForced(c.forced);
        proxy->setTranslationAvailable(c.available);
        EXPECT_FALSE(proxy->isTranslationActive()) << c.what;
    }
    // Untranslated, the note reaches later listeners unchanged and nothing is sent.
    sendTo("BtoA", Pk::MIDIAlias::Output, NoteOn);
    ASSERT_TRUE(waitUntil([&] { return !afterDevice->received().empty(); }));
    EXPECT_EQ(afterDevice->received(), std::vector<Bytes>{NoteOn});
    EXPECT_TRUE(atOutput->received().empty());

    factory->setUMPEnabled(true);
    proxy->setTranslationForced(true);
    EXPECT_TRUE(proxy->isTranslationActive());
    // A stopped device has detached its translator.
    proxy->stop();
    EXPECT_EQ(proxy->translator().getListener(), nullptr);
}

TEST_F(DeviceTranslationTest, ProxyPassesItsOwnMIDI1WhenTheInputWasBusy)
{
    // While the Proxy's input is still delivering a message (here: a listener
    // ahead of the Proxy sends a packet to the Proxy's output from inside that
    // delivery), the note the Proxy feeds into its input is queued and comes
    // back after the Proxy's own output call has ended. It must still arrive
    // as a received note, not go round again as a packet.
    addTranslatingDevice(Pk::MIDI2Device::Proxy);
    startRecorders();
    struct SendsOnTrigger : Pk::MIDIMessageListener {
        Pk::MidiManager* manager;
        Pk::MIDIAlias* input;
        Pk::MIDIAlias* proxyOutput;
        int getPriority() const override { return 10; }
        void processMessage(Pk::MIDIAlias* port, const Pk::MidiPacket& packet, int&) override
        {
            if (port && port->isSamePort(input) && packet.length == 3 && packet.data[0] == 0xF0)
                manager->sendToAlias(proxyOutput, Pk::MidiPacket(NoteOnPacket.data(), int32_t(NoteOnPacket.size())));
        }
    } trigger;
    trigger.manager = manager;
    trigger.input = alias("BtoA", Pk::MIDIAlias::Input);
    trigger.proxyOutput = alias("AtoB", Pk::MIDIAlias::Output);
    manager->addIncomingListener(&trigger);

    sendTo("BtoA", Pk::MIDIAlias::Output, {0xF0, 0x01, 0xF7});
    ASSERT_TRUE(waitUntil([&] { return afterDevice->received().size() == 2; }));
    manager->removeIncomingListener(&trigger);
    EXPECT_EQ(afterDevice->received(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, NoteOn}));
    EXPECT_TRUE(atOutput->received().empty()) << "the note went round again as a packet";
}

TEST_F(DeviceTranslationTest, AllPortsDeviceAnswersOnThePortTheMessageUsed)
{
    Pk::MIDI2Device* device = addTranslatingDevice(Pk::MIDI2Device::Myself);
    device->setAllMIDIPorts(true);
    ASSERT_TRUE(waitUntil([&] { return device->isOpen(); }));
    startRecorders();

    // Sent to any output: the packet goes to that output.
    sendTo("AtoB", Pk::MIDIAlias::Output, NoteOn);
    ASSERT_TRUE(waitUntil([&] { return !atOutput->received().empty(); }));
    EXPECT_EQ(atOutput->received(), std::vector<Bytes>{NoteOnPacket});

    // Received on any input: the note is delivered on that input.
    sendTo("BtoA", Pk::MIDIAlias::Output, NoteOnPacket);
    ASSERT_TRUE(waitUntil([&] { return !afterDevice->received().empty(); }));
    EXPECT_EQ(afterDevice->received(), std::vector<Bytes>{NoteOn});
    EXPECT_EQ(atOutput->received().size(), 1u);
}
