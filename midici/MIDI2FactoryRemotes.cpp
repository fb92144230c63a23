// MIDI2Factory: the table of remote device records.
//
// The table is an owning list in discovery order with its indexes beside it:
// by MUID; the chain of all records in the order they were last heard (the
// least recently heard one makes room when the table is full); and per hash of
// the Discovery data a chain in the same order, for the search of a device
// that changed its MUID. All of them change together under the table mutex.
// Records that leave the table go to the removed list (own mutex), from which
// the change notification announces and deletes them.
#include "foundation/core/KTextBuilder.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIText.h"

namespace Pk {

namespace {

uint64_t dataKey(const DiscoveryData& data)
{
    uint64_t key = data.manufacturer;
    key = key * 0x9E3779B97F4A7C15ull + data.family;
    key = key * 0x9E3779B97F4A7C15ull + data.model;
    key = key * 0x9E3779B97F4A7C15ull + data.version;
    key = key * 0x9E3779B97F4A7C15ull + data.categories;
    key = key * 0x9E3779B97F4A7C15ull + data.receiveSize;
    return key;
}

/** Evictions closer together than this belong to one burst and are logged once. */
constexpr int EvictionBurstGapMs = 1000;

// The two chains share these steps; Link names the pair of link fields.
using Link = MIDI2DeviceInfo* MIDI2DeviceInfo::*;

template <typename Chain>
void unlink(Chain& chain, MIDI2DeviceInfo* remote, Link previous, Link next)
{
    MIDI2DeviceInfo* before = remote->*previous;
    MIDI2DeviceInfo* after = remote->*next;
    (before ? before->*next : chain.first) = after;
    (after ? after->*previous : chain.last) = before;
    remote->*previous = nullptr;
    remote->*next = nullptr;
}

template <typename Chain>
void append(Chain& chain, MIDI2DeviceInfo* remote, Link previous, Link next)
{
    remote->*previous = chain.last;
    remote->*next = nullptr;
    (chain.last ? chain.last->*next : chain.first) = remote;
    chain.last = remote;
}

}  // namespace

void MIDI2Factory::setRemoteLimit(int limit)
{
    remoteLimit.store(limit > 0 ? limit : 1);
}

void MIDI2Factory::indexRemoteLocked(MIDI2DeviceInfo* remote)
{
    uint64_t key = dataKey(remote->discoveryData());
    append(remotesByData[key], remote, &MIDI2DeviceInfo::dataPrevious, &MIDI2DeviceInfo::dataNext);
    remote->tableDataKey = key;
    remote->inDataIndex = true;
}

void MIDI2Factory::unindexDataLocked(MIDI2DeviceInfo* remote)
{
    if (!remote->inDataIndex)
        return;
    auto chain = remotesByData.find(remote->tableDataKey);
    if (chain != remotesByData.end()) {
        unlink(chain->second, remote, &MIDI2DeviceInfo::dataPrevious, &MIDI2DeviceInfo::dataNext);
        if (!chain->second.first)
            remotesByData.erase(chain);
    }
    remote->inDataIndex = false;
}

void MIDI2Factory::unindexRemoteLocked(MIDI2DeviceInfo* remote)
{
    unindexDataLocked(remote);
    unlink(heardChain, remote, &MIDI2DeviceInfo::heardPrevious, &MIDI2DeviceInfo::heardNext);
    auto byMUID = remotesByMUID.find(remote->muid());
    if (byMUID != remotesByMUID.end() && byMUID->second == remote)
        remotesByMUID.erase(byMUID);
}

// Both chains stay in the order the records were heard, since every record
// heard goes to their end with the time of now().
void MIDI2Factory::heardLocked(MIDI2DeviceInfo* remote, uint32_t time)
{
    remote->lastSeenMs.store(time);
    if (heardChain.last != remote) {
        unlink(heardChain, remote, &MIDI2DeviceInfo::heardPrevious, &MIDI2DeviceInfo::heardNext);
        append(heardChain, remote, &MIDI2DeviceInfo::heardPrevious, &MIDI2DeviceInfo::heardNext);
    }
    if (remote->inDataIndex) {
        RecordChain& chain = remotesByData[remote->tableDataKey];
        if (chain.last != remote) {
            unlink(chain, remote, &MIDI2DeviceInfo::dataPrevious, &MIDI2DeviceInfo::dataNext);
            append(chain, remote, &MIDI2DeviceInfo::dataPrevious, &MIDI2DeviceInfo::dataNext);
        }
    }
}

MIDI2DeviceInfo* MIDI2Factory::findRemote(muid_t muid) const
{
    std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
    auto found = remotesByMUID.find(muid);
    return found == remotesByMUID.end() ? nullptr : found->second;
}

bool MIDI2Factory::hasRemote(muid_t muid) const
{
    return findRemote(muid) != nullptr;
}

MIDI2DeviceInfo* MIDI2Factory::touchRemote(muid_t muid)
{
    return touchRemote(muid, Kelo::nowMs());
}

MIDI2DeviceInfo* MIDI2Factory::touchRemote(muid_t muid, uint32_t time)
{
    std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
    auto found = remotesByMUID.find(muid);
    if (found == remotesByMUID.end())
        return nullptr;
    heardLocked(found->second, time);
    return found->second;
}

MIDI2DeviceInfo* MIDI2Factory::findRemoteByData(const DiscoveryData& data, MIDIAlias* input, int minimumAgeMs) const
{
    uint32_t time = Kelo::nowMs();
    std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
    auto chain = remotesByData.find(dataKey(data));
    if (chain == remotesByData.end())
        return nullptr;
    for (MIDI2DeviceInfo* remote = chain->second.first; remote; remote = remote->dataNext) {
        if (static_cast<int32_t>(time - remote->lastSeen()) < minimumAgeMs)
            return nullptr;  // it and every record after it were heard too recently
        if (input && remote->inputPort() != input)
            continue;
        if (remote->discoveryData() == data)
            return remote;
    }
    return nullptr;
}

MIDI2DeviceInfo* MIDI2Factory::evictLocked()
{
    MIDI2DeviceInfo* oldest = heardChain.first;
    if (!oldest)
        return nullptr;
    unindexRemoteLocked(oldest);
    remotes.release(remotes.indexOf(oldest));
    evictedRemotes.fetch_add(1);
    return oldest;
}

MIDI2DeviceInfo* MIDI2Factory::createRemote(muid_t muid, const DiscoveryData& data)
{
    if (!isDeviceMUID(muid))
        return nullptr;
    auto* remote = new (std::nothrow) MIDI2DeviceInfo;
    if (!remote)
        return nullptr;
    remote->setOwn(false);
    remote->setMUID(muid);
    remote->identity = data;  // nobody can see the record yet: no lock, no notice
    const uint32_t time = Kelo::nowMs();
    Kelo::KList<MIDI2DeviceInfo*> evicted;
    bool logEviction = false;
    int limit = 0;
    {
        std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
        auto existing = remotesByMUID.find(muid);
        if (existing != remotesByMUID.end()) {
            delete remote;
            return existing->second;
        }
        limit = remoteLimit.load();
        while (remotes.size() >= limit) {
            MIDI2DeviceInfo* oldest = evictLocked();
            if (!oldest)
                break;
            evicted.add(oldest);
        }
        if (!evicted.isEmpty()) {
            logEviction = !evictedBefore || static_cast<int32_t>(time - lastEvictionMs) >= EvictionBurstGapMs;
            evictedBefore = true;
            lastEvictionMs = time;
        }
        remotes.add(remote);
        remotesByMUID[muid] = remote;
        append(heardChain, remote, &MIDI2DeviceInfo::heardPrevious, &MIDI2DeviceInfo::heardNext);
        remote->lastSeenMs.store(time);
        indexRemoteLocked(remote);
        // Listed as new before the table lock is let go: a removal right
        // after finds it there (retire), so it is never announced as added
        // after it was deleted.
        std::lock_guard<std::mutex> newGuard(newRemotesLock);
        newRemotes.add(remote);
    }
    if (logEviction) {
        Kelo::KTextBuilder line;
        line.add("MIDI 2.0: the table of remote devices is full (").addInt(limit);
        line.add(" records): the records heard from least recently make room for new ones, first MUID ");
        addMUIDText(line, evicted[0]->muid());
        Kelo::reportWarningText(line.toString());
    }
    for (MIDI2DeviceInfo* oldest : evicted)
        retire(oldest);
    markChanged();
    return remote;
}

bool MIDI2Factory::rekeyRemote(MIDI2DeviceInfo* remote, muid_t newMUID)
{
    if (!remote || !isDeviceMUID(newMUID))
        return false;
    const uint32_t time = Kelo::nowMs();
    muid_t oldMUID = NoMUID;
    {
        std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
        auto current = remotesByMUID.find(remote->muid());
        if (current == remotesByMUID.end() || current->second != remote || remotesByMUID.count(newMUID))
            return false;  // not in the table, or the MUID is taken
        remotesByMUID.erase(current);
        oldMUID = remote->currentMUID.exchange(newMUID);
        remotesByMUID[newMUID] = remote;
        heardLocked(remote, time);
    }
    // The record's listeners are told outside the table lock: they may look
    // records up themselves.
    remote->muidReplaced(oldMUID);
    markChanged();
    return true;
}

void MIDI2Factory::storeRemoteDiscoveryData(MIDI2DeviceInfo* remote, const DiscoveryData& data)
{
    if (!remote)
        return;
    {
        std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
        // Re-filed under the new data, at the end of its chain (it was just
        // heard); the MUID index is kept.
        bool inTable = remote->inDataIndex;
        unindexDataLocked(remote);
        remote->storeDiscoveryData(data);
        if (inTable)
            indexRemoteLocked(remote);
    }
    // Told outside the table lock: listeners may look records up themselves.
    remote->changed(MIDI2DeviceInfo::PendingDiscoveryData);
}

void MIDI2Factory::retire(MIDI2DeviceInfo* remote)
{
    {
        std::lock_guard<std::mutex> guard(newRemotesLock);
        newRemotes.remove(remote);
    }
    {
        std::lock_guard<std::mutex> guard(removedRemotesLock);
        if (!removedRemotes.contains(remote))
            removedRemotes.add(remote);
    }
    markChanged();
}

bool MIDI2Factory::removeRemote(muid_t muid)
{
    MIDI2DeviceInfo* remote = nullptr;
    {
        std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
        auto found = remotesByMUID.find(muid);
        if (found == remotesByMUID.end())
            return false;
        remote = found->second;
        unindexRemoteLocked(remote);
        remotes.release(remotes.indexOf(remote));
    }
    retire(remote);
    return true;
}

bool MIDI2Factory::removeRemoteAt(int index)
{
    MIDI2DeviceInfo* remote = nullptr;
    {
        std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
        remote = remotes.get(index);
        if (!remote)
            return false;
        unindexRemoteLocked(remote);
        remotes.release(index);
    }
    retire(remote);
    return true;
}

void MIDI2Factory::clearRemotes()
{
    suspendNotifications();
    for (int i = getRemoteCount() - 1; i >= 0; --i)
        removeRemoteAt(i);
    resumeNotifications();
}

int MIDI2Factory::getRemoteCount() const
{
    std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
    return remotes.size();
}

MIDI2DeviceInfo* MIDI2Factory::getRemote(int index) const
{
    std::lock_guard<Kelo::KLeafMutex> guard(remotesLock);
    return remotes.get(index);
}

}  // namespace Pk
