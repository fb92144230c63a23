// The USB identity of a sound card, from the kernel's files: the bus location
// ("USB 1-2.1": bus number from /proc/asound/cardN/usbbus, port path from the
// card's long name), and the device's serial number and manufacturer from
// /sys/bus/usb/devices/<bus>-<port path>/. The MIDI manager uses them to
// recognise a device after it was renumbered (another socket, another card
// number). Every file is read with a size bound; a missing, unreadable or
// over-long file leaves its field empty.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

struct AlsaRawUsbIdentity {
    Kelo::KString location;  // "USB <bus>-<port path>" or empty
    Kelo::KString serial;
    Kelo::KString manufacturer;
};

/** Longest file text taken; USB string descriptors are at most 126 UTF-16 characters. */
constexpr int usbTextLimit = 512;

/**
 * The whole text of a small file, or empty when the file is missing, cannot be
 * read or is longer than limit bytes. Not trimmed.
 */
Kelo::KString readBoundedTextFile(const Kelo::KString& path, int limit = usbTextLimit);

/**
 * The location from the text of the card's usbbus file ("001/004") and its long
 * name ("... at usb-0000:00:14.0-2.1, full speed"): the first up to three
 * characters must be a bus number above 0; the port path is the run of digits
 * and dots after the first "-" that lies at least 8 characters past "at usb-".
 * Empty when either part is missing.
 */
Kelo::KString usbLocationOf(const Kelo::KString& usbbusText, const Kelo::KString& longName);

/**
 * Reads the identity of card: procRoot and sysRoot are "/proc/asound" and
 * "/sys/bus/usb/devices" (tests point them elsewhere).
 */
AlsaRawUsbIdentity readUsbIdentity(int card, const Kelo::KString& longName,
                                   const Kelo::KString& procRoot = "/proc/asound",
                                   const Kelo::KString& sysRoot = "/sys/bus/usb/devices");

}  // namespace Pk
