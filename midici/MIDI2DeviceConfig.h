// The XML form of the local MIDI 2.0 device configuration, as the factory keeps
// it in the settings file:
//
//   <MIDI2 Enabled="Y"><Device Name="Synth" Type="Proxy" Enabled="Y" ...>
//     <Input Name="Synth Out" Device="Synth Out"/><Output .../>
//     <DeviceInfo>{"manufacturer":"...",...}</DeviceInfo></Device></MIDI2>
//
// This file only translates between the text and plain values; it touches no
// device, alias or factory, so that any text (a damaged settings file, the
// fuzzer) can be read without side effects. MIDI2FactoryConfig.cpp applies the
// values to devices. Stateless; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/core/KList.h"
#include "foundation/core/KString.h"
#include "foundation/json/KVar.h"

namespace Kelo {
class XmlElement;
}

namespace Pk {

/** One "Input" or "Output" element: an alias name and, when written, its target. */
struct MIDI2PortConfig {
    bool present = false;  // the element exists and names an alias
    Kelo::KString name;
    bool hasDevice = false;
    Kelo::KString device;
};

/** The settings of one "Device" element; defaults are those of a new device. */
struct MIDI2DeviceConfig {
    Kelo::KString name;
    int type = 1;  // MIDI2Device::Type
    bool enabled = true;
    bool isResponder = true;
    bool isInitiator = false;
    bool sendRegularDiscovery = false;
    bool allMIDIPorts = false;
    uint32_t manufacturerId = 0;
    uint32_t familyId = 0;
    uint32_t modelId = 0;
    uint32_t versionId = 0;
    Kelo::KString propertiesFile;
    /** 0, 1 or 2 (MIDICIHandlerBase::AutoCategoryMode); -1: keep the handler's mode. */
    int peAutoCatMode = 0;
    bool translationAvailable = false;
    bool translationForced = false;
    MIDI2PortConfig input;
    MIDI2PortConfig output;
    /** "DeviceInfo" without the four identity arrays; undefined when absent. */
    Kelo::KVar deviceInfo;
};

/** What a configuration text holds. */
struct MIDI2Configuration {
    /** False when the text does not parse or has no "MIDI2" element: nothing is to be loaded. */
    bool valid = false;
    bool hasEnabled = false;
    bool enabled = false;
    std::vector<MIDI2DeviceConfig> devices;
    /** One line per "Device" element that was skipped, and why. */
    Kelo::KStringList problems;
};

namespace MIDI2Config {

constexpr const char* Section = "MIDI2";
constexpr const char* DevicesKey = "Devices";
/** The UMP switch is written under the first key and read from either. */
constexpr const char* UMPKey = "MIDI2_UMP_Protocol";
constexpr const char* UMPKeyAlternative = "MIDI2_UMP_Enabled";

/** Texts of the automatic category modes; "" for a value that has none. */
Kelo::KString autoCatModeToText(int mode);
/** -1 for a text that names no mode. */
int autoCatModeFromText(const Kelo::KString& text);

/** Reads a whole configuration text; see MIDI2Configuration::valid. */
MIDI2Configuration read(const Kelo::KString& text);
/**
 * Reads one "Device" element; false (with the reason in problem) when it has
 * no name or its type is neither "Myself" nor "Proxy".
 */
bool readDevice(const Kelo::XmlElement& element, MIDI2DeviceConfig& config, Kelo::KString& problem);

/**
 * Writes one "Device" element into parent: attributes at their defaults are
 * left out ("Enabled" is always written); devices of another type than
 * Myself or Proxy get only name, type, enabled and ports. The ports are
 * written by the caller (the alias manager's element format).
 */
Kelo::XmlElement* writeDevice(const MIDI2DeviceConfig& config, Kelo::XmlElement& parent);

}  // namespace MIDI2Config

}  // namespace Pk
