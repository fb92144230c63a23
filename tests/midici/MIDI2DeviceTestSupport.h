// A fixture for the tests of local MIDI 2.0 devices on real MIDI ports: a fresh
// MIDI manager with internal port pairs "AtoB" and "BtoA" (what is sent to the
// output of a pair arrives at its input), a started device factory, devices of
// type Myself, and a listener that records what the devices report.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "MIDICITestSupport.h"
#include "ScriptedResponder.h"
#include "foundation/core/KTime.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/internal/MidiInternalPortFactory.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "tests/support/WaitUntil.h"

/** Records the device notifications it gets. */
class RecordingDeviceListener : public Pk::MIDI2Device::Listener {
public:
    struct Discovered {
        Pk::muid_t muid;
        bool isNew;
        bool isReply;
    };
    void remoteDeviceDiscovered(Pk::MIDI2Device*, Pk::MIDI2DeviceInfo* remote, bool isNew, bool isReply) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        discovered.push_back({remote->muid(), isNew, isReply});
    }
    void nakReceived(Pk::MIDI2Device*, Pk::muid_t source) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        naks.push_back(source);
    }
    void muidInvalidated(Pk::MIDI2Device*, Pk::muid_t muid, bool wasOwn) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        invalidated.push_back({muid, wasOwn});
    }
    void deviceChanged(Pk::MIDI2Device*) override { changes.fetch_add(1); }

    std::vector<Discovered> discoveredList()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return discovered;
    }
    std::vector<std::pair<Pk::muid_t, bool>> invalidatedList()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return invalidated;
    }
    std::atomic<int> changes{0};

private:
    std::mutex mutex;
    std::vector<Discovered> discovered;
    std::vector<Pk::muid_t> naks;
    std::vector<std::pair<Pk::muid_t, bool>> invalidated;
};

/** Discovery body bytes 14 to 29: manufacturer 00 2A 1C, the given model, version 1, receive size 512. */
inline Bytes identityBody(uint8_t model, uint8_t categories = 0x00, uint32_t receiveSize = 512)
{
    return {0x00, 0x2A, 0x1C, 0x01, 0x00, model, 0x00, 0x01, 0x00, 0x00, 0x00, categories,
            static_cast<uint8_t>(receiveSize & 0x7F), static_cast<uint8_t>((receiveSize >> 7) & 0x7F),
            static_cast<uint8_t>((receiveSize >> 14) & 0x7F), static_cast<uint8_t>((receiveSize >> 21) & 0x7F)};
}

class MIDI2DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        Pk::MidiInternalPortFactory::getInstance()->addPortPair("AtoB");
        Pk::MidiInternalPortFactory::getInstance()->addPortPair("BtoA");
        manager = Pk::MidiManager::getInstance();
        aliases = Pk::MIDIAliasManager::getInstance();
        manager->setStopped(false, false);
        factory = Pk::MIDI2Factory::getInstance();
        factory->startAll();
    }
    void TearDown() override
    {
        responder.reset();
        delete Pk::MIDI2Factory::getInstance();
        delete Pk::MidiManager::getInstance();
        Pk::MidiInternalPortFactory::getInstance()->removePorts("AtoB");
        Pk::MidiInternalPortFactory::getInstance()->removePorts("BtoA");
        Pk::MidiInternalPortFactory::getInstance()->removePorts("Loop");
        delete Pk::MIDIAliasManager::getInstance();
        Kelo::setTraceSink(nullptr);
    }

    Pk::MIDIAlias* alias(const char* name, int direction) { return aliases->find(name, direction, false); }

    /**
     * A Myself device called name on the input and output port pairs given,
     * with the follow-up Discovery off; started when the factory runs.
     */
    /** receiveSize 0 keeps the device's default. */
    Pk::MIDI2Device* addDevice(const char* name, const char* inputPair, const char* outputPair, uint8_t model = 1,
                               uint32_t receiveSize = 0)
    {
        auto* device = new Pk::MIDI2Device(name, alias(inputPair, Pk::MIDIAlias::Input),
                                           alias(outputPair, Pk::MIDIAlias::Output));
        device->setEnabled(false);
        device->setType(Pk::MIDI2Device::Myself);
        device->setDiscoveryFollowUp(false);
        Pk::DiscoveryData data = device->identity().discoveryData();
        data.model = model;
        data.version = 0x01;
        if (receiveSize != 0)
            data.receiveSize = receiveSize;
        device->setDiscoveryData(data);
        factory->addDevice(device);
        device->setEnabled(true);
        return device;
    }

    /** A scripted remote device that hears what is sent to "AtoB" and answers through "BtoA". */
    ScriptedResponder& addResponder(uint32_t muid = TestMUID::Remote, uint8_t model = 9)
    {
        responder = std::make_unique<ScriptedResponder>(alias("AtoB", Pk::MIDIAlias::Input),
                                                        alias("BtoA", Pk::MIDIAlias::Output), muid,
                                                        identityBody(model));
        return *responder;
    }

    /**
     * A device that sends no Discovery by itself, open. Nothing but the test
     * thread then sends on the ports, so every message a test sends is handled,
     * and answered, before send() returns. (An internal input that is busy on
     * another thread queues what arrives meanwhile for that thread.)
     */
    Pk::MIDI2Device* addQuietDevice(const char* name, const char* inputPair, const char* outputPair)
    {
        auto* device = new Pk::MIDI2Device(name, alias(inputPair, Pk::MIDIAlias::Input),
                                           alias(outputPair, Pk::MIDIAlias::Output));
        device->setDiscoverOnOpen(false);
        factory->addDevice(device);
        device->setEnabled(false);
        device->setType(Pk::MIDI2Device::Myself);
        device->setDiscoveryFollowUp(false);
        Pk::DiscoveryData data = device->identity().discoveryData();
        data.model = 1;
        data.version = 0x01;
        device->setDiscoveryData(data);
        device->setEnabled(true);
        EXPECT_TRUE(waitUntil([&] { return device->isOpen(); }));
        return device;
    }

    Pk::MidiManager* manager = nullptr;
    Pk::MIDIAliasManager* aliases = nullptr;
    Pk::MIDI2Factory* factory = nullptr;
    std::unique_ptr<ScriptedResponder> responder;
    /** Listeners for the tests; they outlive the devices, which the factory deletes in TearDown. */
    RecordingDeviceListener listenerA, listenerB;
    LogCapture log;
};
