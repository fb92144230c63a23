// PortsCommand: "kelo-ci ports", the MIDI inputs and outputs as the program names
// them, with the user's aliases from the settings file and where they point.
#pragma once

#include "cli/CliContext.h"

namespace KeloCli {

class PortsCommand {
public:
    static int run(CliContext& context);
};

}  // namespace KeloCli
