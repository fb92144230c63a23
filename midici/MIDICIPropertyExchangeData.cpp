// The resource store of MIDICIPropertyExchangeData: resources, "ResourceList"
// handling, the properties file and the batched notifications.
#include "midici/MIDICIPropertyExchangeData.h"

#include "foundation/log/KLog.h"

using Kelo::KList;
using Kelo::KMutexLock;
using Kelo::KString;
using Kelo::KStringList;
using Kelo::KVar;

namespace Pk {


MIDICIPropertyExchangeData::MIDICIPropertyExchangeData() = default;

MIDICIPropertyExchangeData::~MIDICIPropertyExchangeData()
{
    // The object's own listeners hear of the destruction first, then the all-data listeners, while
    // every member is still in place.
    listeners.forEach([this](Listener* l) { l->dataDestroyed(*this); });
    allDataListeners().forEach([this](Listener* l) { l->dataDestroyed(*this); });
}

// --- Resources ---------------------------------------------------------------

KVar MIDICIPropertyExchangeData::resource(const KString& name)
{
    KMutexLock guard(lock);
    // For "DeviceInfo", the text defaults are written into the store itself under the lock. No
    // notification is marked here, so listeners are not told of this fill-in.
    if (name == MIDICIResource::DeviceInfo)
        applyDeviceInfoDefaultsLocked();
    const KVar* value = store.member(name);
    return value ? *value : KVar(KVar::KindUndefined);
}

KVar MIDICIPropertyExchangeData::resources() const
{
    KMutexLock guard(lock);
    return store;
}

void MIDICIPropertyExchangeData::setResource(const KString& name, const KVar& value)
{
    // The update bracket encloses the locked block, so flags are marked inside it and endUpdate
    // calls listeners only after the lock is released.
    beginUpdate();
    {
        KMutexLock guard(lock);
        store.setMember(name, value);
        if (name == MIDICIResource::DeviceInfo) {
            applyDeviceInfoDefaultsLocked();
            markPending(PendingResourceList | PendingDeviceInfo);
        } else {
            markPending(PendingResourceList);
            if (name == MIDICIResource::ResourceList && value.isArray())
                markPending(pruneToResourceListLocked(value));
        }
    }
    endUpdate();
}

int MIDICIPropertyExchangeData::pruneToResourceListLocked(const KVar& list)
{
    KStringList named;
    // The list's own name is added first so that "ResourceList" survives; entries that are not
    // objects name nothing.
    named.add(MIDICIResource::ResourceList);
    for (int i = 0; i < list.count(); ++i) {
        const KVar& entry = list.item(i);
        if (entry.isObject())
            named.add(entryName(entry));
    }
    int flags = 0;
    // Walks backward so that removing index i never shifts a member not yet visited. For example,
    // a store of DeviceInfo, A, B and ResourceList with a list naming only A loses B and
    // DeviceInfo, and the result is 2 | 4 = 6.
    for (int i = store.count() - 1; i >= 0; --i) {
        KString stored = store.memberName(i);
        if (named.indexOf(stored.c_str()) >= 0)
            continue;
        store.remove(i);
        flags |= PendingResourceList;
        if (stored == MIDICIResource::DeviceInfo)
            flags |= PendingDeviceInfo;
    }
    return flags;
}

bool MIDICIPropertyExchangeData::removeResource(const KString& name)
{
    // The request is refused before the update bracket opens, so nothing is marked or sent.
    if (name == MIDICIResource::DeviceInfo)
        return false;
    beginUpdate();
    bool removed;
    {
        KMutexLock guard(lock);
        removed = store.removeMember(name);
    }
    // Only an actual removal marks the list; endUpdate still runs to close the bracket.
    if (removed)
        markPending(PendingResourceList);
    endUpdate();
    return removed;
}

bool MIDICIPropertyExchangeData::replaceAll(const KVar& object)
{
    if (!object.isObject())
        return false;
    beginUpdate();
    {
        KMutexLock guard(lock);
        // The new object is built on its own and swapped in at once: a kept "DeviceInfo" goes
        // first, then the members of object in their order. A "ResourceList" inside object is
        // stored as given, without the pruning that setResource does.
        bool bringsDeviceInfo = object.hasMember(MIDICIResource::DeviceInfo);
        KVar fresh(KVar::KindObject);
        const KVar* kept = store.member(MIDICIResource::DeviceInfo);
        if (!bringsDeviceInfo && kept)
            fresh.setMember(MIDICIResource::DeviceInfo, *kept);
        for (int i = 0; i < object.count(); ++i)
            fresh.setMember(object.memberName(i), object.memberAt(i));
        store = std::move(fresh);
        if (bringsDeviceInfo) {
            applyDeviceInfoDefaultsLocked();
            markPending(PendingDeviceInfo);
        }
        // The list is always marked, even when object has no members.
        markPending(PendingResourceList);
    }
    endUpdate();
    return true;
}

KStringList MIDICIPropertyExchangeData::resourceNames(bool withListEntries) const
{
    KStringList names;
    KMutexLock guard(lock);
    for (int i = 0; i < store.count(); ++i) {
        KString name = store.memberName(i);
        names.add(name);
        const KVar& value = store.memberAt(i);
        // Entry names are added right after the "ResourceList" name, so they sit between it and
        // the next stored member.
        if (withListEntries && name == MIDICIResource::ResourceList && value.isArray())
            for (int k = 0; k < value.count(); ++k)
                if (value.item(k).isObject())
                    names.add(entryName(value.item(k)));
    }
    return names;
}

bool MIDICIPropertyExchangeData::hasResource(const KString& name, bool withListEntries) const
{
    {
        // The locked scope closes before resourceListEntry runs, because that method takes the
        // same lock itself.
        KMutexLock guard(lock);
        if (store.hasMember(name))
            return true;
    }
    return withListEntries && !resourceListEntry(name).isNullish();
}

KVar MIDICIPropertyExchangeData::resourceListEntry(const KString& name) const
{
    KMutexLock guard(lock);
    const KVar* list = store.member(MIDICIResource::ResourceList);
    if (list && list->isArray())
        for (int i = 0; i < list->count(); ++i) {
            const KVar& entry = list->item(i);
            // When several entries name the same resource, the first match wins.
            if (entry.isObject() && entryName(entry) == name)
                return entry;
        }
    return KVar(KVar::KindUndefined);
}

KString MIDICIPropertyExchangeData::entryName(const KVar& entry)
{
    return entry.memberText("resource");
}

bool MIDICIPropertyExchangeData::entryFlag(const KVar& entry, const KString& member, bool fallback)
{
    const KVar* value = entry.member(member);
    // Only a real bool counts; a text "true" or a number gives the fallback.
    return value && value->kind() == KVar::KindBool ? value->toBool() : fallback;
}

MIDICIPropertyExchangeData::CanSet MIDICIPropertyExchangeData::entryCanSet(const KVar& entry)
{
    KString canSet = entry.memberText("canSet");
    if (canSet == "full")
        return CanSetFull;
    if (canSet == "partial")
        return CanSetPartial;
    // A missing canSet, or any text other than these two, gives CanSetNone.
    return CanSetNone;
}

bool MIDICIPropertyExchangeData::isListResource(const KString& name)
{
    // Only the suffix is tested, so both "List" itself and "ChannelList" count.
    return name.endsWith("List");
}

KString MIDICIPropertyExchangeData::friendlyName() const
{
    KMutexLock guard(lock);
    return store.memberText(MIDICIResource::FriendlyName);
}

// --- Properties file -----------------------------------------------------------

bool MIDICIPropertyExchangeData::loadFile(const KString& path)
{
    KVar document;
    Kelo::KResult result = document.loadFile(path);
    // A failed read or parse reports the loader's own message. Only a parsed object reaches
    // replaceAll, which sends the notifications.
    if (result.failed()) {
        Kelo::reportErrorText(result.message);
        return false;
    }
    if (!document.isObject()) {
        Kelo::reportError("%s: the properties file does not hold a JSON object.", path.c_str());
        return false;
    }
    return replaceAll(document);
}

bool MIDICIPropertyExchangeData::saveFile(const KString& path) const
{
    // The copy is taken under the lock through resources(). Dropping "ResourceList" touches only
    // the copy, never the store.
    KVar copy = resources();
    copy.removeMember(MIDICIResource::ResourceList);
    Kelo::KResult result = copy.saveFile(path, KVar::Readable);
    if (result.failed()) {
        Kelo::reportError("error writing file: %s", path.c_str());
        return false;
    }
    return true;
}

// --- Capabilities --------------------------------------------------------------

void MIDICIPropertyExchangeData::setMaxSimultaneousRequests(int count)
{
    // The count is clamped to 0 to 255 before it is stored: 300 gives 255 and -4 gives 0.
    if (count < 0)
        count = 0;
    if (count > 255)
        count = 255;
    beginUpdate();
    // exchange returns the old value, so only a real change marks capabilities; setting 3 twice
    // notifies once.
    if (maxRequests.exchange(count) != count)
        markPending(PendingCapabilities);
    endUpdate();
}

// --- Notifications -------------------------------------------------------------

void MIDICIPropertyExchangeData::beginUpdate()
{
    // There is one atomic depth for every thread, so an update open on one thread also holds back
    // the notifications of changes made on another.
    updateDepth.fetch_add(1);
}

void MIDICIPropertyExchangeData::endUpdate()
{
    // The new depth is the old one minus one. Two begins and one end leave 1 and return; the
    // second end reaches 0 and sends.
    int depth = updateDepth.fetch_sub(1) - 1;
    if (depth > 0)
        return;
    if (depth < 0) {
        // An endUpdate without its beginUpdate: keep the count usable.
        updateDepth.fetch_add(1);
    }
    // Take all flags at once: a listener that changes the data during these
    // calls runs its own update, whose end sends what it set.
    int flags = pending.exchange(0);
    if (flags)
        notify(flags);
}

void MIDICIPropertyExchangeData::notify(int flags)
{
    // For each pending flag, the object's own listeners are called first, then the all-data
    // listeners.
    auto send = [&](void (Listener::*callback)(MIDICIPropertyExchangeData&)) {
        listeners.forEach([&](Listener* l) { (l->*callback)(*this); });
        allDataListeners().forEach([&](Listener* l) { (l->*callback)(*this); });
    };
    if (flags & PendingCapabilities)
        send(&Listener::capabilitiesChanged);
    if (flags & PendingResourceList)
        send(&Listener::resourceListChanged);
    if (flags & PendingDeviceInfo)
        send(&Listener::deviceInfoChanged);
}

void MIDICIPropertyExchangeData::addListener(Listener* listener)
{
    listeners.add(listener);
}

void MIDICIPropertyExchangeData::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

Kelo::KListenerList<MIDICIPropertyExchangeData::Listener>& MIDICIPropertyExchangeData::allDataListeners()
{
    // Never destroyed: data objects may notify while the program's statics go away.
    static auto* all = new Kelo::KListenerList<Listener>();
    return *all;
}

void MIDICIPropertyExchangeData::addAllDataListener(Listener* listener)
{
    allDataListeners().add(listener);
}

void MIDICIPropertyExchangeData::removeAllDataListener(Listener* listener)
{
    allDataListeners().remove(listener);
}

}  // namespace Pk
