/*
 * Caches each backend's input and output port lists and prepares them the same way for every
 * backend. Each query first calls refresh. Under the factory mutex, refresh re-enumerates only
 * when forced, when the list was never filled, when the cache has aged past the interval, or when
 * markChanged flagged it. refreshList cleans the port texts and sorts non-owning pointers in the
 * scratch list. It then numbers ports of equal name, and query methods copy clones or strings out
 * under the mutex.
 */
#include "midi/MidiDeviceFactory.h"

#include <algorithm>

#include "foundation/core/KTime.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortNames.h"

using Kelo::KMutexLock;
using Kelo::KString;
using Kelo::KStringList;

namespace Pk {

MidiDeviceFactory::~MidiDeviceFactory()
{
    removeFromManager();
}

void MidiDeviceFactory::removeFromManager()
{
    // Checking exists lets a factory be destroyed after the manager is gone without recreating it.
    if (MidiManager::exists())
        MidiManager::getInstance()->removeFactory(this, false);
}

void MidiDeviceFactory::markChanged()
{
    // listChanged is for the manager's scan (takeListChanged); refreshDue only bypasses the cache
    // age in refresh.
    listChanged.store(1);
    refreshDue.store(1);
}

void MidiDeviceFactory::refreshNow()
{
    refresh(true);
}

void MidiDeviceFactory::refresh(bool force)
{
    KMutexLock lock(mutex);
    uint32_t now = Kelo::nowMs();
    // A changed list is read again at once, not only after the cache has aged:
    // the manager's scan that follows an announcement must see the new port.
    if (!force && lastRefresh != 0 && now - lastRefresh < static_cast<uint32_t>(refreshIntervalMs) &&
        refreshDue.load() == 0)
        return;
    refreshDue.store(0);
    // 0 means never refreshed, so a clock reading of 0 is stored as 1.
    lastRefresh = now == 0 ? 1 : now;
    refreshList(1, inputs);
    refreshList(0, outputs);
}

namespace {

bool sortsBefore(const MidiDeviceDescriptor* a, const MidiDeviceDescriptor* b)
{
    int c = naturalCompare(a->name, b->name);
    if (c != 0)
        return c < 0;
    c = (a->serial + a->interfaceId).compare(b->serial + b->interfaceId);
    if (c != 0)
        return c < 0;
    return a->index < b->index;
}

}  // namespace

void MidiDeviceFactory::refreshList(int isInput, MidiDescriptorList& list)
{
    enumerate(isInput, list);
    for (MidiDeviceDescriptor* d : list) {
        // Names come from other programs and from USB descriptors.
        sanitizePortText(d->name);
        sanitizePortText(d->manufacturer);
        sanitizePortText(d->serial);
        sanitizePortText(d->interfaceId);
        sanitizePortText(d->location);
        sanitizePortText(d->auxId);
    }
    // The scratch list is shared by both directions, so it is emptied before and after each use.
    sorted.clear();
    for (MidiDeviceDescriptor* d : list)
        if (d)
            sorted.add(d);
    std::stable_sort(sorted.begin(), sorted.end(), sortsBefore);

    const int n = sorted.size();
    Kelo::KList<bool> marked;
    for (int i = 0; i < n; ++i)
        marked.add(false);
    for (int i = 0; i < n; ++i) {
        MidiDeviceDescriptor* d = sorted[i];
        if (i == 0) {
            d->duplicateIndex = 0;
            continue;
        }
        MidiDeviceDescriptor* previous = sorted[i - 1];
        // Neighbours after sorting form runs of equal names; for three "Synth" ports the indexes
        // become 1, 2, 3, while a lone name gets 0.
        if (d->name.equalsIgnoreCase(previous->name)) {
            if (previous->duplicateIndex == 0)
                previous->duplicateIndex = 1;
            d->duplicateIndex = previous->duplicateIndex + 1;
            // Equal names on the same device get the number written into the name ("Synth 1",
            // "Synth 2") with the index cleared.
            if (d->interfaceId.isNotEmpty() && previous->interfaceId.isNotEmpty() && d->isSameDevice(previous)) {
                marked[i] = true;
                marked[i - 1] = true;
            }
        } else {
            d->duplicateIndex = 0;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!marked[i])
            continue;
        MidiDeviceDescriptor* d = sorted[i];
        d->name = KString::formatted("%s %d", d->name.c_str(), d->duplicateIndex);
        d->duplicateIndex = 0;
    }
    sorted.clear();
}

int MidiDeviceFactory::getDeviceCount(int isInput)
{
    refresh(false);
    KMutexLock lock(mutex);
    return isInput ? inputs.size() : outputs.size();
}

void MidiDeviceFactory::getDevices(int isInput, MidiDescriptorList& list)
{
    refresh(false);
    list.clear();
    KMutexLock lock(mutex);
    for (const MidiDeviceDescriptor* d : isInput ? inputs : outputs)
        if (d)
            list.add(d->clone());
}

void MidiDeviceFactory::getDeviceNames(int isInput, KStringList& names)
{
    refresh(false);
    names.clear();
    KMutexLock lock(mutex);
    for (const MidiDeviceDescriptor* d : isInput ? inputs : outputs)
        if (d)
            names.add(d->displayName());
}

void MidiDeviceFactory::getAuxIds(int isInput, KStringList& ids)
{
    refresh(false);
    ids.clear();
    KMutexLock lock(mutex);
    for (const MidiDeviceDescriptor* d : isInput ? inputs : outputs)
        if (d)
            ids.add(d->auxId);
}

}  // namespace Pk
