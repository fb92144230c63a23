/*
 * Implements an alias's text, flag and binding accessors and its comparisons with other aliases.
 * Name and target are only read or written under textMutex, so callers get copies; flags,
 * direction and binding are atomics used without that lock.
 */
#include "midi/MIDIAlias.h"

#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortNames.h"

using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

MIDIAlias::MIDIAlias(const KString& aliasName, int aliasDirection, const KString& aliasTarget, int aliasFlags)
    : direction(aliasDirection), name(aliasName.trimmed()), flags(aliasFlags)
{
    setTarget(aliasTarget);
}

KString MIDIAlias::getName() const
{
    std::lock_guard<Kelo::KLeafMutex> lock(textMutex);
    return name;
}

KString MIDIAlias::getTarget() const
{
    std::lock_guard<Kelo::KLeafMutex> lock(textMutex);
    return target;
}

// The lock is released before the flag changes, since flags is atomic. For example " (none
// persistent) " trims to the marker and gives an empty target with NonePersistent set, while "Port
// 1" is kept and clears that flag.
void MIDIAlias::setTarget(const KString& text)
{
    KString value = text.trimmed();
    bool none = value == nonePersistentText;
    {
        std::lock_guard<Kelo::KLeafMutex> lock(textMutex);
        target = none ? KString() : value;
    }
    setFlag(NonePersistent, none);
}

void MIDIAlias::setName(const KString& text)
{
    std::lock_guard<Kelo::KLeafMutex> lock(textMutex);
    name = text.trimmed();
}

void MIDIAlias::updateDeviceFlag()
{
    KString n = getName(), t = getTarget();
    setFlag(DeviceAlias, t.isNotEmpty() && t.equalsIgnoreCase(n));
}

void MIDIAlias::setFlag(int flag, bool on)
{
    if (on)
        flags.fetch_or(flag);
    else
        flags.fetch_and(~flag);
}

// A negative index always stores type 0 whatever typeCode is, so bindTo(-1, x) equals unbind.
void MIDIAlias::bindTo(int32_t index, uint32_t typeCode)
{
    boundIndex.store(index);
    boundType.store(index < 0 ? 0 : typeCode);
}

// Both aliases need real and opposite directions. Two device aliases match through the MIDI
// manager's counterpart of this bound entry. Two user aliases compare base names, with this one's
// name first mapped through counterpartName unless that gives empty. A device alias never pairs
// with a user alias.
bool MIDIAlias::isCounterpartAlias(const MIDIAlias* other) const
{
    if (!other || getDirection() == None || other->getDirection() == None ||
        getDirection() == other->getDirection())
        return false;
    if (isDeviceAlias() && other->isDeviceAlias()) {
        if (getBoundIndex() < 0 || other->getBoundIndex() < 0 || !MidiManager::exists())
            return false;
        int counterpart = MidiManager::getInstance()->findCounterpart(getBoundIndex(), isInput() ? 1 : 0);
        return counterpart >= 0 && counterpart == other->getBoundIndex();
    }
    if (!isDeviceAlias() && !other->isDeviceAlias()) {
        KString mine = getName();
        KString mapped = counterpartName(mine);
        return baseName(mapped.isEmpty() ? mine : mapped).equalsIgnoreCase(baseName(other->getName()));
    }
    return false;
}

// Two unbound aliases never count as the same port.
bool MIDIAlias::isSamePort(const MIDIAlias* other) const
{
    return other && getDirection() == other->getDirection() && getBoundIndex() >= 0 &&
           getBoundIndex() == other->getBoundIndex();
}

bool MIDIAlias::isPresent() const
{
    if (getBoundIndex() < 0 || !MidiManager::exists())
        return false;
    return MidiManager::getInstance()->isPresent(getBoundIndex(), isInput() ? 1 : 0);
}

bool MIDIAlias::sameName(const MIDIAlias* other) const
{
    if (!other)
        return false;
    KString a = getName(), b = other->getName();
    bool equalNames = a.equalsIgnoreCase(b) || naturalCompare(a, b) == 0;
    return equalNames && getDirection() == other->getDirection();
}

// Adding a pointer already present returns its existing index instead of making a second entry.
int MIDIAliasList::add(MIDIAlias* const& alias)
{
    int i = indexOf(alias);
    return i >= 0 ? i : Kelo::KList<MIDIAlias*>::add(alias);
}

// The first device alias in list order is returned; later device aliases are bound too.
MIDIAlias* MIDIAliasList::bind(int32_t index, uint32_t typeCode)
{
    MIDIAlias* device = nullptr;
    for (MIDIAlias* alias : *this) {
        alias->bindTo(index, typeCode);
        alias->setFlag(MIDIAlias::BoundInRebind, true);
        if (alias->isDeviceAlias() && !device)
            device = alias;
    }
    return device;
}

}  // namespace Pk
