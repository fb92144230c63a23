// MUIDs: the 28-bit identifiers of MIDI-CI devices, held in a uint32_t. On the
// wire a MUID is four 7-bit groups, least significant first (read28/write28 in
// MIDICIWire.h).
#pragma once

#include <cstdint>

namespace Pk {

/** A 28-bit MUID in the low bits of a 32-bit value. */
using muid_t = uint32_t;

/** Bits a MUID can use. */
constexpr muid_t MUIDMask = 0x0FFFFFFF;
/** Addresses every device on the port. */
constexpr muid_t BroadcastMUID = 0x0FFFFFFF;
/** Owner of data that belong to no device yet, and the mark of a free request slot. */
constexpr muid_t UnassignedMUID = 0x0FFFFFFE;
/** A stopped local device has no MUID. */
constexpr muid_t NoMUID = 0;
/** The range a local device draws its MUID from; 0x0FFFFF00 to 0x0FFFFFFE stay reserved. */
constexpr muid_t LowestRandomMUID = 1;
constexpr muid_t HighestRandomMUID = 0x0FFFFEFF;
/**
 * A device MUID on the wire: 0 to 0x0FFFFEFF. A remote device may use 0; only
 * the program's own devices keep 0 for "stopped". The broadcast MUID is a
 * destination only, never a device.
 */
constexpr muid_t HighestDeviceMUID = 0x0FFFFEFF;
constexpr bool isDeviceMUID(muid_t muid)
{
    return muid <= HighestDeviceMUID;
}

}  // namespace Pk
