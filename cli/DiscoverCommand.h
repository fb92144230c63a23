// DiscoverCommand: "kelo-ci discover", Discovery on a port pair and every device
// that replied; with --details also "DeviceInfo", the profiles per channel and
// the resource list of each. Also the text and JSON forms of one remote device
// that the other commands use.
#pragma once

#include <string>
#include <vector>

#include "cli/CliContext.h"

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
    /** What a port-wide Profile Inquiry brought back. */
    enum class ProfileAnswer {
        Complete,      // the port-wide reply came (after the channel replies)
        ChannelsOnly,  // channel replies came, the port-wide one not before the time-out
        Refused,       // a NAK
        None           // nothing before the time-out
    };
    /**
     * Asks the profiles and waits for the port-wide reply, which a device
     * sends after its channel replies. A device that never sends it is waited
     * for until the time-out; what its channel replies said is then known.
     */
    static ProfileAnswer inquireProfiles(CliContext& context, Pk::muid_t muid, int timeoutMs);
    /** "0x1234567", the form the other commands accept as DEVICE. */
    static std::string muidText(Pk::muid_t muid);
    /** The software version as the window shows it: its four bytes in the order they are sent, "1.2.3.4". */
    static std::string versionText(uint32_t version);
    /** "7E 01 02 03 04". */
    static std::string profileText(const Pk::MIDICIProfileId& id);
};

}  // namespace KeloCli
