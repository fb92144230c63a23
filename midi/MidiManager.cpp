// MidiManager: instance, backends, lifecycle, queries, requesters, listeners and
// alias binding. Scans, port opening and data routing live in MidiManagerScan.cpp,
// MidiManagerPorts.cpp and MidiManagerData.cpp; the settings in
// MidiManagerSettings.cpp.
#include "midi/MidiManager.h"

#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/MidiPortNames.h"

using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

namespace {
// Set only by the destructor of the manager that is the current instance; create reads it to log a
// second creation after that destruction, and the creation still goes ahead.
bool destroyed = false;
}  // namespace

// The one manager. getInstance and exists read it without a lock; only create and the destructor
// write it.
std::atomic<MidiManager*> MidiManager::instance{nullptr};

MidiManager* MidiManager::create()
{
    // The layer mutex makes creation one-at-a-time: two threads that both miss in getInstance
    // still end up with a single manager, because the second one finds the stored instance here.
    KMutexLock lock(midiLayerMutex());
    if (!instance.load()) {
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate MidiManager!");
        // The instance is published before the router listener and the initializers run, so code
        // they reach through getInstance gets this manager instead of entering create again.
        auto* manager = new MidiManager;
        instance.store(manager);
        // Without a router, routesChanged is never called from route edits. setThruTargetSource
        // and rebindAliases still call it.
        if (MIDIRouter::exists())
            MIDIRouter::getInstance()->addListener(manager);
        // Each initializer hands its backends to addFactory here. The manager starts stopped, so
        // those calls do not scan yet.
        MidiManagerInitializer::forEach([manager](MidiManagerInitializer* i) { i->registerFactories(manager); });
    }
    return instance.load();
}

MidiManager::MidiManager()
    : refreshTimer(this, 10, false, "Async MIDI device list refresh"),
      retryTimer(this, defaultRetryInterval, true, "MIDI pending port retry"),
      notifyTimer(this, 1000, false, "notifyPendingDevicesTimer"),
      statsTimer(this, statisticsInterval, true, "MIDI statistics")
{
    // 128 is the same as fastEntries, the number of entries per direction that get lock-free
    // atomic slots.
    inputs.setCapacity(128, false);
    outputs.setCapacity(128, false);
    // Called only for its side effect: the alias manager is fetched before any initializer or
    // binding code uses it, and the pointer is not kept.
    MIDIAliasManager::getInstance();
    MidiManagerInitializer::forEach([this](MidiManagerInitializer* i) { i->managerCreated(this); });
}

MidiManager::~MidiManager()
{
    // Leaving the router first means route edits no longer call routesChanged while the entries
    // are being torn down.
    if (MIDIRouter::exists())
        MIDIRouter::getInstance()->removeListener(this);
    {
        // destroying and stopped are set together under the layer mutex. After this,
        // updateOpenStates returns at once, and isStopped keeps requestRescan and hotplugEvent
        // from scanning.
        KMutexLock lock(midiLayerMutex());
        destroying = true;
        stopped.store(1);
    }
    // All four timers are stopped before the port objects are closed and the entries are freed
    // below.
    refreshTimer.stop(true);
    retryTimer.stop(true);
    notifyTimer.stop(true);
    statsTimer.stop(true);
    Kelo::stopTimersOf(this);
    MidiManagerInitializer::forEach([this](MidiManagerInitializer* i) { i->managerDestroyed(this); });
    // A last statistics record is written while the entries still exist.
    if (statisticsOn.load())
        writeStatistics();
    KMutexLock lock(midiLayerMutex());
    // Port objects closed from here on must not call back into a manager that is going.
    for (MidiDeviceFactory* f : factories)
        if (f->getListener() == this)
            f->setListener(nullptr);
    factories.clear();
    // Each entry's port object is closed, inputs first. This happens after the backends' listener
    // was cleared, so their close callbacks no longer reach this manager.
    for (MMDevIn* e : inputs)
        if (std::shared_ptr<MidiDeviceBase> d = e->getDevice())
            d->close();
    for (MMDevOut* e : outputs)
        if (std::shared_ptr<MidiDeviceBase> d = e->getDevice())
            d->close();
    {
        std::lock_guard<std::mutex> entries(entryMutex);
        // The lock-free slots are cleared before the entries are deleted. A reader of inputEntry
        // or outputEntry then gets null instead of a freed entry.
        for (auto& slot : fastInputs)
            slot.store(nullptr);
        for (auto& slot : fastOutputs)
            slot.store(nullptr);
        for (MMDevIn* e : inputs)
            delete e;
        for (MMDevOut* e : outputs)
            delete e;
        inputs.clear();
        outputs.clear();
    }
    // Aliases keep a bound entry index. Unbinding them stops an alias from pointing into entries
    // that no longer exist.
    if (MIDIAliasManager::exists()) {
        MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
        for (int i = 0; i < aliases->getCount(); ++i)
            aliases->getAlias(i)->unbind();
    }
    // Only the manager that is the current instance clears it and marks the destruction.
    if (instance.load() == this) {
        instance.store(nullptr);
        destroyed = true;
    }
}

// ---------------------------------------------------------------- backends

void MidiManager::addFactory(MidiDeviceFactory* factory, bool rescanNow)
{
    // A null factory or a factory already in the list is ignored without a message.
    if (!factory)
        return;
    KMutexLock lock(midiLayerMutex());
    if (factories.contains(factory))
        return;
    // At most maxFactories (15) backends are used. A sixteenth is reported by its type name and
    // skipped.
    if (factories.size() >= maxFactories) {
        Kelo::reportError("MIDI manager: too many MIDI backends, '%s' is not used.",
                          factory->getTypeName(1).c_str());
        return;
    }
    factories.add(factory);
    // inputCounts and outputCounts stay index-aligned with factories, one slot per backend, and
    // each starts at -1.
    inputCounts.add(-1);
    outputCounts.add(-1);
    // The backend's device callbacks (opened, failed, closed, lost, messages) now reach this
    // manager.
    factory->setListener(this);
    // Entries remembered from settings before their backend was there get it now.
    for (int isInput = 0; isInput <= 1; ++isInput)
        for (int i = 0; i < entryCount(isInput); ++i) {
            MidiManagerDev* e = entry(i, isInput);
            // Entries loaded from settings keep a type code but have no factory. When a backend
            // with the same type code arrives, they get a cloned descriptor with the factory
            // filled in. The descriptor is never edited in place.
            if (!e->isBlank() && !e->getDescriptor()->factory && e->getTypeCode() == factory->getTypeCode()) {
                std::unique_ptr<MidiDeviceDescriptor> copy(e->getDescriptor()->clone());
                copy->factory = factory;
                e->setDescriptor(copy.get());
            }
        }
    // When the manager is stopped or no immediate rescan is wanted, clearing firstScanDone makes
    // the next query scan first. That only happens once the manager is running.
    if (rescanNow && !isStopped())
        requestRescan(10);
    else
        firstScanDone = 0;
}

void MidiManager::removeFactory(MidiDeviceFactory* factory, bool notify)
{
    bool affected = false;
    {
        KMutexLock lock(midiLayerMutex());
        // A factory that is not registered returns at once, without a notice.
        int i = factories.indexOf(factory);
        if (i < 0)
            return;
        // The same index is removed from all three parallel lists so they stay aligned.
        factories.removeRange(i, 1);
        inputCounts.removeRange(i, 1);
        outputCounts.removeRange(i, 1);
        if (factory->getListener() == this)
            factory->setListener(nullptr);
        for (int isInput = 0; isInput <= 1; ++isInput)
            for (int k = 0; k < entryCount(isInput); ++k) {
                MidiManagerDev* e = entry(k, isInput);
                if (e->getDescriptor()->factory != factory)
                    continue;
                affected = true;
                // The entry stays, with its name and type code, but loses its factory. addFactory
                // can attach a returning backend of the same type code to it again.
                std::unique_ptr<MidiDeviceDescriptor> copy(e->getDescriptor()->clone());
                copy->factory = nullptr;
                // The port object belongs to the departing backend: close and drop it.
                std::shared_ptr<MidiDeviceBase> old = e->detachDevice();
                if (old) {
                    bool wasOpen = old->isOpen();
                    old->close();
                    // A port that was open when its backend left is marked pending, so it counts
                    // as still needed.
                    if (wasOpen)
                        e->pending.store(1);
                }
                e->setDescriptor(copy.get());
                e->present.store(0);
            }
    }
    // The list notice goes out after the mutex is released, and only when some entry belonged to
    // the removed backend.
    if (notify && affected)
        sendListChanged();
}

MidiDeviceFactory* MidiManager::getFactory(int i) const
{
    KMutexLock lock(midiLayerMutex());
    return factories.get(i);
}

MidiDeviceFactory* MidiManager::findFactory(uint32_t typeCode) const
{
    // Type code 0 means "any backend". It has no factory of its own, so entries made with it get a
    // null factory.
    if (typeCode == 0)
        return nullptr;
    KMutexLock lock(midiLayerMutex());
    for (MidiDeviceFactory* f : factories)
        if (f->getTypeCode() == typeCode)
            return f;
    return nullptr;
}

// ---------------------------------------------------------------- lifecycle

void MidiManager::setStopped(bool stop, bool closeAll)
{
    // If the manager is already in the asked-for state, nothing changes. The one exception is a
    // repeated stop with closeAll, which still closes every port.
    if (stop == isStopped()) {
        if (stop && closeAll) {
            closeAllPorts();
        }
        return;
    }
    if (!stop) {
        // Start order: beforeStart runs while still stopped, then the flag is cleared, onStart
        // runs, and a full rescan is done. afterStart therefore sees the merged entries.
        MidiManagerInitializer::forEach([this](MidiManagerInitializer* i) { i->beforeStart(this); });
        stopped.store(0);
        MidiManagerInitializer::forEach([this](MidiManagerInitializer* i) { i->onStart(this); });
        rescan(false, true);
        MidiManagerInitializer::forEach([this](MidiManagerInitializer* i) { i->afterStart(this); });
        if (statisticsOn.load())
            statsTimer.start();
        return;
    }
    // The flag is set first, so requestRescan and hotplugEvent do nothing while the timers are
    // stopped and the ports are closed.
    stopped.store(1);
    retryTimer.stop();
    refreshTimer.stop();
    if (statisticsOn.load()) {
        statsTimer.stop();
        writeStatistics();
    }
    if (closeAll)
        closeAllPorts();
    Kelo::printMessage("MIDIManager stopped.");
    MidiManagerInitializer::forEach([this](MidiManagerInitializer* i) { i->afterStop(this); });
}

void MidiManager::closeAllPorts()
{
    KMutexLock lock(midiLayerMutex());
    // Inputs are closed first, then outputs, each forced.
    for (int isInput = 1; isInput >= 0; --isInput)
        for (int i = 0; i < entryCount(isInput); ++i)
            closePort(i, isInput, true);
    // After the forced closes, every entry is brought back to the requester rule of
    // updateOpenStates.
    updateOpenStates();
}

// ---------------------------------------------------------------- entries

int MidiManager::entryCount(int isInput) const
{
    std::lock_guard<std::mutex> lock(entryMutex);
    // Only entryMutex is taken, not the layer mutex, so the data path can call this too.
    return isInput ? inputs.size() : outputs.size();
}

MidiManagerDev* MidiManager::entry(int index, int isInput) const
{
    if (isInput)
        return inputEntry(index);
    return outputEntry(index);
}

MMDevIn* MidiManager::inputEntry(int index) const
{
    // For indexes 0..127 the atomic slot is read with acquire, which pairs with the release store
    // in appendEntry. A reader therefore sees a fully built entry, and a slot not yet filled reads
    // null. Negative and larger indexes take the locked list.
    if (index >= 0 && index < fastEntries)
        return fastInputs[index].load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(entryMutex);
    return inputs.get(index);
}

MMDevOut* MidiManager::outputEntry(int index) const
{
    if (index >= 0 && index < fastEntries)
        return fastOutputs[index].load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(entryMutex);
    return outputs.get(index);
}

MidiManagerDev* MidiManager::entryOf(MidiDeviceBase* port) const
{
    if (!port)
        return nullptr;
    // A port object records its own index and direction. It counts as belonging to that entry only
    // while the entry still holds that very object; otherwise, for example once it has been
    // detached or moved to another entry, the result is null.
    MidiManagerDev* e = entry(port->getIndex(), port->isInput());
    if (!e)
        return nullptr;
    std::shared_ptr<MidiDeviceBase> d = e->getDevice();
    return d.get() == port ? e : nullptr;
}

MidiManagerDev* MidiManager::appendEntry(int isInput, MidiDeviceDescriptor* descriptor, uint32_t typeCode)
{
    // Lock order is the layer mutex first, then entryMutex.
    KMutexLock lock(midiLayerMutex());
    std::lock_guard<std::mutex> entries(entryMutex);
    // The descriptor generation is bumped so that every cached counterpart is looked up again,
    // because a new entry may be someone's counterpart.
    descriptorsChanged();
    if (isInput) {
        // The new index is the current size. Entries are only appended and only deleted with the
        // manager, so an index stays valid and names the same port for the manager's life.
        auto* e = new MMDevIn(this, inputs.size(), descriptor, typeCode);
        if (inputs.size() < fastEntries)
            fastInputs[inputs.size()].store(e, std::memory_order_release);
        inputs.add(e);
        return e;
    }
    auto* e = new MMDevOut(this, outputs.size(), descriptor, typeCode);
    if (outputs.size() < fastEntries)
        fastOutputs[outputs.size()].store(e, std::memory_order_release);
    outputs.add(e);
    return e;
}

void MidiManager::scanIfNeverScanned()
{
    // firstScanDone is read without the layer mutex. A stopped manager never scans here, so
    // queries then see only the entries already known.
    if (!firstScanDone && !isStopped())
        rescan(true, true);
}

// ---------------------------------------------------------------- queries

int MidiManager::getPortCount(int isInput)
{
    scanIfNeverScanned();
    return entryCount(isInput);
}

std::unique_ptr<MidiDeviceDescriptor> MidiManager::getPort(int index, int isInput)
{
    scanIfNeverScanned();
    KMutexLock lock(midiLayerMutex());
    MidiManagerDev* e = entry(index, isInput);
    if (!e || e->isBlank())
        return nullptr;
    return std::unique_ptr<MidiDeviceDescriptor>(e->getDescriptor()->clone());
}

int MidiManager::findPort(const KString& name, int isInput, uint32_t typeCode)
{
    scanIfNeverScanned();
    KMutexLock lock(midiLayerMutex());
    // The search runs from the end, so with duplicate names the highest index wins. The comparison
    // is exact and case-sensitive.
    for (int i = entryCount(isInput) - 1; i >= 0; --i) {
        MidiManagerDev* e = entry(i, isInput);
        if (e->isBlank() || e->displayName() != name)
            continue;
        if (typeCode == 0 || e->getTypeCode() == typeCode)
            return i;
    }
    return -1;
}

namespace {

// Matching ignores case. Entries of the foreign type also match on their port object's own display
// name when one exists.
bool nameMatches(MidiManagerDev* e, const KString& name)
{
    if (e->displayName().equalsIgnoreCase(name))
        return true;
    if (e->getTypeCode() == MidiDeviceFactory::typeForeign)
        if (std::shared_ptr<MidiDeviceBase> d = e->getDevice())
            return d->getDisplayName().equalsIgnoreCase(name);
    return false;
}

}  // namespace

int MidiManager::findOrCreatePort(const KString& name, int isInput, uint32_t typeCode, bool create, bool notify)
{
    scanIfNeverScanned();
    // The name is trimmed and sanitized before comparing, so " Synth A " is looked up as "Synth
    // A".
    KString clean = name.trimmed();
    sanitizePortText(clean);
    int index;
    {
        KMutexLock lock(midiLayerMutex());
        for (int i = entryCount(isInput) - 1; i >= 0; --i) {
            MidiManagerDev* e = entry(i, isInput);
            if (e->isBlank() || !nameMatches(e, clean))
                continue;
            // Type code 0 on either side matches any backend. For example, a placeholder entry
            // created with code 0 is found by a later search for a specific backend.
            if (typeCode == 0 || e->getTypeCode() == 0 || e->getTypeCode() == typeCode)
                return i;
        }
        // An empty name is never created; that case and create being false both return -1.
        if (!create || clean.isEmpty())
            return -1;
        // The placeholder has no device index (-1). Its factory is the one for typeCode, which is
        // null for 0.
        auto* descriptor = new MidiDeviceDescriptor(findFactory(typeCode), isInput ? 1 : 0, -1, clean, KString(),
                                                    KString(), KString(), KString(), KString());
        index = appendEntry(isInput, descriptor, typeCode)->index;
        // The alias re-apply is requested under the mutex. The list notice is sent only after the
        // mutex is let go.
        if (notify)
            MIDIAliasManager::getInstance()->requestApply();
    }
    if (notify)
        sendListChanged();
    return index;
}

int MidiManager::getEntryCount(int isInput) const
{
    return entryCount(isInput);
}

KString MidiManager::getEntryName(int index, int isInput) const
{
    KMutexLock lock(midiLayerMutex());
    MidiManagerDev* e = entry(index, isInput);
    return e ? e->displayName() : KString();
}

bool MidiManager::isPresent(int index, int isInput) const
{
    // These state queries read atomics on the entry and take no layer mutex.
    MidiManagerDev* e = entry(index, isInput);
    return e && e->present.load() != 0;
}

bool MidiManager::isOpen(int index, int isInput) const
{
    MidiManagerDev* e = entry(index, isInput);
    return e && e->isOpen();
}

bool MidiManager::isPresentAndOpen(int index, int isInput) const
{
    MidiManagerDev* e = entry(index, isInput);
    return e && e->present.load() != 0 && e->isOpen();
}

bool MidiManager::isPending(int index, int isInput) const
{
    MidiManagerDev* e = entry(index, isInput);
    return e && e->pending.load() != 0;
}

KString MidiManager::getStatusText(int index, int isInput) const
{
    KMutexLock lock(midiLayerMutex());
    MidiManagerDev* e = entry(index, isInput);
    return e ? e->statusText : KString();
}

uint32_t MidiManager::getEntryTypeCode(int index, int isInput) const
{
    KMutexLock lock(midiLayerMutex());
    MidiManagerDev* e = entry(index, isInput);
    return e ? e->getTypeCode() : 0;
}

int MidiManager::getPortState(const MIDIAlias* alias) const
{
    // Evaluation order: a missing or direction-less alias, then no target, then no entry, then
    // pending-and-closed, then not present, then open or closed. For example, a requested alias
    // whose bound entry is absent and not pending gives StatePending; without requesters it gives
    // StateAbsent.
    if (!alias || alias->getDirection() == MIDIAlias::None)
        return StateNoAlias;
    KMutexLock lock(midiLayerMutex());
    bool requested = alias->hasRequesters();
    if (!alias->hasTarget())
        return requested ? StateNoTargetRequested : StateNoTarget;
    int isInput = alias->isInput() ? 1 : 0;
    MidiManagerDev* e = alias->getBoundIndex() >= 0 ? entry(alias->getBoundIndex(), isInput) : nullptr;
    if (!e)
        return requested ? StatePending : StateAbsent;
    bool open = e->isOpen();
    if (!open && e->pending.load())
        return StatePending;
    if (!e->present.load())
        return requested ? StatePending : StateAbsent;
    if (open)
        return requested ? StateOpenRequested : StateOpen;
    return requested ? StateClosedRequested : StateClosed;
}

std::shared_ptr<MidiDeviceBase> MidiManager::getDevice(int index, int isInput) const
{
    MidiManagerDev* e = entry(index, isInput);
    return e ? e->getDevice() : nullptr;
}

MIDIAlias* MidiManager::getOwnAlias(int index, int isInput)
{
    MidiManagerDev* e = entry(index, isInput);
    if (!e)
        return nullptr;
    // The fast path is a lock-free read. Binding happens at most once under the mutex; the alias
    // is re-checked there because another thread may have bound it meanwhile.
    if (MIDIAlias* bound = e->ownAlias.load())
        return bound;
    KMutexLock lock(midiLayerMutex());
    if (!e->ownAlias.load())
        e->bindAliases();
    return e->ownAlias.load();
}

int MidiManager::findCounterpart(int index, int isInput) const
{
    MidiManagerDev* e = entry(index, isInput);
    if (!e)
        return -1;
    // The cache packs the generation in the high 32 bits and the index in the low 32. For example,
    // generation 5 with index 2 is 0x0000000500000002, and -1 is stored as 0xFFFFFFFF and read
    // back as -1. A cache from an older generation is recomputed.
    const uint32_t generation = descriptorGeneration.load();
    const uint64_t remembered = e->counterpart.load(std::memory_order_acquire);
    if (remembered >> 32 == generation)
        return static_cast<int32_t>(static_cast<uint32_t>(remembered));
    KMutexLock lock(midiLayerMutex());
    if (e->isBlank())
        return -1;
    int found = -1;
    int other = isInput ? 0 : 1;
    // The lowest matching index of the other direction wins. A not-found result (-1) is cached
    // too, so a port with no counterpart is not searched again until the generation changes.
    for (int i = 0; i < entryCount(other) && found < 0; ++i) {
        MidiManagerDev* candidate = entry(i, other);
        if (!candidate->isBlank() && e->getDescriptor()->isCounterpart(candidate->getDescriptor(), true))
            found = i;
    }
    e->counterpart.store(static_cast<uint64_t>(generation) << 32 | static_cast<uint32_t>(found),
                         std::memory_order_release);
    return found;
}

MIDIAlias* MidiManager::resolveCounterpart(MIDIAlias* alias)
{
    // Aliases that stand for "the counterpart of a port" are not used by this
    // program: every alias resolves to itself.
    return alias;
}

int MidiManager::findEntryForAlias(MIDIAlias* alias, bool create)
{
    if (!alias || alias->getDirection() == MIDIAlias::None)
        return -1;
    int isInput = alias->isInput() ? 1 : 0;
    int bound = alias->getBoundIndex();
    // A bound entry is used only while its port is present. Otherwise the alias's target name is
    // searched (or created) with any backend type.
    if (bound >= 0 && isPresent(bound, isInput))
        return bound;
    KString target = alias->getTarget();
    if (target.isEmpty())
        return -1;
    return findOrCreatePort(target, isInput, 0, create, true);
}

// ---------------------------------------------------------------- requesters

void MidiManager::addRequester(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    if (!alias || !requester || alias->getDirection() == MIDIAlias::None)
        return;
    KMutexLock lock(midiLayerMutex());
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    // The port entry is made before the requester is added, so the alias has an entry to bind to
    // when the update ends. beginUpdate and endUpdate bracket both steps.
    aliases->beginUpdate();
    if (alias->hasTarget())
        findOrCreatePort(alias->getTarget(), alias->isInput() ? 1 : 0, 0, true, true);
    aliases->addRequester(alias, requester);
    aliases->endUpdate();
}

void MidiManager::removeRequester(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    MIDIAliasManager::getInstance()->removeRequester(alias, requester);
}

int MidiManager::removeRequesterEverywhere(MIDIDeviceRequester* requester)
{
    return MIDIAliasManager::getInstance()->removeRequesterEverywhere(requester);
}

void MidiManager::setRequesterAliases(MIDIDeviceRequester* requester, const MIDIAliasList* listA,
                                      const MIDIAliasList* listB)
{
    KMutexLock lock(midiLayerMutex());
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    aliases->beginUpdate();
    // Every alias of the manager is visited. It keeps the requester exactly when it has a
    // direction and is in either list; a null list counts as empty. The nested addRequester calls
    // open their own begin/end pairs inside this one.
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        bool wanted = alias->getDirection() != MIDIAlias::None &&
                      ((listA && listA->contains(alias)) || (listB && listB->contains(alias)));
        if (wanted)
            addRequester(alias, requester);
        else
            aliases->removeRequester(alias, requester);
    }
    aliases->endUpdate();
}

// ---------------------------------------------------------------- alias binding

void MidiManager::rebindAliases()
{
    KMutexLock lock(midiLayerMutex());
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        if (alias->getDirection() == MIDIAlias::None)
            continue;
        // The flag is cleared on every alias. It marks, for the third loop below, which aliases
        // were bound again in this pass.
        alias->setFlag(MIDIAlias::BoundInRebind, false);
        if (alias->hasRequestersOrWatchers() && alias->hasTarget()) {
            int isInput = alias->isInput() ? 1 : 0;
            KString target = alias->getTarget();
            bool found = false;
            for (int k = entryCount(isInput) - 1; k >= 0 && !found; --k) {
                MidiManagerDev* e = entry(k, isInput);
                found = !e->isBlank() && nameMatches(e, target);
            }
            // A needed target with no matching entry gets a placeholder entry (no factory, type
            // code 0), so binding has something to attach to. The name is sanitized but not
            // trimmed.
            if (!found) {
                KString clean = target;
                sanitizePortText(clean);
                appendEntry(isInput,
                            new MidiDeviceDescriptor(nullptr, isInput, -1, clean, KString(), KString(), KString(),
                                                     KString(), KString()),
                            0);
            }
        }
    }
    // Every entry binds its aliases, inputs first.
    for (int isInput = 1; isInput >= 0; --isInput)
        for (int k = 0; k < entryCount(isInput); ++k)
            entry(k, isInput)->bindAliases();
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        // Aliases still holding an index from before that were not bound again in this pass are
        // unbound. Aliases without a direction are always unbound.
        if (alias->getDirection() != MIDIAlias::None && alias->getBoundIndex() >= 0 &&
            !alias->hasFlag(MIDIAlias::BoundInRebind))
            alias->unbind();
        else if (alias->getDirection() == MIDIAlias::None)
            alias->unbind();
    }
    routesChanged();
    int total = entryCount(0) + entryCount(1);
    // Device aliases are rebound only when the number of entries changed since the last binding.
    // For example, 3 inputs plus 2 outputs is 5; against a remembered 4, this rebinds and sends a
    // list notice.
    if (total != boundEntryCount) {
        boundEntryCount = total;
        aliases->bindDeviceAliases();
        sendListChanged();
    }
}

void MidiManager::updateOpenStates()
{
    // Nothing is opened or closed while a scan runs or the manager is being destroyed.
    if (scanning.load() || destroying)
        return;
    KMutexLock lock(midiLayerMutex());
    for (int isInput = 0; isInput <= 1; ++isInput)
        for (int k = 0; k < entryCount(isInput); ++k) {
            MidiManagerDev* e = entry(k, isInput);
            if (e->isBlank())
                continue;
            bool requested = false;
            for (MIDIAlias* alias : e->aliases)
                if (alias->hasRequesters())
                    requested = true;
            // An entry with no alias, or whose aliases all lack requesters, is force-closed. A
            // needed entry that is neither open nor pending is opened; pending ones are left alone
            // here.
            if (e->aliases.isEmpty() || !requested)
                closePort(k, isInput, true);
            else if (!e->isOpen() && !e->pending.load())
                openPort(k, isInput, nullptr);
        }
}

void MidiManager::setThruTargetSource(ThruTargetSource source)
{
    {
        KMutexLock lock(midiLayerMutex());
        // The source is replaced under the mutex. routesChanged runs afterwards and takes the
        // mutex itself.
        thruTargetSource = std::move(source);
    }
    routesChanged();
}

void MidiManager::routesChanged()
{
    KMutexLock lock(midiLayerMutex());
    for (int isInput = 0; isInput <= 1; ++isInput)
        for (int k = 0; k < entryCount(isInput); ++k) {
            MidiManagerDev* e = entry(k, isInput);
            // Each entry gets a fresh list. Blank entries get no targets. An installed source
            // takes precedence over the router.
            auto targets = std::make_shared<MIDIAliasList>();
            if (!e->isBlank()) {
                if (thruTargetSource)
                    thruTargetSource(k, isInput, *targets);
                else if (MIDIRouter::exists())
                    MIDIRouter::getInstance()->getThruTargets(k, isInput, *targets);
            }
            // An empty result is stored as null instead of an empty list.
            e->setThruTargets(targets->isEmpty() ? nullptr : std::move(targets));
        }
    // Every entry is then brought to the requester rule of updateOpenStates.
    updateOpenStates();
}

void MidiManager::hotplugEvent(int kind)
{
    // Kinds 1 and -1 rescan at once on the calling thread; all other kinds, and any notice while
    // stopped, are ignored.
    if ((kind == 1 || kind == -1) && !isStopped())
        rescan(true, true);
}

// ---------------------------------------------------------------- listeners

void MidiManager::addIncomingListener(MIDIMessageListener* listener)
{
    // A null listener is skipped because its priority is read. Incoming and outgoing listeners are
    // kept ordered by that priority.
    if (listener)
        incomingListeners.add(listener, listener->getPriority());
}

void MidiManager::removeIncomingListener(MIDIMessageListener* listener)
{
    incomingListeners.remove(listener);
}

void MidiManager::addOutgoingListener(MIDIMessageListener* listener)
{
    if (listener)
        outgoingListeners.add(listener, listener->getPriority());
}

void MidiManager::removeOutgoingListener(MIDIMessageListener* listener)
{
    outgoingListeners.remove(listener);
}

void MidiManager::addPortListener(int index, int isInput, MIDIMessageListener* listener)
{
    // An index that has no entry is ignored.
    if (MidiManagerDev* e = entry(index, isInput))
        if (listener)
            e->portListeners.add(listener, listener->getPriority());
}

void MidiManager::removePortListener(int index, int isInput, MIDIMessageListener* listener)
{
    if (MidiManagerDev* e = entry(index, isInput))
        e->portListeners.remove(listener);
}

void MidiManager::addControlListener(MidiManagerDeviceControlListener* listener)
{
    controlListeners.add(listener);
}

void MidiManager::removeControlListener(MidiManagerDeviceControlListener* listener)
{
    controlListeners.remove(listener);
}

void MidiManager::addListListener(MidiDeviceListListener* listener)
{
    listListeners.add(listener);
}

void MidiManager::removeListListener(MidiDeviceListListener* listener)
{
    listListeners.remove(listener);
}

void MidiManager::addDiscoveryListener(DiscoveryListener* listener)
{
    discoveryListeners.add(listener);
}

void MidiManager::removeDiscoveryListener(DiscoveryListener* listener)
{
    discoveryListeners.remove(listener);
}

void MidiManager::sendNotice(int index, int isInput, const KString& text)
{
    // When noticesToListeners is 0, port notices go to the message log instead of the control
    // listeners.
    if (noticesToListeners)
        forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portNotice(index, isInput, text); });
    else
        Kelo::printMessageText(text);
}

void MidiManager::sendStatus(int index, int isInput, const KString& text)
{
    forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portStatus(index, isInput, text); });
}

void MidiManager::sendStateChanged(int index, int isInput)
{
    forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portStateChanged(index, isInput); });
}

void MidiManager::sendListChanged()
{
    // The callback returns true for each listener, so every list listener is told.
    listListeners.forEach([](MidiDeviceListListener* l) {
        l->portListChanged();
        return true;
    },
                          true);
}

}  // namespace Pk
