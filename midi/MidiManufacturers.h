// MIDI manufacturer names: the table that turns a one-byte or three-byte System
// Exclusive manufacturer ID into a name for display, and the hex form of such
// IDs. The table is read lazily, on the first lookup after its source was set,
// from an embedded resource or a file; until a source is set it is the table
// embedded in this library ("midi_manufacturers.js"). Any thread.
//
// A packed ID holds the three 7-bit bytes as (b0 << 16) | (b1 << 8) | b2; a
// one-byte ID b0 is b0 0 0, a three-byte ID is 0 b1 b2.
#pragma once

#include <cstdint>

#include "foundation/core/KString.h"

namespace Pk {

/** Uses the embedded resource of that name; a new name empties the table until the next lookup. */
void setManufacturerResource(const Kelo::KString& name);
/** Uses a text file in the same line format. */
void setManufacturerFile(const Kelo::KString& path);

/**
 * The name for the ID; when it is not in the table, "MfrId:" and the ID in hex
 * with fallback set, else "".
 */
Kelo::KString manufacturerName(uint8_t b0, uint8_t b1, uint8_t b2, bool fallback);
Kelo::KString manufacturerName(uint32_t packedId, bool fallback);

/** "41" for a one-byte ID, "00 21 09" for a three-byte one; with the prefix "0x41", "0x00 0x21 0x09". */
Kelo::KString formatManufacturerId(uint32_t packedId, bool withPrefix);

/** Number of names loaded (loads the table first); for diagnostics and tests. */
int manufacturerCount();

}  // namespace Pk
