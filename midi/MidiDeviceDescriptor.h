// MidiDeviceDescriptor: the description of one MIDI port as a backend lists it
// (name, direction, backend address and the identity that survives renumbering).
// A value object: cloned freely, owned by whoever holds the pointer, never shared
// between threads without a copy.
#pragma once

#include <cstdint>

#include "foundation/core/KList.h"
#include "foundation/core/KString.h"

namespace Pk {

class MidiDeviceFactory;

class MidiDeviceDescriptor {
public:
    MidiDeviceDescriptor() = default;
    MidiDeviceDescriptor(MidiDeviceFactory* factory, int32_t isInput, int32_t index, const Kelo::KString& name,
                         const Kelo::KString& serial, const Kelo::KString& interfaceId,
                         const Kelo::KString& auxId, const Kelo::KString& manufacturer,
                         const Kelo::KString& location);
    virtual ~MidiDeviceDescriptor() = default;

    /** A new descriptor with every field copied (derived kinds keep their kind). */
    virtual MidiDeviceDescriptor* clone() const;
    /** All fields equal (strings case-sensitive); a null other is never equal. */
    virtual bool isEqual(const MidiDeviceDescriptor* other) const;
    /** The same port of the same device, judged by name, manufacturer and address. */
    virtual bool isSameDevice(const MidiDeviceDescriptor* other) const;
    /** other is the port of the opposite direction on the same physical device. */
    virtual bool isCounterpart(const MidiDeviceDescriptor* other, bool strict) const;

    /** The name by which the port is shown, logged, persisted and matched: name, or "name (n)" for n >= 2. */
    Kelo::KString displayName() const;
    /** The type code of the backend, 0 when the descriptor names none. */
    uint32_t typeCode() const;
    /** Empty name: the descriptor of a blank manager entry. */
    bool isBlank() const { return name.isEmpty(); }

    MidiDeviceFactory* factory = nullptr;
    int32_t isInput = 0;
    int32_t index = -1;
    Kelo::KString name;
    Kelo::KString manufacturer;
    int32_t duplicateIndex = 0;
    Kelo::KString interfaceId;
    Kelo::KString serial;
    Kelo::KString location;
    Kelo::KString auxId;
    int32_t tag = 0;

protected:
    MidiDeviceDescriptor(const MidiDeviceDescriptor&) = default;
    MidiDeviceDescriptor& operator=(const MidiDeviceDescriptor&) = default;
};

/** An owning list of descriptors. */
using MidiDescriptorList = Kelo::KOwnedList<MidiDeviceDescriptor>;

/** The display name of a descriptor; "" for null. */
Kelo::KString displayName(const MidiDeviceDescriptor* descriptor);

}  // namespace Pk
