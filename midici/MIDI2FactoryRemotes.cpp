// MIDI2Factory: the table of remote device records.
//
// The table is an owning list in discovery order with two indexes beside it:
// by MUID, and by a hash of the identity numbers for the search of a device
// that changed its MUID. All three change together under the table mutex.
// Records that leave the table go to the removed list (own mutex), from which
// the change notification announces and deletes them.
#include "foundation/core/KTime.h"
#include "midici/MIDI2Factory.h"

using Kelo::KList;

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

}  // namespace

void MIDI2Factory::indexRemoteLocked(MIDI2DeviceInfo* remote)
{
    uint64_t key = dataKey(remote->discoveryData());
    remotesByData.emplace(key, remote);
    remote->tableDataKey = key;
    remote->inDataIndex = true;
}

void MIDI2Factory::unindexDataLocked(MIDI2DeviceInfo* remote)
{
    if (!remote->inDataIndex)
        return;
    auto range = remotesByData.equal_range(remote->tableDataKey);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == remote) {
            remotesByData.erase(it);
            break;
        }
    remote->inDataIndex = false;
}

void MIDI2Factory::unindexRemoteLocked(MIDI2DeviceInfo* remote)
{
    unindexDataLocked(remote);
    auto byMUID = remotesByMUID.find(remote->muid());
    if (byMUID != remotesByMUID.end() && byMUID->second == remote)
        remotesByMUID.erase(byMUID);
}

MIDI2DeviceInfo* MIDI2Factory::findRemote(muid_t muid) const
{
    std::lock_guard<std::mutex> guard(remotesLock);
    auto found = remotesByMUID.find(muid);
    return found == remotesByMUID.end() ? nullptr : found->second;
}

bool MIDI2Factory::hasRemote(muid_t muid) const
{
    return findRemote(muid) != nullptr;
}

MIDI2DeviceInfo* MIDI2Factory::findRemoteByData(const DiscoveryData& data, MIDIAlias* input, int minimumAgeMs) const
{
    uint32_t now = Kelo::nowMs();
    std::lock_guard<std::mutex> guard(remotesLock);
    auto range = remotesByData.equal_range(dataKey(data));
    MIDI2DeviceInfo* first = nullptr;
    int firstIndex = 0;
    for (auto it = range.first; it != range.second; ++it) {
        MIDI2DeviceInfo* remote = it->second;
        if (input && remote->inputPort() != input)
            continue;
        if (static_cast<int32_t>(now - remote->lastSeen()) < minimumAgeMs)
            continue;
        if (remote->discoveryData() != data)
            continue;
        // The first in discovery order, as a scan of the table would find it.
        int index = remotes.indexOf(remote);
        if (!first || index < firstIndex) {
            first = remote;
            firstIndex = index;
        }
    }
    return first;
}

MIDI2DeviceInfo* MIDI2Factory::createRemote(muid_t muid, const DiscoveryData& data)
{
    if (muid == NoMUID || muid == BroadcastMUID || muid > MUIDMask)
        return nullptr;
    auto* remote = new (std::nothrow) MIDI2DeviceInfo;
    if (!remote)
        return nullptr;
    remote->setOwn(false);
    remote->setMUID(muid);
    remote->setLastSeen(Kelo::nowMs());
    remote->identity = data;  // nobody can see the record yet: no lock, no notice
    {
        std::lock_guard<std::mutex> guard(remotesLock);
        auto existing = remotesByMUID.find(muid);
        if (existing != remotesByMUID.end()) {
            delete remote;
            return existing->second;
        }
        remotes.add(remote);
        remotesByMUID[muid] = remote;
        indexRemoteLocked(remote);
        // Listed as new before the table lock is let go: a removal right
        // after finds it there (retire), so it is never announced as added
        // after it was deleted.
        std::lock_guard<std::mutex> newGuard(newRemotesLock);
        newRemotes.add(remote);
    }
    markChanged();
    return remote;
}

bool MIDI2Factory::rekeyRemote(MIDI2DeviceInfo* remote, muid_t newMUID)
{
    if (!remote || newMUID == NoMUID || newMUID == BroadcastMUID)
        return false;
    muid_t oldMUID = NoMUID;
    {
        std::lock_guard<std::mutex> guard(remotesLock);
        if (remotesByMUID.count(newMUID) || !remotes.contains(remote))
            return false;
        remotesByMUID.erase(remote->muid());
        oldMUID = remote->currentMUID.exchange(newMUID);
        remotesByMUID[newMUID] = remote;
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
        std::lock_guard<std::mutex> guard(remotesLock);
        // Re-filed under the new data; the MUID index is kept.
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
        std::lock_guard<std::mutex> guard(remotesLock);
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
        std::lock_guard<std::mutex> guard(remotesLock);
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
    std::lock_guard<std::mutex> guard(remotesLock);
    return remotes.size();
}

MIDI2DeviceInfo* MIDI2Factory::getRemote(int index) const
{
    std::lock_guard<std::mutex> guard(remotesLock);
    return remotes.get(index);
}

}  // namespace Pk
