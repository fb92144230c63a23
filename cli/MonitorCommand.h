// MonitorCommand: "kelo-ci monitor", every MIDI-CI message that arrives at an
// input, one line each ("RX: " and the message), with --hex its bytes as well,
// until interrupted or --duration has passed.
#pragma once

#include <cstdint>
#include <string>

#include "cli/CliContext.h"

namespace KeloCli {

class MonitorCommand {
public:
    static int run(CliContext& context);
    /** The line for a MIDI-CI message (empty for other MIDI data). */
    static std::string describe(const uint8_t* bytes, int length);
};

}  // namespace KeloCli
