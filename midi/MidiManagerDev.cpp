/*
 * Implements one manager entry: it owns its descriptor and holds the current port object and thru
 * targets as shared pointers behind deviceMutex. Every replacement goes through detachDevice,
 * which takes the old object out under the lock and returns it, so the caller closes it with
 * deviceMutex released. createDevice and setDescriptor build on that pair, and attachDevice sets
 * up a new object before publishing it. Inputs add clock and active-sensing options, which
 * deviceAttached copies into each new port object, and optionsText turns the flags and type code
 * into the settings string.
 */
#include "midi/MidiManagerDev.h"

#include "midi/MIDIAliasManager.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiInputBase.h"
#include "midi/MidiManager.h"

using Kelo::KString;

namespace Pk {

// A null descriptor is replaced by a default one, so descriptor is never null. A typeCode of 0
// takes the descriptor's own code; that works because descriptor is declared, and so initialised,
// before typeCode.
MidiManagerDev::MidiManagerDev(MidiManager* owner, int32_t entryIndex, MidiDeviceDescriptor* owned,
                               uint32_t code)
    : index(entryIndex),
      manager(owner),
      descriptor(owned ? owned : new MidiDeviceDescriptor()),
      typeCode(code != 0 ? code : descriptor->typeCode())
{
}

MidiManagerDev::~MidiManagerDev()
{
    std::shared_ptr<MidiDeviceBase> old = detachDevice();
    if (old)
        old->close();
    delete descriptor;
}

std::shared_ptr<MidiDeviceBase> MidiManagerDev::getDevice() const
{
    std::lock_guard<Kelo::KLeafMutex> lock(deviceMutex);
    return device;
}

bool MidiManagerDev::isOpen() const
{
    // Asked before every send: the flag is read under the lock instead of
    // taking a reference to the port object.
    std::lock_guard<Kelo::KLeafMutex> lock(deviceMutex);
    return device && device->isOpen();
}

std::shared_ptr<MidiDeviceBase> MidiManagerDev::detachDevice()
{
    std::lock_guard<Kelo::KLeafMutex> lock(deviceMutex);
    std::shared_ptr<MidiDeviceBase> old = std::move(device);
    device.reset();
    return old;
}

std::shared_ptr<const MIDIAliasList> MidiManagerDev::getThruTargets() const
{
    // The acquire load pairs with the release store in setThruTargets, so the data path skips the
    // lock when no routes are set.
    if (!hasThru.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<Kelo::KLeafMutex> lock(deviceMutex);
    return thruTargets;
}

void MidiManagerDev::setThruTargets(std::shared_ptr<const MIDIAliasList> targets)
{
    std::lock_guard<Kelo::KLeafMutex> lock(deviceMutex);
    thruTargets = std::move(targets);
    hasThru.store(thruTargets != nullptr, std::memory_order_release);
}

void MidiManagerDev::attachDevice(std::shared_ptr<MidiDeviceBase> replacement)
{
    std::shared_ptr<MidiDeviceBase> old = detachDevice();
    // Passing in the object the entry already holds does not close it.
    if (old && old != replacement)
        old->close();
    if (replacement) {
        replacement->setIndex(index);
        replacement->setDescriptor(descriptor);
        deviceAttached(replacement.get());
    }
    std::lock_guard<Kelo::KLeafMutex> lock(deviceMutex);
    device = std::move(replacement);
}

bool MidiManagerDev::createDevice()
{
    // The old object is closed and released before the factory runs, so old and new never exist
    // together. On a false return the entry is left without a port object.
    std::shared_ptr<MidiDeviceBase> old = detachDevice();
    if (old)
        old->close();
    old.reset();
    MidiDeviceFactory* factory = descriptor->factory;
    if (!factory || descriptor->isBlank())
        return false;
    MidiDeviceBase* created = factory->createDevice(descriptor);
    if (!created)
        return false;
    std::shared_ptr<MidiDeviceBase> fresh(created);
    // Only input objects get the manager as listener, which is how received data reaches the
    // manager.
    if (isInputEntry())
        if (MidiInputBase* input = created->asInput())
            input->setListener(manager);
    attachDevice(std::move(fresh));
    return true;
}

void MidiManagerDev::setDescriptor(const MidiDeviceDescriptor* replacement)
{
    if (!replacement || replacement->isEqual(descriptor))
        return;
    MidiDeviceDescriptor* previous = descriptor;
    descriptor = replacement->clone();
    if (manager)
        manager->descriptorsChanged();
    // oldCode is read before previous is deleted. A new code of 0 keeps the stored typeCode, but
    // the comparison below still uses the raw codes.
    uint32_t oldCode = previous->typeCode();
    uint32_t newCode = descriptor->typeCode();
    if (newCode != 0)
        typeCode = newCode;
    delete previous;
    std::shared_ptr<MidiDeviceBase> d = getDevice();
    if (!d)
        return;
    // With the same code the port object keeps running on the new descriptor. With a different
    // code it is closed and the entry has no port object until createDevice runs.
    if (oldCode == newCode) {
        d->setDescriptor(descriptor);
    } else {
        // Another backend now carries this port: its object cannot serve it.
        std::shared_ptr<MidiDeviceBase> old = detachDevice();
        if (old)
            old->close();
    }
}

void MidiManagerDev::bindAliases()
{
    // ownAlias is cleared before aliases is rebuilt, so readers see null rather than a stale
    // alias. Blank entries, or the absence of an alias manager, end with no aliases.
    ownAlias.store(nullptr);
    aliases.clear();
    if (isBlank() || !MIDIAliasManager::exists())
        return;
    MIDIAliasManager::getInstance()->collectAliases(displayName(), isInputEntry() ? MIDIAlias::Input
                                                                                  : MIDIAlias::Output,
                                                    aliases);
    ownAlias.store(aliases.bind(index, typeCode));
}

bool MidiManagerDev::shouldPersist() const
{
    return pending.load() != 0 || isOpen();
}

namespace {

KString typeOptions(uint32_t code)
{
    KString text;
    // Two T/F flags for the foreign and internal codes, then eight uppercase hex digits. For 0x2F,
    // if it matches neither constant, the result is "FF0000002F".
    text += code == MidiDeviceFactory::typeForeign ? 'T' : 'F';
    text += code == MidiDeviceFactory::typeInternal ? 'T' : 'F';
    text += KString::formatted("%08X", code);
    return text;
}

}  // namespace

bool MMDevIn::shouldPersist() const
{
    // Also persisted when the options differ from the defaults set by resetOptions: clock passed,
    // active sensing blocked.
    return MidiManagerDev::shouldPersist() || passActiveSensing.load() != 0 || passClock.load() == 0;
}

void MMDevIn::resetOptions()
{
    setOptions(true, false);
}

KString MMDevIn::optionsText() const
{
    // 13 characters: active sensing, clock, the 10 from typeOptions, then the base persistence
    // flag.
    KString text;
    text += passActiveSensing.load() ? 'T' : 'F';
    text += passClock.load() ? 'T' : 'F';
    text += typeOptions(typeCode);
    text += MidiManagerDev::shouldPersist() ? 'T' : 'F';
    return text;
}

void MMDevIn::setOptions(bool clock, bool activeSensing)
{
    passClock.store(clock ? 1 : 0);
    passActiveSensing.store(activeSensing ? 1 : 0);
    // The current port object gets the new options through the same hook used on attach.
    if (std::shared_ptr<MidiDeviceBase> d = getDevice())
        deviceAttached(d.get());
}

void MMDevIn::deviceAttached(MidiDeviceBase* d)
{
    MidiInputBase* input = d ? d->asInput() : nullptr;
    if (!input)
        return;
    input->setPassClock(passClock.load() != 0);
    input->setPassActiveSensing(passActiveSensing.load() != 0);
}

KString MMDevOut::optionsText() const
{
    KString text = typeOptions(typeCode);
    text += MidiManagerDev::shouldPersist() ? 'T' : 'F';
    return text;
}

}  // namespace Pk
