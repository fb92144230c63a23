// ProfileCommand: "kelo-ci profiles" (the profile lists of a device per channel)
// and "kelo-ci profile-on" / "profile-off" (Set Profile On or Off, then the
// device's report decides the exit code).
#pragma once

#include <string>

#include "cli/CliContext.h"

namespace KeloCli {

class ProfileCommand {
public:
    static int runList(CliContext& context);
    static int runSwitch(CliContext& context, bool on);
    /** Five profile ID bytes in hexadecimal, any of " .:-" between them. */
    static bool parseProfileId(const std::string& text, Pk::MIDICIProfileId& id);
};

}  // namespace KeloCli
