// Closing while a flood of Discoveries arrives: the steps the views and the
// master take on the way down (listener removals, stopping the device, which
// sends Invalidate MUID) must not wait for the flood to pause. A removal that
// waited for every walk of a list (rather than for calls of the removed
// listener) starved here and gave up only after its time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/core/KTime.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIWire.h"
#include "support/StartedDeviceRig.h"
#include "support/WaitUntil.h"

using namespace Pk;
using Bytes = std::vector<uint8_t>;

namespace {

/** A 31-byte Discovery from source to the broadcast MUID, written from the message layout. */
Bytes discoveryFrom(muid_t source)
{
    Bytes message = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01};
    for (int shift = 0; shift < 28; shift += 7)
        message.push_back(static_cast<uint8_t>((source >> shift) & 0x7F));
    for (int i = 0; i < 4; ++i)
        message.push_back(0x7F);
    const Bytes body = {0x41, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00,
                        0x0C, 0x00, 0x04, 0x00, 0x00};
    message.insert(message.end(), body.begin(), body.end());
    message.push_back(0xF7);
    return message;
}

struct CountingViewListener : MIDI2Device::Listener, MIDI2Factory::Listener {
    std::atomic<int> discovered{0};
    void remoteDeviceDiscovered(MIDI2Device*, MIDI2DeviceInfo*, bool, bool) override
    {
        discovered.fetch_add(1);
        std::this_thread::yield();  // a view that takes its time
    }
    void remoteDeviceAdded(MIDI2DeviceInfo*) override {}
};

}  // namespace

TEST(CloseUnderLoad, ClosingDuringADiscoveryFloodFinishesPromptly)
{
    StartedDeviceRig rig("Close", "close test", true);
    MIDI2Device* device = rig.device;
    MIDI2Factory* factory = MIDI2Factory::getInstance();
    std::vector<std::unique_ptr<CountingViewListener>> views;
    for (int i = 0; i < 8; ++i) {
        views.push_back(std::make_unique<CountingViewListener>());
        device->addListener(views.back().get());
        factory->addDeviceListener(views.back().get());
        factory->addListener(views.back().get());
    }

    std::atomic<bool> flooding{true};
    std::thread midi([&] {
        // The MIDI delivery thread: back-to-back Discoveries from ever new MUIDs.
        muid_t source = 0x00300000;
        while (flooding.load()) {
            const Bytes message = discoveryFrom(source++ & 0x0FFFFFFF);
            device->processMIDIMessage(MIDICIMessage(message.data(), static_cast<int>(message.size())), rig.input);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return views.front()->discovered.load() > 50; }));

    // The way down, as the views and the master take it, still under the flood.
    const uint32_t started = Kelo::wallMs();
    for (auto& view : views) {
        device->removeListener(view.get());
        factory->removeDeviceListener(view.get());
        factory->removeListener(view.get());
        view.reset();  // a late call would be a use after free
    }
    device->stop();
    const int32_t took = static_cast<int32_t>(Kelo::wallMs() - started);
    flooding.store(false);
    midi.join();
    // A bound for a hang, far above what the steps need: each starved removal took 2 s.
    EXPECT_LT(took, 3000) << "closing took " << took << " ms under the flood";

    factory->stopAll();
    delete MIDI2Factory::getInstance();
    delete MidiManager::getInstance();
    MidiInternalPortFactory::getInstance()->removePorts("CloseIn");
    MidiInternalPortFactory::getInstance()->removePorts("CloseOut");
    delete MIDIAliasManager::getInstance();
    Kelo::setTraceSink(nullptr);
}
