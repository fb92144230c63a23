// DiscoverCommand: "kelo-ci discover", Discovery on a port pair and every device
// that replied; with --details also "DeviceInfo", the profiles per channel and
// the resource list of each. Also the text and JSON forms of one remote device
// that the other commands use.
#pragma once

#include <string>
#include <vector>

#include "app/cli/CliContext.h"

namespace KeloCli {

class DiscoverCommand {
public:
    static int run(CliContext& context);

    /** The remote device as a JSON object: MUID, identity, categories, receive size, name. */
    static Kelo::KVar deviceJson(Pk::MIDI2DeviceInfo& remote);
    /** The same as lines of text. */
    static std::vector<std::string> deviceText(Pk::MIDI2DeviceInfo& remote);
    /** The remote's profiles: a JSON array, one object per profile. */
    static Kelo::KVar profilesJson(Pk::MIDI2DeviceInfo& remote);
    static std::vector<std::string> profilesText(Pk::MIDI2DeviceInfo& remote);
    /** Asks the profiles and waits for the port-wide reply; false when none came. */
    static bool inquireProfiles(CliContext& context, Pk::muid_t muid, int timeoutMs);
    /** "0x1234567", the form the other commands accept as DEVICE. */
    static std::string muidText(Pk::muid_t muid);
    /** "7E 01 02 03 04". */
    static std::string profileText(const Pk::MIDICIProfileId& id);
};

}  // namespace KeloCli
