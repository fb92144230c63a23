// RespondCommand: "kelo-ci respond", a MIDI-CI Responder on a port pair with
// the identity, resources and profiles of the files given, until interrupted
// or --duration has passed.
//
// The identity file is a JSON object; every member is optional:
//   {"name": "Test Synth", "manufacturer": 8264, "family": 1, "model": 2,
//    "version": 16909060, "receiveSize": 4096}
// (manufacturer: the three-byte ID packed as 0xB0B1B2). The properties file is
// the program's own (a JSON object of resources); the profiles file is the
// array that the program saves: {"id": [5 bytes], "name": ...,
// "availableChannels": [...], "enabledChannels": [...]}, channel 127 the port.
#pragma once

#include <string>

#include "cli/CliContext.h"

namespace KeloCli {

class RespondCommand {
public:
    static int run(CliContext& context);
    /** Reads the identity file into data and name; false with error set. */
    static bool readIdentity(const std::string& path, Pk::DiscoveryData& data, std::string& name,
                             std::string& error);
    /** Reads the profiles file into list; false with error set. */
    static bool readProfiles(const std::string& path, Pk::MIDICIProfileList& list, std::string& error);
};

}  // namespace KeloCli
