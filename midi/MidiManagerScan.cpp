// MidiManager: scanning - merging the backends' port lists into the entries and
// turning appeared and vanished ports into open, pending and closed states.
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortNames.h"

using Kelo::KMutexLock;
using Kelo::KString;
using Kelo::KStringList;

namespace Pk {

namespace {

void sanitizeDescriptor(MidiDeviceDescriptor* d)
{
    sanitizePortText(d->name);
    sanitizePortText(d->manufacturer);
    sanitizePortText(d->serial);
    sanitizePortText(d->interfaceId);
    sanitizePortText(d->location);
    sanitizePortText(d->auxId);
}

}  // namespace

// A running timer keeps its interval, so repeated requests merge into one rescan, and a later
// request with a shorter delay does not bring it forward.
void MidiManager::requestRescan(int delayMs)
{
    if (isStopped())
        return;
    if (refreshTimer.isActive())
        return;
    refreshTimer.setInterval(delayMs);
    refreshTimer.start();
}

// A factory counts as changed when its flag was set or when its input (1) or output (0) count
// differs from the cache, which every call overwrites. With 2 and 1 cached and 2 and 2 now, this
// returns true, and the next call compares against 2 and 2.
bool MidiManager::factoryChanged(int factoryIndex)
{
    MidiDeviceFactory* f = factories[factoryIndex];
    // Both flags are read before deciding, so the flag is cleared whatever the counts say.
    bool flagged = f->takeListChanged();
    int in = f->getDeviceCount(1);
    int out = f->getDeviceCount(0);
    bool changed = flagged || in != inputCounts[factoryIndex] || out != outputCounts[factoryIndex];
    inputCounts[factoryIndex] = in;
    outputCounts[factoryIndex] = out;
    return changed;
}

bool MidiManager::rescan(bool force, bool notify)
{
    if (isStopped())
        return false;
    midiLayerMutex().lock();
    if (scanning.load()) {
        // Re-entry (a query from a listener during the scan) or another thread
        // slipping in while the scan notifies: the running scan takes another pass.
        if (++rescanRequests > 10)
            scanning.store(0);
        midiLayerMutex().unlock();
        return false;
    }
    // firstScanDone is set only when a pass gets through, so until then every factory is merged
    // whether or not it reports a change.
    if (!firstScanDone)
        force = true;
    scanning.store(1);
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    aliases->beginUpdate();

    ScanResult result;
    if (runScanPasses(force, result))
        firstScanDone = 1;
    logScanResult(result);
    if (result.setChanged) {
        rebindAliases();
        aliases->requestApply();
    }
    // Ends the alias update: device aliases of new ports are made and bound here.
    aliases->endUpdate();
    // This is true when a request came after the last pass reset the counter, or when every pass
    // was abandoned. The follow-up rescan 5 ms later is scheduled only after the listeners have
    // run.
    bool moreRequests = rescanRequests.load() > 0;
    scanning.store(0);
    midiLayerMutex().unlock();

    notifyScan(result, notify);
    if (moreRequests)
        requestRescan(5);
    updateOpenStates();
    return result.setChanged;
}

// Each pass resets the request counter and then merges inputs, then outputs, of each forced or
// changed factory. A request that arrives meanwhile, or a change in the number of factories,
// abandons the pass before anything is evaluated. Only a pass that gets through evaluates outputs,
// then inputs, and returns true. False means every pass was abandoned.
bool MidiManager::runScanPasses(bool force, ScanResult& result)
{
    for (int pass = 0; pass < maxScanPasses; ++pass) {
        rescanRequests.store(0);
        const int factoryCount = factories.size();
        bool interrupted = false;
        for (int fi = 0; fi < factories.size() && !interrupted; ++fi) {
            if (force || factoryChanged(fi)) {
                for (int isInput = 1; isInput >= 0 && !interrupted; --isInput)
                    if (mergeFactory(fi, isInput, result.setChanged) < 0)
                        interrupted = true;
            } else {
                keepEntriesOf(factories[fi]->getTypeCode());
            }
            if (factories.size() != factoryCount || rescanRequests.load() > 0)
                interrupted = true;
        }
        if (interrupted || rescanRequests.load() > 0)
            continue;
        evaluateEntries(0, result.discoveredOut, result.vanishedOut, result.diff, result.setChanged);
        evaluateEntries(1, result.discoveredIn, result.vanishedIn, result.diff, result.setChanged);
        return true;
    }
    return false;
}

// For a factory whose listing is skipped, each of its entries is marked seen exactly when it is
// present, and isNew is cleared. As a result, evaluateEntries reports none of them as discovered
// or vanished.
void MidiManager::keepEntriesOf(uint32_t typeCode)
{
    for (int isInput = 0; isInput <= 1; ++isInput)
        for (int k = 0; k < entryCount(isInput); ++k) {
            MidiManagerDev* e = entry(k, isInput);
            if (e->getTypeCode() == typeCode) {
                e->seen = e->present.load();
                e->isNew = 0;
            }
        }
}

void MidiManager::logScanResult(const ScanResult& result)
{
    if (!logDiscovery)
        return;
    if (!result.discoveredIn.isEmpty())
        Kelo::printMessage("Discovered MIDI INPUT : %s", result.discoveredIn.join(",").c_str());
    if (!result.discoveredOut.isEmpty())
        Kelo::printMessage("Discovered MIDI OUTPUT: %s", result.discoveredOut.join(",").c_str());
    if (!result.vanishedIn.isEmpty())
        Kelo::printMessage("Vanished MIDI INPUT   : %s", result.vanishedIn.join(",").c_str());
    if (!result.vanishedOut.isEmpty())
        Kelo::printMessage("Vanished MIDI OUTPUT  : %s", result.vanishedOut.join(",").c_str());
}

// The list-changed message depends on notify, but state-changed messages and discovery callbacks
// go out for each diff element.
void MidiManager::notifyScan(const ScanResult& result, bool notify)
{
    if (!result.setChanged)
        return;
    if (notify)
        sendListChanged();
    for (const DevListDiffElement& d : result.diff) {
        sendStateChanged(d.index, d.isInput);
        discoveryListeners.forEach(
            [&](DiscoveryListener* l) {
                if (d.appeared)
                    l->portAppeared(this, d.index, d.isInput);
                else
                    l->portVanished(this, d.index, d.isInput);
            },
            true);
    }
}

// Entries of this backend and direction start unseen, and any the listing does not match stay
// unseen, so evaluateEntries treats them as gone. The function returns -1 when a rescan was
// requested during the listing, before any entry is matched or the count is cached; otherwise it
// returns 1 if something changed and 0 if not.
int MidiManager::mergeFactory(int factoryIndex, int isInput, bool& setChanged)
{
    MidiDeviceFactory* f = factories[factoryIndex];
    const uint32_t code = f->getTypeCode();
    for (int k = 0; k < entryCount(isInput); ++k) {
        MidiManagerDev* e = entry(k, isInput);
        if (e->getTypeCode() == code)
            e->seen = 0;
    }
    MidiDescriptorList listed;
    f->getDevices(isInput, listed);
    if (rescanRequests.load() > 0)
        return -1;
    (isInput ? inputCounts : outputCounts)[factoryIndex] = listed.size();

    bool changedHere = false;
    std::vector<PortTransfer> transfers;
    for (MidiDeviceDescriptor* d : listed) {
        if (!d)
            continue;
        // Every backend's texts pass here: control bytes never reach names, logs or settings.
        sanitizeDescriptor(d);
        d->factory = f;
        d->isInput = isInput;
        if (d->isBlank())
            continue;
        mergeListedPort(d, isInput, code, changedHere, transfers);
    }
    applyTransfers(transfers, isInput);
    if (changedHere)
        setChanged = true;
    return changedHere ? 1 : 0;
}

// Scanning down from the last entry, this picks the highest-index non-blank entry with the same
// name and the highest-index one for the same device. It reuses this backend's name match first,
// then the identity match when another backend holds the name, then an absent name match that has
// no identity match; failing all of these, it appends a new entry. So a port renamed from 'A' to
// 'B' gets a new entry 'B', which takes over the port object of 'A'.
void MidiManager::mergeListedPort(MidiDeviceDescriptor* d, int isInput, uint32_t code, bool& changedHere,
                                  std::vector<PortTransfer>& transfers)
{
    const KString name = d->displayName();
    MidiManagerDev* byName = nullptr;
    MidiManagerDev* byIdentity = nullptr;
    for (int k = entryCount(isInput) - 1; k >= 0; --k) {
        MidiManagerDev* e = entry(k, isInput);
        if (e->isBlank())
            continue;
        if (!byName && e->displayName() == name)
            byName = e;
        if (!byIdentity && e->getDescriptor()->isSameDevice(d))
            byIdentity = e;
    }
    MidiManagerDev* chosen;
    if (byName && byName->getTypeCode() == code) {
        chosen = byName;
    } else if (byName && byIdentity) {
        chosen = byIdentity;
    } else if (byName && !byIdentity && !byName->present.load()) {
        chosen = byName;
        chosen->setTypeCode(code);
    } else {
        chosen = appendEntry(isInput, d->clone(), code);
        changedHere = true;
    }
    chosen->seen = 1;
    if (!chosen->present.load()) {
        chosen->present.store(1);
        chosen->isNew = 1;
        changedHere = true;
    }
    if (!byIdentity && !chosen->getDescriptor()->isSameDevice(d)) {
        // Another port carries this name now: the old port object cannot serve it.
        std::shared_ptr<MidiDeviceBase> old = chosen->detachDevice();
        // Setting pending together with isNew makes evaluateEntries reopen the port at once
        // instead of starting the retry timer.
        if (old && old->isOpen()) {
            old->close();
            chosen->pending.store(1);
            chosen->isNew = 1;
        }
    }
    // The identity match hands its port object to the chosen entry. It stays pending if that
    // object was open, and it keeps its descriptor without the serial and interface id.
    if (byIdentity && byIdentity != chosen) {
        std::shared_ptr<MidiDeviceBase> moved = byIdentity->detachDevice();
        if (moved && moved->isOpen())
            byIdentity->pending.store(1);
        transfers.push_back(PortTransfer{chosen->index, moved});
        std::unique_ptr<MidiDeviceDescriptor> stripped(byIdentity->getDescriptor()->clone());
        stripped->serial.clear();
        stripped->interfaceId.clear();
        byIdentity->setDescriptor(stripped.get());
    }
    chosen->setDescriptor(d);
    // changedHere accumulates over this listing's earlier ports. So once anything has changed, an
    // open port that is listed with neither an interface id nor a serial is closed and set
    // pending, and evaluateEntries later reopens it or retries.
    if (changedHere && d->interfaceId.isEmpty() && d->serial.isEmpty() && chosen->isOpen()) {
        if (std::shared_ptr<MidiDeviceBase> dev = chosen->getDevice())
            dev->close();
        chosen->pending.store(1);
    }
}

// Losing an open port through the attach sets the target pending. Gaining an open port only
// through the transfer closes the moved object, so a transfer never leaves a closed entry open.
void MidiManager::applyTransfers(std::vector<PortTransfer>& transfers, int isInput)
{
    for (PortTransfer& t : transfers) {
        MidiManagerDev* target = entry(t.index, isInput);
        bool wasOpen = target->isOpen();
        target->attachDevice(t.device);
        bool nowOpen = target->isOpen();
        if (wasOpen && !nowOpen)
            target->pending.store(1);
        else if (!wasOpen && nowOpen)
            t.device->close();
    }
}

// A seen, present entry is reported when new; if it is pending and closed, it is opened at once
// when new, otherwise the retry timer is started. Any other entry is reported as vanished once,
// when it stops being present, and it is closed and set pending if it was open.
void MidiManager::evaluateEntries(int isInput, KStringList& discovered, KStringList& vanished,
                                  Kelo::KList<DevListDiffElement>& diff, bool& setChanged)
{
    for (int k = 0; k < entryCount(isInput); ++k) {
        MidiManagerDev* e = entry(k, isInput);
        if (e->isBlank())
            continue;
        if (e->seen && e->present.load()) {
            if (e->isNew) {
                discovered.add(e->displayName());
                diff.add(DevListDiffElement{k, isInput, 1});
            }
            if (e->pending.load() && !e->isOpen()) {
                if (e->isNew)
                    openPort(k, isInput, nullptr);
                else
                    startRetryTimer();
            }
            e->isNew = 0;
            continue;
        }
        const bool vanishedNow = e->present.load() != 0;
        if (vanishedNow) {
            vanished.add(e->displayName());
            diff.add(DevListDiffElement{k, isInput, 0});
            e->present.store(0);
            setChanged = true;
        }
        if (e->isOpen()) {
            closePort(k, isInput, true);
            setPending(e, true);
        }
        // The search also runs for entries that were already absent. So a pending port that
        // vanished earlier is handed over as soon as another backend lists a name that is equal
        // ignoring case.
        MidiManagerDev* replacement = nullptr;
        const KString name = e->displayName();
        for (int other = 0; other < entryCount(isInput) && !replacement; ++other) {
            MidiManagerDev* o = entry(other, isInput);
            if (o != e && !o->isBlank() && o->present.load() && o->getTypeCode() != e->getTypeCode() &&
                o->displayName().equalsIgnoreCase(name))
                replacement = o;
        }
        // For example, suppose an open 'Synth' of one backend vanishes while another backend lists
        // 'SYNTH'. It is closed and set pending above, then emptied here, and the other entry is
        // opened.
        if (replacement) {
            // The port lives on in another backend's entry: continue there.
            bool wasPending = e->pending.load() != 0;
            e->pending.store(0);
            std::shared_ptr<MidiDeviceBase> old = e->detachDevice();
            if (old)
                old->close();
            MidiDeviceDescriptor blank;
            e->setDescriptor(&blank);
            e->aliases.clear();
            e->ownAlias.store(nullptr);
            setChanged = true;
            if (wasPending)
                openPort(replacement->index, isInput, nullptr);
        } else if (vanishedNow && e->pending.load()) {
            e->statusText = KString::formatted("MIDI %s '%s' unplugged. It is set to 'pending'.",
                                               directionText(isInput), name.c_str());
            startNotifyTimer();
        }
    }
}

}  // namespace Pk
