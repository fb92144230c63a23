// The exit codes of kelo-ci, the same for every command.
#pragma once

namespace KeloCli {

enum Exit {
    ExitDone = 0,        // the command did what it was asked
    ExitRefused = 1,     // the device answered with an error, a NAK or a refusal
    ExitNoAnswer = 2,    // nothing answered before the time-out
    ExitBadUsage = 3,    // the command line (or a file it names) is wrong
    ExitNoMidi = 4       // the MIDI system or a port is not available
};

/** A failure that ends a command: its exit code and the line for standard error. */
struct Failure {
    int code = ExitDone;
    const char* kind() const
    {
        switch (code) {
        case ExitRefused: return "refused";
        case ExitNoAnswer: return "no answer";
        case ExitBadUsage: return "bad usage";
        case ExitNoMidi: return "MIDI not available";
        default: return "done";
        }
    }
};

}  // namespace KeloCli
