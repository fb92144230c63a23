#include <gtest/gtest.h>

#include <atomic>

#include "AlsaTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/hotplug/HotplugWatcher.h"

using namespace Pk;

namespace {

/** A backend without ports that counts how often the manager looks at it. */
class CountingFactory : public MidiDeviceFactory {
public:
    ~CountingFactory() override { removeFromManager(); }
    void enumerate(int, MidiDescriptorList& list) override { list.clear(); }
    void getDevices(int isInput, MidiDescriptorList& list) override
    {
        ++queries;
        MidiDeviceFactory::getDevices(isInput, list);
    }
    uint32_t getTypeCode() const override { return 0x54657374; }
    Kelo::KString getTypeName(int isInput) const override { return isInput ? "Test IN" : "Test OUT"; }
    MidiDeviceBase* createDevice(const MidiDeviceDescriptor*) override { return nullptr; }
    std::atomic<int> queries{0};
};

}  // namespace

TEST(MidiManagerHotplugLink, RunningManagerRescansOnHotplugEventsAndLeavesTheWatcherWhenStopped)
{
    Kelo::KTestClock clock;
    AlsaTest::ReportCapture reports;
    CountingFactory factory;
    MidiManager* manager = MidiManager::getInstance();
    manager->addFactory(&factory, false);
    manager->setStopped(false, false);
    ASSERT_TRUE(HotplugWatcher::exists());
    HotplugWatcher* watcher = HotplugWatcher::getInstance();
    // The manager, and the raw MIDI backend that reads its cards again on every notice.
    EXPECT_EQ(watcher->getListenerCount(), 2);
    EXPECT_EQ(watcher->getActiveKinds(), HotplugWatcher::kindMidi);

    const int before = factory.queries.load();
    // What the sequencer backend does on an announcement.
    EXPECT_TRUE(HotplugWatcher::triggerIfExists(HotplugWatcher::kindMidi, 0));
    ASSERT_TRUE(clock.advance(2000));  // the notice and the rescan it asks for
    EXPECT_TRUE(waitUntil([&] { return factory.queries.load() > before; }));

    manager->setStopped(true, true);
    EXPECT_EQ(watcher->getListenerCount(), 0);
    const int stoppedAt = factory.queries.load();
    watcher->trigger(HotplugWatcher::allKinds, 0);
    ASSERT_TRUE(clock.advance(2000));
    EXPECT_EQ(factory.queries.load(), stoppedAt);

    delete manager;
    delete MIDIAliasManager::getInstance();
    delete watcher;
    EXPECT_FALSE(HotplugWatcher::exists());
    EXPECT_FALSE(HotplugWatcher::triggerIfExists(HotplugWatcher::kindMidi, 0));
}
