/*
 * Copies, compares and names port descriptors. isEqual is exact equality of every field, while
 * isSameDevice and isCounterpart match ports loosely across listings. In both, a factory missing
 * on either side does not prevent a match.
 */
#include "midi/MidiDeviceDescriptor.h"

#include "midi/MidiDeviceFactory.h"
#include "midi/MidiPortNames.h"

using Kelo::KString;

namespace Pk {

MidiDeviceDescriptor::MidiDeviceDescriptor(MidiDeviceFactory* factory_, int32_t isInput_, int32_t index_,
                                           const KString& name_, const KString& serial_,
                                           const KString& interfaceId_, const KString& auxId_,
                                           const KString& manufacturer_, const KString& location_)
    : factory(factory_),
      isInput(isInput_),
      index(index_),
      name(name_),
      manufacturer(manufacturer_),
      interfaceId(interfaceId_),
      serial(serial_),
      location(location_),
      auxId(auxId_)
{
}

MidiDeviceDescriptor* MidiDeviceDescriptor::clone() const
{
    return new MidiDeviceDescriptor(*this);
}

bool MidiDeviceDescriptor::isEqual(const MidiDeviceDescriptor* other) const
{
    // The comparison includes index, tag and duplicateIndex, so a port renumbered by its backend
    // is no longer equal.
    return other && factory == other->factory && isInput == other->isInput && index == other->index &&
           duplicateIndex == other->duplicateIndex && name == other->name &&
           manufacturer == other->manufacturer && serial == other->serial && location == other->location &&
           auxId == other->auxId && interfaceId == other->interfaceId && tag == other->tag;
}

bool MidiDeviceDescriptor::isSameDevice(const MidiDeviceDescriptor* other) const
{
    if (!other)
        return false;
    // Factories are compared only when both descriptors name one.
    if (factory && other->factory && factory != other->factory)
        return false;
    if (isInput != other->isInput || name != other->name || manufacturer != other->manufacturer)
        return false;
    // When neither side has a serial or an interface id, only duplicateIndex tells identical ports
    // apart. index, location, auxId and tag are never compared here.
    if (serial.isEmpty() && interfaceId.isEmpty() && other->serial.isEmpty() && other->interfaceId.isEmpty())
        return duplicateIndex == other->duplicateIndex;
    return serial.equalsIgnoreCase(other->serial) && interfaceId.equalsIgnoreCase(other->interfaceId);
}

bool MidiDeviceDescriptor::isCounterpart(const MidiDeviceDescriptor* other, bool strict) const
{
    if (!other)
        return false;
    if (factory && other->factory && factory != other->factory)
        return false;
    if (isInput == other->isInput || manufacturer != other->manufacturer)
        return false;
    // When counterpartName yields a name, that name is matched in place of this port's own name.
    KString mapped = counterpartName(name);
    KString n = mapped.isEmpty() ? name : mapped;
    // If the interface ids are equal and a mapped name exists, the match needs that exact name and
    // the same duplicate index. If no name is mapped, a non-empty shared id suffices.
    if (interfaceId == other->interfaceId) {
        if (mapped.isNotEmpty())
            return n == other->name && duplicateIndex == other->duplicateIndex;
        if (interfaceId.isNotEmpty())
            return true;
    }
    if (duplicateIndex != other->duplicateIndex)
        return false;
    // In strict mode the base names must be equal; otherwise any non-empty common part of the
    // names is enough.
    if (strict)
        return baseName(n) == baseName(other->name);
    return commonPart(n, other->name).isNotEmpty();
}

KString MidiDeviceDescriptor::displayName() const
{
    // With duplicateIndex 0 or 1, "Synth" stays "Synth"; with 3 it becomes "Synth (3)".
    if (duplicateIndex < 2)
        return name;
    return KString::formatted("%s (%d)", name.c_str(), duplicateIndex);
}

uint32_t MidiDeviceDescriptor::typeCode() const
{
    // Without a factory the code is 0.
    return factory ? factory->getTypeCode() : 0;
}

KString displayName(const MidiDeviceDescriptor* descriptor)
{
    return descriptor ? descriptor->displayName() : KString();
}

}  // namespace Pk
