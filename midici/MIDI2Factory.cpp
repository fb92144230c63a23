// MIDI2Factory: instance, local devices, start and stop, listener lists, the
// coalesced change notification and the engine and MIDI manager hooks. The
// remote table is in MIDI2FactoryRemotes.cpp.
#include "midici/MIDI2Factory.h"

#include "app/TPKMaster.h"
#include "foundation/log/KLog.h"

using Kelo::KList;
using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

namespace {

// Set only at the end of the destructor; create() then logs that the factory is being made again,
// but still makes it.
std::atomic<bool> destroyed{false};
// A function-local static, so the mutex exists on first call even when create() runs during static
// initialisation through FactoryRegistration.
std::mutex& creationMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Also a function-local static, so the registered link exists whatever order this file's statics
// are initialised in.
MIDI2_MMInit& managerLink()
{
    static MIDI2_MMInit link;
    return link;
}

/** The factory exists from static initialisation on, and hooks into the MIDI manager. */
struct FactoryRegistration {
    // The manager link is registered before the factory is created, so that stopping the manager
    // reaches the devices from the start.
    FactoryRegistration()
    {
        MidiManagerInitializer::registerInitializer(&managerLink());
        MIDI2Factory::getInstance();
    }
};
FactoryRegistration registration;

}  // namespace

std::atomic<MIDI2Factory*> MIDI2Factory::instance{nullptr};

// Reached through getInstance when instance is null; the lock makes two threads racing on first
// use share one factory, because the second finds instance set inside the lock.
MIDI2Factory* MIDI2Factory::create()
{
    std::lock_guard<std::mutex> guard(creationMutex());
    if (!instance.load()) {
        if (destroyed.load())
            Kelo::trace(2, "Cannot re-instantiate MIDI2Factory!");
        instance.store(new MIDI2Factory);
    }
    return instance.load();
}

// The timer waits ChangeNotificationDelayMs, so the changes that arm it within those 10 ms are
// told in one callback.
MIDI2Factory::MIDI2Factory() : changeTimer("MIDI2", this, ChangeNotificationDelayMs, false, "MIDI2Factory onChange")
{
    PKMasterListener::addMasterListener(this);
    MIDICIPropertyExchangeData::addAllDataListener(this);
    MIDICIProfileList::addAllListsListener(this);
}

MIDI2Factory::~MIDI2Factory()
{
    // Left raised for good: stopAll's suspend and resume only bring the count back to 1, so no
    // change made during teardown arms the timer again.
    suspendCount.fetch_add(1);
    // The timer is stopped before the lists its callback reads are cleared.
    changeTimer.stop(true);
    Kelo::stopTimersOf(this, "MIDI2");
    stopAll();
    {
        // Devices are deleted outside the lock: a stopping device looks up the factory.
        KList<MIDI2Device*> owned;
        {
            // Ownership moves out of the list, last to first, while the lock is held; the deletes
            // then run outside it.
            KMutexLock guard(devicesLock);
            while (!devices.isEmpty())
                owned.add(devices.release(devices.size() - 1));
        }
        for (MIDI2Device* device : owned)
            delete device;
    }
    {
        std::lock_guard<std::mutex> guard(newRemotesLock);
        newRemotes.clear();
    }
    {
        // The maps and the chain hold only raw pointers to records owned by remotes, so they are
        // emptied before the owning list deletes them.
        std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
        remotesByMUID.clear();
        remotesByData.clear();
        heardChain = RecordChain();
        remotes.clear();
    }
    {
        std::lock_guard<std::mutex> guard(removedRemotesLock);
        removedRemotes.clear();
    }
    // Records still waiting for receive scopes are deleted here without that wait.
    awaitingScopes.clear();
    awaitingNextRound.clear();
    MIDICIPropertyExchangeData::removeAllDataListener(this);
    MIDICIProfileList::removeAllListsListener(this);
    PKMasterListener::removeMasterListener(this);
    // exists() turns false first, so a Listener destroyed later no longer reaches this factory.
    instance.store(nullptr);
    destroyed.store(true);
}

// ---------------------------------------------------------------- local devices

int MIDI2Factory::getDeviceCount() const
{
    KMutexLock guard(devicesLock);
    return devices.size();
}

// The pointer is returned after the lock is released; it stays valid until removeDevice deletes
// that device.
MIDI2Device* MIDI2Factory::getDevice(int index) const
{
    KMutexLock guard(devicesLock);
    return devices.get(index);
}

MIDI2Device* MIDI2Factory::findDeviceByName(const KString& name) const
{
    KMutexLock guard(devicesLock);
    for (MIDI2Device* device : devices)
        if (device->getName().equalsIgnoreCase(name))
            return device;
    return nullptr;
}

// Devices are searched in list order and the first match wins; enabledOnly passes over disabled
// devices before their aliases are compared.
MIDI2Device* MIDI2Factory::findDeviceByPort(const KString& aliasName, bool isInput, bool enabledOnly) const
{
    KMutexLock guard(devicesLock);
    for (MIDI2Device* device : devices) {
        if (enabledOnly && !device->isEnabled())
            continue;
        MIDIAlias* alias = isInput ? device->getInput() : device->getOutput();
        if (alias && alias->getName().equalsIgnoreCase(aliasName))
            return device;
    }
    return nullptr;
}

MIDI2Device* MIDI2Factory::findDeviceByType(int type) const
{
    KMutexLock guard(devicesLock);
    for (MIDI2Device* device : devices)
        if (device->getType() == type)
            return device;
    return nullptr;
}

MIDI2Device* MIDI2Factory::findDeviceByMUID(muid_t muid) const
{
    // NoMUID and MUIDs above HighestRandomMUID never belong to a local device, so they are
    // rejected without taking the lock.
    if (muid == NoMUID || muid > HighestRandomMUID)
        return nullptr;
    KMutexLock guard(devicesLock);
    for (MIDI2Device* device : devices)
        if (device->getMUID() == muid)
            return device;
    return nullptr;
}

// The report goes to the master's log at level 2 while the master is alive, otherwise to
// reportErrorText; an empty action reports nothing.
MIDI2Device* MIDI2Factory::findDevice(const KString& name, const KString& action) const
{
    MIDI2Device* device = findDeviceByName(name);
    if (!device && action.isNotEmpty()) {
        KString text = KString::formatted("%s: the given MIDI 2.0 definition '%s' does not exist.", action.c_str(),
                                          name.c_str());
        if (isMasterAlive())
            getMaster()->log(text, 2);
        else
            Kelo::reportErrorText(text);
    }
    return device;
}

// A name already present returns the existing device; otherwise the new device goes through
// addDevice, which marks the factory changed.
MIDI2Device* MIDI2Factory::getOrCreateDevice(const KString& name)
{
    if (MIDI2Device* existing = findDeviceByName(name))
        return existing;
    auto* device = new MIDI2Device(name);
    addDevice(device);
    return device;
}

int MIDI2Factory::addDevice(MIDI2Device* device)
{
    if (!device)
        return -1;
    int index;
    {
        KMutexLock guard(devicesLock);
        // Adding a pointer already in the list returns its present index instead of adding it a
        // second time; the factory is still marked changed.
        index = devices.indexOf(device);
        if (index < 0)
            index = devices.add(device);
    }
    markChanged();
    return index;
}

void MIDI2Factory::removeDevice(int index)
{
    MIDI2Device* device;
    {
        KMutexLock guard(devicesLock);
        device = devices.release(index);
    }
    // A null from release leaves the list and the change state as they were.
    if (!device)
        return;
    // Stopped and deleted outside the lock, since a stopping device looks up the factory.
    device->stop();
    delete device;
    markChanged();
}

// ---------------------------------------------------------------- start and stop

void MIDI2Factory::startAll()
{
    // running and autoStart are set before any device starts.
    running.store(1);
    autoStart.store(1);
    // The count is read again on every pass, each time under its own lock.
    for (int i = 0; i < getDeviceCount(); ++i)
        if (MIDI2Device* device = getDevice(i))
            device->start(true);
    markChanged();
}

void MIDI2Factory::stopAll()
{
    // The stops below mark many changes; while suspended they arm nothing, and the resume at the
    // end arms the timer once.
    suspendNotifications();
    autoStart.store(0);
    // exchange marks the factory changed only when it was running before.
    if (running.exchange(0))
        markChanged();
    for (int i = 0; i < getDeviceCount(); ++i) {
        MIDI2Device* device = getDevice(i);
        if (!device)
            continue;
        device->enableHandlers(false);
        device->stopDiscoveryTimer();
        if (!device->isStopped())
            device->stop();
    }
    resumeNotifications();
}

void MIDI2Factory::aboutToRun()
{
    // The waiting "midi2" commands run first, so the devices they define are there when startAll
    // starts every device.
    carryOutWaitingCommands();
    if (isAutoStart())
        startAll();
}

void MIDI2Factory::shuttingDown()
{
    // stopAll clears autoStart; the saved value is put back so that the next run starts the
    // devices again.
    bool keep = isAutoStart();
    stopAll();
    setAutoStart(keep);
}

void MIDI2_MMInit::afterStop(MidiManager*)
{
    if (MIDI2Factory::exists())
        MIDI2Factory::getInstance()->stopAll();
}

void MIDI2_MMInit::managerDestroyed(MidiManager*)
{
    if (MIDI2Factory::exists())
        MIDI2Factory::getInstance()->stopAll();
}

// ---------------------------------------------------------------- MUID occupancy

bool MIDI2Factory::isLocalMUID(muid_t muid) const
{
    return findDeviceByMUID(muid) != nullptr;
}

bool MIDI2Factory::isRemoteMUID(muid_t muid) const
{
    return hasRemote(muid);
}

// ---------------------------------------------------------------- change notification

void MIDI2Factory::startChangeTimer()
{
    // Only the caller that turns notifyScheduled from false to true starts the timer; later
    // callers wait for that callback.
    if (suspendCount.load() == 0 && !notifyScheduled.exchange(true))
        changeTimer.start();
}

void MIDI2Factory::markChanged()
{
    changed.store(true);
    startChangeTimer();
}

void MIDI2Factory::markDeviceChanged(MIDI2Device* device)
{
    // The device's flag is consumed by takeChanged in timerCallback.
    if (device)
        device->changedFlag.store(true);
    startChangeTimer();
}

void MIDI2Factory::suspendNotifications()
{
    suspendCount.fetch_add(1);
}

void MIDI2Factory::resumeNotifications()
{
    // fetch_sub returns the count before it falls. With two nested suspends, the first resume sees
    // 2 and does nothing; the second sees 1 and arms the timer, even when nothing changed in
    // between.
    if (suspendCount.fetch_sub(1) == 1 && !notifyScheduled.exchange(true))
        changeTimer.start();
}

void MIDI2Factory::timerCallback(Kelo::KTimer* timer)
{
    if (timer != &changeTimer)
        return;
    // Cleared before anything is read, so a change made during this callback arms the timer again.
    notifyScheduled.store(false);
    if (changed.exchange(false))
        factoryListeners.forEach([this](Listener* l) { l->factoryChanged(this); });
    {
        KMutexLock guard(devicesLock);
        // Devices are visited last to first, and each deviceChanged listener runs with the
        // device-list lock held.
        for (int i = devices.size() - 1; i >= 0; --i) {
            MIDI2Device* device = devices[i];
            if (!device->takeChanged())
                continue;
            device->notifyDeviceChanged();
            forEachDeviceListener([device](MIDI2Device::Listener* l) { l->deviceChanged(device); });
        }
    }
    {
        // Announced, then deleted: listeners drop their pointers in
        // remoteDeviceRemoved. The list leaves its lock first, so that a
        // listener may remove records itself.
        Kelo::KOwnedList<MIDI2DeviceInfo> removed;
        {
            std::lock_guard<std::mutex> guard(removedRemotesLock);
            // Swapped out under the lock and announced outside it, so a listener may remove
            // records itself.
            removed.swap(removedRemotes);
        }
        if (!removed.isEmpty()) {
            for (MIDI2DeviceInfo* remote : removed)
                factoryListeners.forEach([remote](Listener* l) { l->remoteDeviceRemoved(remote); });
            // After remoteDeviceRemoved the records join those waiting for a round of receive
            // scopes to end.
            while (!removed.isEmpty())
                awaitingNextRound.add(removed.release(removed.size() - 1));
        }
        deleteAnnouncedRemoved();
    }
    KList<MIDI2DeviceInfo*> added;
    {
        std::lock_guard<std::mutex> guard(newRemotesLock);
        // Copied and cleared under the lock; the announcements below run without it.
        added = newRemotes;
        newRemotes.clear();
    }
    // A record removed meanwhile was taken out of this list by retire().
    for (MIDI2DeviceInfo* remote : added)
        factoryListeners.forEach([remote](Listener* l) { l->remoteDeviceAdded(remote); });
}

// A removed record is deleted only when no receive scope that was open when it
// left the table is still open: the thread in that scope may hold a pointer it
// looked up before. New scopes count in the other half from the switch on, so
// the half being waited for empties even while a flood opens scope after scope.
void MIDI2Factory::deleteAnnouncedRemoved()
{
    // Trace: A is announced, awaitingScopes is empty and awaitingNextRound holds A. The swap waits
    // on half 0 and switches new scopes to half 1; when no scope is counted in half 0, A is
    // deleted at once, otherwise a later round finds half 0 empty and clears it.
    if (!awaitingScopes.isEmpty()) {
        // Scopes of the awaited half are still open: nothing is deleted this round and the next
        // batch keeps waiting as well.
        if (receivesUnderWay[awaitedHalf].load() != 0) {
            startChangeTimer();  // the next round looks again
            return;
        }
        awaitingScopes.clear();
    }
    if (awaitingNextRound.isEmpty())
        return;
    awaitingScopes.swap(awaitingNextRound);
    // The half being waited for is the one in which scopes counted up to the switch; scopes opened
    // after the switch count in the other half.
    awaitedHalf = receiveHalf.load();
    receiveHalf.store(1 - awaitedHalf);
    if (receivesUnderWay[awaitedHalf].load() == 0)
        awaitingScopes.clear();
    else
        startChangeTimer();
}

// ---------------------------------------------------------------- listener lists

MIDI2Factory::Listener::~Listener()
{
    // Unregisters only while a factory exists, so a listener that outlives the factory calls
    // nothing.
    if (MIDI2Factory::exists())
        MIDI2Factory::getInstance()->removeListener(this);
}

void MIDI2Factory::addListener(Listener* listener)
{
    // Listeners are called latest registered first (ListenerOrder::LatestFirst).
    factoryListeners.add(listener);
}

void MIDI2Factory::removeListener(Listener* listener)
{
    factoryListeners.remove(listener);
}

void MIDI2Factory::addDeviceListener(MIDI2Device::Listener* listener)
{
    deviceListeners.add(listener);
}

void MIDI2Factory::removeDeviceListener(MIDI2Device::Listener* listener)
{
    deviceListeners.remove(listener);
}

void MIDI2Factory::addDataListener(MIDICIPropertyExchangeData::Listener* listener)
{
    dataListeners.add(listener);
}

void MIDI2Factory::removeDataListener(MIDICIPropertyExchangeData::Listener* listener)
{
    dataListeners.remove(listener);
}

void MIDI2Factory::capabilitiesChanged(MIDICIPropertyExchangeData& data)
{
    // Forwards each data object's change to the all-data listeners.
    dataListeners.forEach([&](MIDICIPropertyExchangeData::Listener* l) { l->capabilitiesChanged(data); });
}

void MIDI2Factory::resourceListChanged(MIDICIPropertyExchangeData& data)
{
    dataListeners.forEach([&](MIDICIPropertyExchangeData::Listener* l) { l->resourceListChanged(data); });
}

void MIDI2Factory::deviceInfoChanged(MIDICIPropertyExchangeData& data)
{
    dataListeners.forEach([&](MIDICIPropertyExchangeData::Listener* l) { l->deviceInfoChanged(data); });
}

void MIDI2Factory::dataDestroyed(MIDICIPropertyExchangeData& data)
{
    dataListeners.forEach([&](MIDICIPropertyExchangeData::Listener* l) { l->dataDestroyed(data); });
}

void MIDI2Factory::addProfileListListener(MIDICIProfileList::Listener* listener)
{
    profileListListeners.add(listener);
}

void MIDI2Factory::removeProfileListListener(MIDICIProfileList::Listener* listener)
{
    profileListListeners.remove(listener);
}

void MIDI2Factory::profileAdded(MIDICIProfileList& list, MIDICIProfileState& state)
{
    profileListListeners.forEach([&](MIDICIProfileList::Listener* l) { l->profileAdded(list, state); });
}

void MIDI2Factory::profileRemoved(MIDICIProfileList& list, MIDICIProfileState& state)
{
    profileListListeners.forEach([&](MIDICIProfileList::Listener* l) { l->profileRemoved(list, state); });
}

void MIDI2Factory::enableChanging(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool& accept)
{
    // accept is passed by reference to one listener after another, so each one sees the value the
    // one before it left.
    profileListListeners.forEach([&](MIDICIProfileList::Listener* l) { l->enableChanging(list, state, channel, accept); });
}

void MIDI2Factory::enabledChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify)
{
    profileListListeners.forEach([&](MIDICIProfileList::Listener* l) { l->enabledChanged(list, state, channel, notify); });
}

void MIDI2Factory::availableChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify)
{
    profileListListeners.forEach(
        [&](MIDICIProfileList::Listener* l) { l->availableChanged(list, state, channel, notify); });
}

void MIDI2Factory::specificDataChanged(MIDICIProfileList& list, MIDICIProfileState& state)
{
    profileListListeners.forEach([&](MIDICIProfileList::Listener* l) { l->specificDataChanged(list, state); });
}

}  // namespace Pk
