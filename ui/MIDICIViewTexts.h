// The texts of the remote-device views and the checks of the values a user
// types into them: entry headers, the Discovery summary, the rows of the
// "Discovery Info" page, and the one range of the maximum SysEx size. Free of
// state and of JUCE components; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/core/KString.h"
#include "ui/RemoteDeviceSnapshot.h"

namespace KeloUI::MIDICIViewTexts {

/**
 * The maximum SysEx size the program accepts for its own device, everywhere
 * (settings page, "Discovery Info" page, the stored setting at start): from the
 * smallest size MIDI-CI allows up to the largest SysEx message the receive path
 * puts back together.
 */
int minimumSysExSize();
int maximumSysExSize();
bool isValidSysExSize(int64_t size);

/** Range of the maximum number of simultaneous Property Exchange streams. */
constexpr int minimumPEStreams = 1;
constexpr int maximumPEStreams = 64;

/**
 * "MUID: " and the MUID text, then the friendly name, or the model and
 * " (manufacturer)" when there is no friendly name; "(removed)" without a record.
 */
Kelo::KString headerText(const RemoteDeviceSnapshot* device);
/**
 * The friendly name; otherwise the manufacturer's name from its SysEx ID and,
 * when that is shorter than 30 characters, ": model:0x" and the model number;
 * "(none)" without a record.
 */
Kelo::KString discoverySummary(const RemoteDeviceSnapshot* device);

// --- rows of the "Discovery Info" page ------------------------------------------------
Kelo::KString muidValue(Pk::muid_t muid);             // "0x%07X"
Kelo::KString manufacturerNameValue(uint32_t id);     // name, or "(unknown)"
Kelo::KString manufacturerIdValue(uint32_t id);       // "41" or "00 21 09"
Kelo::KString twoByteValue(uint16_t value);           // "0x%02X 0x%02X", high byte first
Kelo::KString categoriesValue(uint8_t categories);    // "0x%02X"
Kelo::KString categoriesInfo(uint8_t categories);     // "00001100: Profiles, PE"
/** The four bytes in the order they travel (first byte of the message first). */
Kelo::KString versionValue(uint32_t version);         // "0x%02X 0x%02X 0x%02X 0x%02X"
Kelo::KString versionInfo(uint32_t version);          // "%d.%d.%d.%d"

/** Hexadecimal bytes ("41", "0x00 0x21 0x09"): a one-byte ID 1 … 0x7F or 0x00 and two bytes below 0x80. */
bool parseManufacturerId(const Kelo::KString& text, uint32_t& id);
/**
 * Exactly count numbers separated by blanks, each decimal or hexadecimal with
 * "0x", each within minimum … maximum.
 */
bool parseNumbers(const Kelo::KString& text, int count, int64_t minimum, int64_t maximum,
                  std::vector<int64_t>& numbers);
/** Two numbers 0 … 127, the first the high byte. */
bool parseTwoByteValue(const Kelo::KString& text, uint16_t& value);
/** Four numbers 0 … 127 in the order they travel. */
bool parseVersion(const Kelo::KString& text, uint32_t& version);
/** One number in the range of the maximum SysEx size. */
bool parseSysExSize(const Kelo::KString& text, uint32_t& size);

}  // namespace KeloUI::MIDICIViewTexts
