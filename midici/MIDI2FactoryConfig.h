// The factory's configuration of local devices: built from the devices for the
// settings file and applied back to the factory when the settings are read.
// The factory's settings hooks (savingSettings, loadingSettings) call these
// only while its persist switch is on. Message thread.
#pragma once

#include "foundation/core/KString.h"
#include "midici/MIDI2DeviceConfig.h"

namespace Pk {

class MIDI2Device;
class MIDI2Factory;
class MIDIAlias;

namespace MIDI2Config {

/** The settings of a device as its "Device" element keeps them. */
MIDI2DeviceConfig configOf(const MIDI2Device& device);

/**
 * The configuration text of the factory: "Enabled" (started or starting with
 * the engine) and one "Device" element per Proxy device. "" when the element
 * has nothing to say.
 */
Kelo::KString writeFactory(const MIDI2Factory& factory);

/**
 * Applies a configuration that was read: the factory's autostart switch from
 * "Enabled", then its Proxy devices are replaced by those of the configuration
 * (devices of other types, such as the program's own initiator, stay).
 * Skipped elements and duplicate names are reported. False, changing nothing,
 * for a configuration that is not valid.
 */
bool applyToFactory(MIDI2Factory& factory, const MIDI2Configuration& configuration);

/** A new device with the configuration's settings, still disabled and not in the factory. */
MIDI2Device* createDevice(const MIDI2DeviceConfig& config);

/**
 * The identity defaults of a Proxy: the "DeviceInfo" texts and the identity
 * numbers taken from "DeviceInfo". A new device is a Proxy from the start, so
 * setType does not apply them.
 */
void applyProxyDefaults(MIDI2Device& device);

/** The alias of a port element: an existing alias of that name, else a new one with its target. */
MIDIAlias* portAlias(const MIDI2PortConfig& port, int direction);

}  // namespace MIDI2Config

}  // namespace Pk
