// The device factory: the remote table and its indexes, the coalesced change
// notification, the lifetime of removed records, local device lookups, MUID
// occupancy, and start and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "midici/MIDI2Factory.h"

using namespace Pk;

namespace {

/** Records the factory notifications; checks that a removed record is still whole when announced. */
class RecordingFactoryListener : public MIDI2Factory::Listener {
public:
    // Each callback only counts or records, so it stays short and can run on whatever thread the
    // factory notifies from; the counters are atomics because the tests read them from the test
    // thread.
    void factoryChanged(MIDI2Factory*) override { changes.fetch_add(1); }
    void remoteDeviceAdded(MIDI2DeviceInfo*) override { added.fetch_add(1); }
    void remoteDeviceRemoved(MIDI2DeviceInfo* remote) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            removed.push_back(remote->muid());
        }
        // The removal test stores this model before removing the record, so a true result shows
        // the record's discovery data was still intact when remoteDeviceRemoved ran.
        readableWhenRemoved.store(remote->discoveryData().model == 0x0077);
        // watched is set by the tests that also attach a DestructionWatch; recording its
        // announcement here lets the watch compare the order of announcement and deletion.
        if (watched.load() == remote)
            watchedAnnounced.store(true);
    }
    // Returns a copy taken under the mutex, so the caller can size or index it while the factory
    // keeps appending from another thread.
    std::vector<muid_t> removedMUIDs()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return removed;
    }
    std::atomic<int> changes{0};
    std::atomic<int> added{0};
    std::atomic<bool> readableWhenRemoved{false};
    std::atomic<MIDI2DeviceInfo*> watched{nullptr};
    std::atomic<bool> watchedAnnounced{false};

private:
    std::mutex mutex;
    std::vector<muid_t> removed;
};

/** Tells whether a record was destroyed, and whether that came after its announcement. */
class DestructionWatch : public MIDI2DeviceInfo::Listener {
public:
    explicit DestructionWatch(RecordingFactoryListener& factoryListener) : announcements(factoryListener) {}
    void infoDestroyed(MIDI2DeviceInfo&) override
    {
        // Samples the announcement flag at the moment of deletion: true only if
        // remoteDeviceRemoved for the watched record had already run, which is what announcedFirst
        // reports.
        announcedFirst.store(announcements.watchedAnnounced.load());
        destroyed.store(true);
    }
    RecordingFactoryListener& announcements;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> announcedFirst{false};
};

class MIDI2FactoryTest : public ::testing::Test {
protected:
    // The trace sink is replaced with one that drops everything. The wait lets the change left by
    // getting the factory be cleared before a test starts counting.
    void SetUp() override
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        factory = MIDI2Factory::getInstance();
        factory->addListener(&listener);
        waitUntil([&] { return !factory->isChanged(); });
    }
    // The listener is removed before the factory is deleted. The MIDI and alias managers are
    // deleted only when exists() reports an instance.
    void TearDown() override
    {
        factory->removeListener(&listener);
        delete MIDI2Factory::getInstance();
        if (MidiManager::exists())
            delete MidiManager::getInstance();
        if (MIDIAliasManager::exists())
            delete MIDIAliasManager::getInstance();
        Kelo::setTraceSink(nullptr);
    }

    MIDI2Factory* factory = nullptr;
    RecordingFactoryListener listener;
};

// Records built from this differ only in model, so two calls with the same argument give equal
// data, which is what findRemoteByData matches on in the table tests.
DiscoveryData dataOfModel(uint16_t model)
{
    DiscoveryData data;
    data.manufacturer = 0x410000;
    data.model = model;
    data.receiveSize = 512;
    return data;
}

}  // namespace

TEST_F(MIDI2FactoryTest, TenNewRecordsInABurstAreToldAsOneChangeAndTenAdditions)
{
    Kelo::KTestClock clock;  // the burst falls within one round of the change timer, however slow the machine
    // A first round of the test clock flushes whatever SetUp left pending, so before counts from a
    // quiet factory.
    clock.advance(MIDI2Factory::ChangeNotificationDelayMs);  // what the set-up changed is told first
    const int before = listener.changes.load();
    for (muid_t muid = 1; muid <= 10; ++muid)
        ASSERT_NE(factory->createRemote(0x1000 + muid), nullptr);
    // createRemote has returned ten records, yet no addition has been told; the tests expect
    // additions to arrive on the next round of the change timer.
    EXPECT_EQ(listener.added.load(), 0) << "told by the change timer, not at once";
    clock.advance(MIDI2Factory::ChangeNotificationDelayMs);
    EXPECT_EQ(listener.added.load(), 10);
    // Ten creations inside one round give ten remoteDeviceAdded calls but a single factoryChanged.
    EXPECT_EQ(listener.changes.load() - before, 1) << "the burst is coalesced";
    // 50 ms more with nothing changed must produce no further notice of either kind.
    clock.advance(50);
    EXPECT_EQ(listener.added.load(), 10);
    EXPECT_EQ(listener.changes.load() - before, 1);
}

TEST_F(MIDI2FactoryTest, ARemovedRecordIsReadableWhenAnnouncedAndDeletedRightAfter)
{
    MIDI2DeviceInfo* remote = factory->createRemote(0x2222);
    // The model stored here is the one the listener checks on removal.
    factory->storeRemoteDiscoveryData(remote, dataOfModel(0x0077));
    DestructionWatch watch(listener);
    remote->addListener(&watch);
    listener.watched = remote;
    ASSERT_TRUE(waitUntil([&] { return listener.added.load() == 1; }));

    // The record leaves the table at once (hasRemote is false straight away), while the
    // announcement and the deletion are expected later, on the timer.
    EXPECT_TRUE(factory->removeRemote(0x2222));
    EXPECT_FALSE(factory->hasRemote(0x2222));
    ASSERT_TRUE(waitUntil([&] { return watch.destroyed.load(); }));
    EXPECT_TRUE(watch.announcedFirst.load()) << "deleted only after remoteDeviceRemoved";
    EXPECT_TRUE(listener.readableWhenRemoved.load());
    ASSERT_EQ(listener.removedMUIDs().size(), 1u);
    EXPECT_EQ(listener.removedMUIDs()[0], 0x2222u);
    // A second removal of the same MUID finds nothing and returns false, so the record is
    // announced and deleted once.
    EXPECT_FALSE(factory->removeRemote(0x2222)) << "removed once only";
}

TEST_F(MIDI2FactoryTest, ARecordRemovedWhileAMessageIsProcessedIsDeletedOnlyAfterIt)
{
    constexpr uint32_t round = MIDI2Factory::ChangeNotificationDelayMs;
    Kelo::KTestClock clock;
    MIDI2DeviceInfo* remote = factory->createRemote(0x2323);
    DestructionWatch watch(listener);
    remote->addListener(&watch);
    listener.watched = remote;
    ASSERT_TRUE(clock.advance(round));
    ASSERT_EQ(listener.added.load(), 1);
    {
        // While this scope lives, the removed record must not be deleted, even though its removal
        // is announced on the next round.
        MIDI2Factory::ReceiveScope receiving;  // as the MIDI thread holds while it uses records it looked up
        EXPECT_TRUE(factory->removeRemote(0x2323));
        ASSERT_TRUE(clock.advance(round));
        EXPECT_TRUE(listener.watchedAnnounced.load());
        ASSERT_TRUE(clock.advance(5 * round));  // several rounds of the change timer
        EXPECT_FALSE(watch.destroyed.load()) << "still in use by the message being processed";
        // Reading the record inside the scope is exactly what the deferred deletion allows.
        EXPECT_EQ(remote->muid(), 0x2323u);
    }
    ASSERT_TRUE(clock.advance(round));
    // With the scope gone, one more round is enough for the deletion.
    EXPECT_TRUE(watch.destroyed.load()) << "deleted by the first round after the message";
}

TEST_F(MIDI2FactoryTest, MessagesProcessedAfterARemovalDoNotHoldUpTheDeletion)
{
    // Under a flood a new message is always being processed; only the ones
    // under way when the record left the table may still use it.
    constexpr uint32_t round = MIDI2Factory::ChangeNotificationDelayMs;
    Kelo::KTestClock clock;
    MIDI2DeviceInfo* remote = factory->createRemote(0x2323);
    DestructionWatch watch(listener);
    remote->addListener(&watch);
    listener.watched = remote;
    ASSERT_TRUE(clock.advance(round));
    ASSERT_EQ(listener.added.load(), 1);
    // Opened before the removal, so this scope may still hold the record; it is heap-held so it
    // can be ended in the middle of the test.
    auto before = std::make_unique<MIDI2Factory::ReceiveScope>();
    EXPECT_TRUE(factory->removeRemote(0x2323));
    ASSERT_TRUE(clock.advance(round));
    EXPECT_TRUE(listener.watchedAnnounced.load());
    ASSERT_TRUE(clock.advance(5 * round));
    // Opened after the record left the table; the test expects this scope not to block the
    // deletion.
    MIDI2Factory::ReceiveScope after;  // cannot find the record any more
    EXPECT_FALSE(watch.destroyed.load());
    // Ending only the earlier scope lets the next round delete the record while after is still
    // open.
    before.reset();
    ASSERT_TRUE(clock.advance(round));
    EXPECT_TRUE(watch.destroyed.load()) << "deleted while a later message is processed";
}

TEST_F(MIDI2FactoryTest, RecordListenersMayLookUpRecordsWhenTheyAreTold)
{
    // Told outside the table lock: a listener that reads the table from its
    // callback does not hang the thread that changed the record.
    struct LookingListener : MIDI2DeviceInfo::Listener {
        MIDI2Factory* factory = nullptr;
        std::atomic<int> dataChanges{0}, identityChanges{0};
        void discoveryDataChanged(MIDI2DeviceInfo& info) override
        {
            // Counts only when the lookup returns this same record, so a hang or a stale table
            // entry shows up as a missing count.
            if (factory->findRemote(info.muid()) == &info)
                dataChanges.fetch_add(1);
        }
        void identityChanged(MIDI2DeviceInfo& info) override
        {
            if (factory->findRemote(info.muid()) == &info)
                identityChanges.fetch_add(1);
        }
    } looking;
    looking.factory = factory;
    MIDI2DeviceInfo* remote = factory->createRemote(0x2424);
    remote->addListener(&looking);
    factory->storeRemoteDiscoveryData(remote, dataOfModel(5));
    // Expected counts: one data change from storeRemoteDiscoveryData and one identity change from
    // the re-key, each seen with the table already updated.
    EXPECT_TRUE(factory->rekeyRemote(remote, 0x2525));
    EXPECT_EQ(looking.dataChanges.load(), 1);
    EXPECT_EQ(looking.identityChanges.load(), 1) << "the record is found under its new MUID";
    // looking is a local, so it is detached before it goes out of scope.
    remote->removeListener(&looking);
}

TEST_F(MIDI2FactoryTest, RemovingAListenerWaitsForItsCallbackOnTheTimerThread)
{
    struct SlowListener : MIDI2Factory::Listener {
        std::atomic<bool> entered{false}, left{false};
        void factoryChanged(MIDI2Factory*) override
        {
            entered.store(true);
            // The 100 ms sleep keeps the callback running long enough for removeListener to be
            // called while it is inside.
            Kelo::sleepMs(100);
            left.store(true);
        }
    } slow;
    factory->addListener(&slow);
    // markChanged schedules a factoryChanged for the timer thread, which the wait then catches
    // entering the callback.
    factory->markChanged();
    ASSERT_TRUE(waitUntil([&] { return slow.entered.load(); }));
    factory->removeListener(&slow);
    EXPECT_TRUE(slow.left.load()) << "the callback ended before removeListener returned";
}

TEST_F(MIDI2FactoryTest, ARecordRemovedBeforeItsAnnouncementIsNeverAnnouncedAsAdded)
{
    Kelo::KTestClock clock;
    // With notifications suspended, the creation and the removal are collected and told together
    // after resumeNotifications.
    factory->suspendNotifications();
    factory->createRemote(0x3333);
    factory->removeRemote(0x3333);
    factory->resumeNotifications();
    ASSERT_TRUE(clock.advance(MIDI2Factory::ChangeNotificationDelayMs));
    EXPECT_EQ(listener.removedMUIDs().size(), 1u);
    // Ten further rounds show that the addition was dropped, not merely delayed.
    ASSERT_TRUE(clock.advance(10 * MIDI2Factory::ChangeNotificationDelayMs));
    EXPECT_EQ(listener.added.load(), 0);
}

TEST_F(MIDI2FactoryTest, TheRemoteTableFindsRecordsByMUIDAndByDataAgeAndPort)
{
    Kelo::KTestClock clock;
    // BroadcastMUID and this reserved value are refused, so createRemote returns nullptr.
    EXPECT_EQ(factory->createRemote(BroadcastMUID), nullptr);
    EXPECT_EQ(factory->createRemote(0x0FFFFF00), nullptr) << "reserved, no device MUID";
    MIDI2DeviceInfo* first = factory->createRemote(0x100);
    MIDI2DeviceInfo* second = factory->createRemote(0x200);
    // Creating an existing MUID returns the record already filed under it.
    EXPECT_EQ(factory->createRemote(0x100), first) << "one record per MUID";
    EXPECT_EQ(first->ciVersion(), 1);
    EXPECT_FALSE(first->isOwn());
    factory->storeRemoteDiscoveryData(first, dataOfModel(5));
    factory->storeRemoteDiscoveryData(second, dataOfModel(5));
    MIDIAlias portA("A", MIDIAlias::Input), portB("B", MIDIAlias::Input);
    first->setPorts(&portA, nullptr);
    second->setPorts(&portB, nullptr);

    // The third argument is an age in ms: records heard within it are skipped, and both were
    // stored at the current test-clock time.
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(5), nullptr, 1000), nullptr) << "both were seen just now";
    clock.advance(2000);
    // After 2000 ms both qualify and have the same model and no port filter; first is returned.
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(5), nullptr, 1000), first) << "the one heard least recently";
    // touchRemote stamps lastSeen with now, which takes first out of the 1000 ms window and leaves
    // second.
    EXPECT_EQ(factory->touchRemote(0x100), first);
    EXPECT_EQ(first->lastSeen(), clock.now());
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(5), nullptr, 1000), second) << "first was heard just now";
    clock.advance(2000);
    // The port argument narrows the match: second was given portB.
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(5), &portB, 1000), second);
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(6), nullptr, 1000), nullptr);

    // Storing new data moves first from the model 5 entry to the model 6 entry.
    factory->storeRemoteDiscoveryData(first, dataOfModel(6));
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(6), nullptr, 1000), first) << "re-filed under its new data";
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(5), nullptr, 1000), second);
    // Only second has model 5, and it is on portB, so a search on portA finds nothing.
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(5), &portA, 1000), nullptr);

    // A re-key onto a MUID that another record holds is refused and leaves both records as they
    // were.
    EXPECT_FALSE(factory->rekeyRemote(first, 0x200)) << "the MUID belongs to another record";
    EXPECT_TRUE(factory->rekeyRemote(first, 0x300));
    EXPECT_EQ(factory->findRemote(0x300), first);
    EXPECT_FALSE(factory->hasRemote(0x100));
    EXPECT_TRUE(factory->isRemoteMUID(0x200));
    // first was re-keyed just now and counts as heard, so the 1000 ms age skips it.
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(6), nullptr, 1000), nullptr) << "a re-key is heard now";

    // A remote device may use MUID 0; the program's own stopped devices keep 0 for themselves.
    MIDI2DeviceInfo* zero = factory->createRemote(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(factory->findRemote(0), zero);
    // NoMUID is refused here because zero already holds MUID 0; once zero moves to 0x400, second
    // may take it.
    EXPECT_FALSE(factory->rekeyRemote(second, NoMUID)) << "MUID 0 belongs to another record";
    EXPECT_TRUE(factory->rekeyRemote(zero, 0x400));
    EXPECT_TRUE(factory->rekeyRemote(second, NoMUID));
    // BroadcastMUID is never accepted as a record's MUID.
    EXPECT_FALSE(factory->rekeyRemote(second, BroadcastMUID));

    factory->clearRemotes();
    // clearRemotes empties the table at once; the count is 0 without advancing the clock.
    EXPECT_EQ(factory->getRemoteCount(), 0);
    EXPECT_EQ(factory->findRemoteByData(dataOfModel(6), nullptr, 0), nullptr);
    first->setPorts(nullptr, nullptr);
}

TEST_F(MIDI2FactoryTest, RecordsAddedAndRemovedFromSeveralThreadsStayConsistent)
{
    std::atomic<bool> go{false};
    // Each thread spins until go is set so both start together; the bases 0x10000 and 0x20000 are
    // far enough apart that the 300 MUIDs of each never overlap.
    auto work = [&](muid_t base) {
        while (!go.load())
            std::this_thread::yield();
        for (muid_t i = 0; i < 300; ++i) {
            MIDI2DeviceInfo* remote = factory->createRemote(base + i);
            factory->storeRemoteDiscoveryData(remote, dataOfModel(static_cast<uint16_t>(i % 7)));
            factory->findRemoteByData(dataOfModel(3), nullptr, 0);
            // Odd i are removed: 150 per thread, leaving 300 records and 300 removals to be
            // announced.
            if (i % 2)
                factory->removeRemote(base + i);
        }
    };
    std::thread a(work, 0x10000), b(work, 0x20000);
    go.store(true);
    a.join();
    b.join();
    EXPECT_EQ(factory->getRemoteCount(), 300);
    ASSERT_TRUE(waitUntil([&] { return listener.removedMUIDs().size() == 300; }));
    factory->clearRemotes();
    // Clearing the 300 left gives 600 removal announcements in all.
    ASSERT_TRUE(waitUntil([&] { return listener.removedMUIDs().size() == 600; }));
}

TEST_F(MIDI2FactoryTest, LocalDevicesAreFoundByNamePortTypeAndMUID)
{
    MIDI2Device* initiator = factory->getOrCreateDevice("Host Initiator");
    // Lookup by name ignores letter case, so the differently cased name returns the same device.
    EXPECT_EQ(factory->getOrCreateDevice("host initiator"), initiator) << "names ignore letter case";
    initiator->setType(MIDI2Device::Myself);
    auto* proxy = new MIDI2Device("Synth", "Synth In", "Synth Out");
    factory->addDevice(proxy);

    EXPECT_EQ(factory->getDeviceCount(), 2);
    EXPECT_EQ(factory->findDeviceByType(MIDI2Device::Proxy), proxy);
    // The port name also ignores case; with the flags (false, true) the device is found by its
    // output port, and with (true, false) it is not.
    EXPECT_EQ(factory->findDeviceByPort("SYNTH OUT", false, true), proxy);
    EXPECT_EQ(factory->findDeviceByPort("Synth Out", true, false), nullptr);
    proxy->setEnabled(false);
    // Disabling the device hides it from port lookups.
    EXPECT_EQ(factory->findDeviceByPort("Synth Out", false, true), nullptr);

    LogCapture log;
    // A failed lookup logs a message built from the given action text and name, which the capture
    // then searches for.
    EXPECT_EQ(factory->findDevice("Nobody", "remove MIDI 2.0 device"), nullptr);
    EXPECT_NE(log.text().find("remove MIDI 2.0 device: the given MIDI 2.0 definition 'Nobody' does not exist."),
              std::string::npos);

    factory->startAll();
    EXPECT_TRUE(factory->isRunning());
    // startAll gives each enabled device a MUID in the random range; findDeviceByMUID and
    // isLocalMUID then recognise it.
    muid_t muid = initiator->getMUID();
    EXPECT_GE(muid, LowestRandomMUID);
    EXPECT_LE(muid, HighestRandomMUID);
    EXPECT_EQ(factory->findDeviceByMUID(muid), initiator);
    EXPECT_TRUE(factory->isLocalMUID(muid));
    EXPECT_EQ(proxy->getMUID(), 0u) << "a disabled device does not start";
    EXPECT_EQ(factory->findDeviceByMUID(BroadcastMUID), nullptr);

    factory->stopAll();
    EXPECT_FALSE(factory->isRunning());
    EXPECT_TRUE(initiator->isStopped());
    // Stopping returns the device's MUID to 0, and the old MUID no longer counts as local.
    EXPECT_EQ(initiator->getMUID(), 0u);
    EXPECT_FALSE(factory->isLocalMUID(muid));

    factory->removeDevice(1);
    EXPECT_EQ(factory->getDeviceCount(), 1);
}

TEST_F(MIDI2FactoryTest, DeviceChangesReachDeviceAndAllDeviceListenersOnce)
{
    Kelo::KTestClock clock;
    MIDI2Device* device = factory->getOrCreateDevice("Dev");
    RecordingDeviceListener own, all;
    device->addListener(&own);
    factory->addDeviceListener(&all);
    // 100 ms on the test clock delivers the notice for the device's creation; the counters are
    // reset after it so only the changes below are counted.
    ASSERT_TRUE(clock.advance(100));  // the creation's own notice
    ASSERT_FALSE(device->isChanged());
    own.changes.store(0);
    all.changes.store(0);

    // Two changes inside one suspension are one notice.
    factory->suspendNotifications();
    // Two changes made while notifications are suspended must come out as one notice to the
    // device's own listener and one to the all-device listener.
    device->setIsInitiator(true);
    device->setName("Renamed");
    factory->resumeNotifications();
    ASSERT_TRUE(clock.advance(100));
    EXPECT_EQ(own.changes.load(), 1);
    EXPECT_EQ(all.changes.load(), 1);
    // A further second shows that no delayed second notice follows.
    ASSERT_TRUE(clock.advance(1000));
    EXPECT_EQ(own.changes.load(), 1);
    EXPECT_EQ(all.changes.load(), 1);
    factory->removeDeviceListener(&all);
    device->removeListener(&own);
}
