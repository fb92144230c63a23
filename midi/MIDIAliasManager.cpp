/*
 * Owns the process-wide alias list and batches changes to it. Public calls take the MIDI layer
 * mutex, also when one calls another that already holds it. Between beginUpdate and endUpdate,
 * added and changed notifications are marked on each alias and a rebind is only flagged. The
 * outermost endUpdate then delivers the marked notifications, rebinds through the MIDI manager and
 * tells listeners, repeating while these steps queue more. Removed aliases keep their slot with
 * direction None.
 */
#include "midi/MIDIAliasManager.h"

#include <atomic>

#include "foundation/log/KLog.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"

using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

namespace {
// Atomic so that getInstance can return an existing manager without taking the layer mutex.
std::atomic<MIDIAliasManager*> instance{nullptr};
bool destroyed = false;

// Whether setTarget(text) would leave the alias as it is.
bool targetMatches(const MIDIAlias* alias, const KString& text)
{
    // For example, an alias with target "Port 1" and no NonePersistent flag matches " Port 1 ";
    // the marker text matches only an empty target with the flag set.
    KString value = text.trimmed();
    if (value == MIDIAlias::nonePersistentText)
        return alias->getTarget().isEmpty() && alias->hasFlag(MIDIAlias::NonePersistent);
    return alias->getTarget() == value && !alias->hasFlag(MIDIAlias::NonePersistent);
}
}  // namespace

MIDIAliasManager::Listener::~Listener()
{
    if (MIDIAliasManager* manager = instance.load())
        manager->removeListener(this);
}

// The unlocked check returns an existing manager directly; the second check under the lock keeps
// two threads from both creating one.
MIDIAliasManager* MIDIAliasManager::getInstance()
{
    if (MIDIAliasManager* existing = instance.load(std::memory_order_acquire))
        return existing;
    KMutexLock lock(midiLayerMutex());
    if (!instance.load()) {
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate MIDIAliasManager!");
        instance.store(new MIDIAliasManager);
    }
    return instance.load();
}

bool MIDIAliasManager::exists()
{
    return instance.load() != nullptr;
}

MIDIAliasManager::MIDIAliasManager()
{
    aliases.setCapacity(100, false);
}

MIDIAliasManager::~MIDIAliasManager()
{
    KMutexLock lock(midiLayerMutex());
    if (instance.load() == this) {
        instance.store(nullptr);
        destroyed = true;
    }
}

int MIDIAliasManager::getCount() const
{
    KMutexLock lock(midiLayerMutex());
    return aliases.size();
}

MIDIAlias* MIDIAliasManager::getAlias(int index) const
{
    KMutexLock lock(midiLayerMutex());
    return aliases.get(index);
}

void MIDIAliasManager::addListener(Listener* listener)
{
    listeners.add(listener);
}

void MIDIAliasManager::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

// Every lookup and every created alias uses this filtered, trimmed form, so names are compared and
// stored as the filter returns them.
KString MIDIAliasManager::filtered(const KString& name) const
{
    KString value = nameFilter ? nameFilter->filterName(name) : name;
    return value.trimmed();
}

void MIDIAliasManager::beginUpdate()
{
    KMutexLock lock(midiLayerMutex());
    ++updateDepth;
}

// Only the outermost call flushes; a call with no matching beginUpdate returns without effect.
void MIDIAliasManager::endUpdate()
{
    KMutexLock lock(midiLayerMutex());
    if (updateDepth <= 0 || --updateDepth > 0)
        return;
    // Notifications and applies may cause new ones; repeat until nothing is left.
    while (notifyPending || applyPending) {
        if (notifyPending) {
            notifyPending = 0;
            // The depth is already 0 during this pass, so a listener's own changes notify and
            // apply at once. Indexing with size read on each step reaches aliases that listeners
            // append.
            for (int i = 0; i < aliases.size(); ++i) {
                MIDIAlias* alias = aliases[i];
                if (alias->getDirection() == MIDIAlias::None)
                    continue;
                int flags = alias->getFlags();
                alias->setFlag(MIDIAlias::AddedPending | MIDIAlias::ChangedPending, false);
                if (flags & MIDIAlias::AddedPending)
                    listeners.forEach([alias](Listener* l) { l->aliasAdded(alias); });
                if (flags & MIDIAlias::ChangedPending)
                    listeners.forEach([alias](Listener* l) { l->aliasChanged(alias); });
            }
        }
        // Raising the depth makes notifications and apply requests during the rebind only set
        // pending values, which the while loop handles in another round.
        if (applyPending) {
            applyPending = 0;
            ++updateDepth;  // changes made by listeners during the apply are collected, not nested
            apply();
            --updateDepth;
        }
    }
}

// Outside an update it opens and closes one of its own, so the apply runs before the call returns,
// through the same loop as a batched apply.
void MIDIAliasManager::requestApply()
{
    KMutexLock lock(midiLayerMutex());
    if (updateDepth > 0) {
        applyPending = 1;
        return;
    }
    beginUpdate();
    applyPending = 1;
    endUpdate();
}

// Rebinding comes before the listeners so they see the new bindings. AutoBound is then cleared on
// every alias, so marks set by bindDeviceAliases last only until this apply.
void MIDIAliasManager::apply()
{
    if (MidiManager::exists())
        MidiManager::getInstance()->rebindAliases();
    listeners.forEach([](Listener* l) { l->aliasesChanged(); }, true);  // latest registered first
    KMutexLock lock(midiLayerMutex());
    for (MIDIAlias* alias : aliases)
        alias->setFlag(MIDIAlias::AutoBound, false);
}

void MIDIAliasManager::notifyAdded(MIDIAlias* alias)
{
    if (updateDepth > 0) {
        alias->setFlag(MIDIAlias::AddedPending, true);
        notifyPending = 1;
        return;
    }
    listeners.forEach([alias](Listener* l) { l->aliasAdded(alias); }, true);  // latest registered first
}

void MIDIAliasManager::notifyChanged(MIDIAlias* alias)
{
    if (updateDepth > 0) {
        alias->setFlag(MIDIAlias::ChangedPending, true);
        notifyPending = 1;
        return;
    }
    listeners.forEach([alias](Listener* l) { l->aliasChanged(alias); }, true);  // latest registered first
}

// Outside an update the listeners get aliasAdded before the apply rebinds the new alias.
int MIDIAliasManager::add(MIDIAlias* alias)
{
    if (!alias)
        return -1;
    KMutexLock lock(midiLayerMutex());
    int index = aliases.add(alias);
    notifyAdded(alias);
    requestApply();
    return index;
}

// The slot stays with direction None, so lookups for Input or Output, counterpart searches and
// notification passes skip it; listeners hear only aliasesChanged from the apply.
void MIDIAliasManager::remove(MIDIAlias* alias)
{
    if (!alias)
        return;
    KMutexLock lock(midiLayerMutex());
    alias->setDirection(MIDIAlias::None);
    requestApply();
}

// Removing every alias in one batch leads to a single apply.
void MIDIAliasManager::removeAll()
{
    KMutexLock lock(midiLayerMutex());
    beginUpdate();
    for (MIDIAlias* alias : aliases)
        remove(alias);
    endUpdate();
}

int MIDIAliasManager::findIndex(const KString& name, int direction) const
{
    KMutexLock lock(midiLayerMutex());
    KString wanted = filtered(name);
    for (int i = 0; i < aliases.size(); ++i)
        if (aliases[i]->getDirection() == direction && aliases[i]->getName().equalsIgnoreCase(wanted))
            return i;
    return -1;
}

// A created alias has the filtered name, no target, and flags 0 when flags is negative; an empty
// filtered name or direction None gives null.
MIDIAlias* MIDIAliasManager::find(const KString& name, int direction, bool create, int flags)
{
    KMutexLock lock(midiLayerMutex());
    int i = findIndex(name, direction);
    if (i >= 0)
        return aliases[i];
    if (!create || direction == MIDIAlias::None)
        return nullptr;
    KString wanted = filtered(name);
    if (wanted.isEmpty())
        return nullptr;
    auto* alias = new MIDIAlias(wanted, direction, KString(), flags < 0 ? 0 : flags);
    add(alias);
    return alias;
}

// An exact name, ignoring case, wins at once; otherwise a single prefix match wins, else a single
// match anywhere, else null. For example "key" among "Keys A" and "My Key" finds one prefix and
// returns "Keys A". With "Keys B" added there are two prefixes and three containing names, so the
// result is null.
MIDIAlias* MIDIAliasManager::findUnique(const KString& name, int direction, bool userOnly) const
{
    KString text = name.trimmed();
    if (text.isEmpty())
        return nullptr;
    KMutexLock lock(midiLayerMutex());
    KString upper = text.toUpper();
    MIDIAlias* prefix = nullptr;
    MIDIAlias* contained = nullptr;
    int prefixCount = 0, containedCount = 0;
    for (MIDIAlias* alias : aliases) {
        if (alias->getDirection() != direction)
            continue;
        if (userOnly && alias->hasFlag(MIDIAlias::Temporary | MIDIAlias::DeviceAlias))
            continue;
        KString aliasName = alias->getName();
        if (aliasName.equalsIgnoreCase(text))
            return alias;
        KString aliasUpper = aliasName.toUpper();
        if (aliasUpper.startsWith(upper)) {
            prefix = alias;
            ++prefixCount;
        }
        if (aliasUpper.contains(upper)) {
            contained = alias;
            ++containedCount;
        }
    }
    if (prefixCount == 1)
        return prefix;
    if (containedCount == 1)
        return contained;
    return nullptr;
}

// Returns the alias index, or -1 when a new alias cannot be made. A target that targetMatches
// accepts changes nothing and notifies nothing, and flags -1 keeps the current flags. Flags are
// set before the target so that setTarget decides the NonePersistent bit.
int MIDIAliasManager::assign(const KString& name, const KString& target, int direction, int flags)
{
    KMutexLock lock(midiLayerMutex());
    int i = findIndex(name, direction);
    if (i < 0) {
        KString wanted = filtered(name);
        if (wanted.isEmpty() || direction == MIDIAlias::None)
            return -1;
        return add(new MIDIAlias(wanted, direction, target, flags < 0 ? 0 : flags));
    }
    MIDIAlias* alias = aliases[i];
    if (targetMatches(alias, target))
        return i;
    if (flags != -1)
        alias->setFlags(flags);
    alias->setTarget(target);
    notifyChanged(alias);
    requestApply();
    return i;
}

// Returns 1 when the alias was created or changed and 0 otherwise; an empty newName keeps the
// name. Flags are set first, then setTarget and updateDeviceFlag rewrite the NonePersistent and
// DeviceAlias bits from the text.
int MIDIAliasManager::retarget(const KString& oldName, int direction, const KString& newName,
                               const KString& newTarget, bool create, int flags)
{
    KMutexLock lock(midiLayerMutex());
    int i = findIndex(oldName, direction);
    if (i < 0) {
        if (!create)
            return 0;
        KString wanted = filtered(newName.isEmpty() ? oldName : newName);
        if (wanted.isEmpty() || direction == MIDIAlias::None)
            return 0;
        auto* alias = new MIDIAlias(wanted, direction, newTarget, flags < 0 ? 0 : flags);
        alias->updateDeviceFlag();
        add(alias);
        return 1;
    }
    MIDIAlias* alias = aliases[i];
    KString name = newName.isEmpty() ? alias->getName() : filtered(newName);
    KString target = newTarget.trimmed();
    if (name == alias->getName() && targetMatches(alias, target) && (flags == -1 || flags == alias->getFlags()))
        return 0;
    if (flags != -1)
        alias->setFlags(flags);
    alias->setName(name);
    alias->setTarget(target);
    alias->updateDeviceFlag();
    notifyChanged(alias);
    requestApply();
    return 1;
}

// Takes ownership of read. It is added to the list, or deleted after its values are copied into an
// existing alias of the same name and direction, or deleted when its filtered name is empty.
int MIDIAliasManager::merge(MIDIAlias* read, bool keepFlags, bool takeTarget)
{
    if (!read)
        return -1;
    KMutexLock lock(midiLayerMutex());
    read->setName(filtered(read->getName()));
    int i = findIndex(read->getName(), read->getDirection());
    if (i < 0) {
        if (read->getName().isEmpty()) {
            delete read;
            return -1;
        }
        return add(read);
    }
    MIDIAlias* existing = aliases[i];
    KString target = takeTarget ? read->getTarget() : existing->getTarget();
    retarget(existing->getName(), existing->getDirection(), KString(), target, false,
             keepFlags ? read->getFlags() : -1);
    // setTarget clears NonePersistent for the empty target that a none-persistent alias carries,
    // so the read alias's bit is copied back here.
    if (takeTarget)
        existing->setFlag(MIDIAlias::NonePersistent, read->hasFlag(MIDIAlias::NonePersistent));
    delete read;
    return i;
}

// Makes each listed port, outputs first, the target of the alias named after it, creating aliases
// as needed, all in one batch so that a single apply follows. A new alias already got aliasAdded
// from find, so aliasChanged goes only to aliases that had a target before.
void MIDIAliasManager::bindDeviceAliases()
{
    if (!MidiManager::exists())
        return;
    MidiManager* manager = MidiManager::getInstance();
    KMutexLock lock(midiLayerMutex());
    beginUpdate();
    for (int isInput = 0; isInput <= 1; ++isInput) {
        int direction = isInput ? MIDIAlias::Input : MIDIAlias::Output;
        int count = manager->getEntryCount(isInput);
        for (int index = 0; index < count; ++index) {
            KString portName = manager->getEntryName(index, isInput);
            if (portName.isEmpty())
                continue;
            MIDIAlias* alias = find(portName, direction, true, 0);
            if (!alias || alias->isDeviceAlias())
                continue;
            bool hadTarget = alias->hasTarget();
            alias->setTarget(portName);
            // The alias becomes a device alias only when its filtered name still equals the port
            // name ignoring case.
            alias->updateDeviceFlag();
            alias->setFlag(MIDIAlias::AutoBound, true);
            if (hadTarget)
                notifyChanged(alias);
            requestApply();
        }
    }
    endUpdate();
}

// The list is emptied first, also for an empty target. Targets are matched ignoring case, so a
// port's device alias and the user aliases pointing at it are all collected.
void MIDIAliasManager::collectAliases(const KString& target, int direction, MIDIAliasList& list) const
{
    list.clear();
    if (target.isEmpty())
        return;
    KMutexLock lock(midiLayerMutex());
    for (MIDIAlias* alias : aliases)
        if (alias->getDirection() == direction && alias->getTarget().equalsIgnoreCase(target))
            list.add(alias);
}

// A device alias is paired through the MIDI manager's counterpart entry and that entry's own alias
// in the other direction. A user alias gets the first other alias in list order that
// isCounterpartAlias accepts.
MIDIAlias* MIDIAliasManager::counterpartAlias(MIDIAlias* alias) const
{
    if (!alias || alias->getDirection() == MIDIAlias::None)
        return nullptr;
    if (alias->isDeviceAlias()) {
        if (!MidiManager::exists() || alias->getBoundIndex() < 0)
            return nullptr;
        MidiManager* manager = MidiManager::getInstance();
        int isInput = alias->isInput() ? 1 : 0;
        int other = manager->findCounterpart(alias->getBoundIndex(), isInput);
        return other < 0 ? nullptr : manager->getOwnAlias(other, isInput ? 0 : 1);
    }
    KMutexLock lock(midiLayerMutex());
    for (MIDIAlias* candidate : aliases)
        if (candidate != alias && alias->isCounterpartAlias(candidate))
            return candidate;
    return nullptr;
}

// Requests an apply only when a list turns empty or non-empty; adding to or removing from a list
// that stays non-empty requests none.
void MIDIAliasManager::listChangedByRequester(bool wasEmpty, bool isEmpty)
{
    if (wasEmpty != isEmpty)
        requestApply();
}

void MIDIAliasManager::addRequester(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    if (!alias || !requester)
        return;
    KMutexLock lock(midiLayerMutex());
    bool wasEmpty = alias->requesters.isEmpty();
    if (alias->requesters.addIfAbsent(requester))
        listChangedByRequester(wasEmpty, false);
}

void MIDIAliasManager::removeRequester(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    if (!alias)
        return;
    KMutexLock lock(midiLayerMutex());
    if (alias->requesters.remove(requester))
        listChangedByRequester(false, alias->requesters.isEmpty());
}

void MIDIAliasManager::addWatcher(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    if (!alias || !requester)
        return;
    KMutexLock lock(midiLayerMutex());
    bool wasEmpty = alias->watchers.isEmpty();
    if (alias->watchers.addIfAbsent(requester))
        listChangedByRequester(wasEmpty, false);
}

void MIDIAliasManager::removeWatcher(MIDIAlias* alias, MIDIDeviceRequester* requester)
{
    if (!alias)
        return;
    KMutexLock lock(midiLayerMutex());
    if (alias->watchers.remove(requester))
        listChangedByRequester(false, alias->watchers.isEmpty());
}

// Counts the aliases that held the requester; the batch keeps their removals to one apply.
int MIDIAliasManager::removeRequesterEverywhere(MIDIDeviceRequester* requester)
{
    KMutexLock lock(midiLayerMutex());
    int count = 0;
    beginUpdate();
    for (MIDIAlias* alias : aliases)
        if (alias->requesters.contains(requester)) {
            removeRequester(alias, requester);
            ++count;
        }
    endUpdate();
    return count;
}

int MIDIAliasManager::removeWatcherEverywhere(MIDIDeviceRequester* requester)
{
    KMutexLock lock(midiLayerMutex());
    int count = 0;
    beginUpdate();
    for (MIDIAlias* alias : aliases)
        if (alias->watchers.contains(requester)) {
            removeWatcher(alias, requester);
            ++count;
        }
    endUpdate();
    return count;
}

// Afterwards the requester watches exactly the live aliases in either list. A null list counts as
// empty, so two nulls remove it as a watcher everywhere.
void MIDIAliasManager::setWatcherAliases(MIDIDeviceRequester* requester, const MIDIAliasList* listA,
                                         const MIDIAliasList* listB)
{
    KMutexLock lock(midiLayerMutex());
    beginUpdate();
    for (MIDIAlias* alias : aliases) {
        bool wanted = alias->getDirection() != MIDIAlias::None &&
                      ((listA && listA->contains(alias)) || (listB && listB->contains(alias)));
        if (wanted)
            addWatcher(alias, requester);
        else
            removeWatcher(alias, requester);
    }
    endUpdate();
}

// The outer batch joins both removals, so at most one apply follows.
void MIDIAliasManager::withdrawRequester(MIDIDeviceRequester* requester)
{
    KMutexLock lock(midiLayerMutex());
    beginUpdate();
    removeRequesterEverywhere(requester);
    removeWatcherEverywhere(requester);
    endUpdate();
}

// For example, an input user alias "Keys" with target "Port 1" gives MIDIAlias IN  "Keys" -->
// "Port 1"; the blank after IN lines names up with OUT.
KString MIDIAliasManager::describe(const MIDIAlias* alias)
{
    if (!alias)
        return KString();
    KString text = "MIDIAlias ";
    text += alias->isInput() ? "IN " : alias->isOutput() ? "OUT" : " (invalid)";
    if (alias->isDeviceAlias())
        text += " device";
    text += " \"" + alias->getName() + "\"";
    if (!alias->isDeviceAlias() && alias->hasTarget())
        text += " --> \"" + alias->getTarget() + "\"";
    return text;
}

void MIDIAliasManager::addShortDescription(Kelo::KTextBuilder& line, const MIDIAlias* alias)
{
    if (!alias)
        return;
    if (alias->isInput())
        line.add("IN  \"");
    else if (alias->isOutput())
        line.add("OUT \"");
    else
        line.add("(invalid) \"");
    line.add(alias->getName()).add('"');
}

KString MIDIAliasManager::describeShort(const MIDIAlias* alias)
{
    Kelo::KTextBuilder line;
    addShortDescription(line, alias);
    return line.toString();
}

}  // namespace Pk
