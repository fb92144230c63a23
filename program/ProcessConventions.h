// The program's behaviour as a Linux process, around the application object:
// "--help" and "--version" answered before anything starts, the refusal to run
// where no X server can be reached (a command line still goes to a running
// copy), and SIGINT/SIGTERM turned into the ordinary quit on the message thread.
#pragma once

#include <optional>

#include "foundation/core/KString.h"

namespace ProcessConventions {

/**
 * Handles what ends the process before JUCE starts: "--help", "--version" and
 * a display that cannot be opened. Returns the exit code, or nothing when the
 * program is to start.
 */
std::optional<int> handleStart(int argc, char** argv);

/**
 * What "--help" prints: the master's parameters, then the MIDI 2.0 device
 * commands that the MIDI-CI factory takes from the same command line.
 */
Kelo::KString helpText();

/** The arguments joined as JUCE gives them to the application (blanks quoted). */
Kelo::KString joinArguments(int argc, char** argv);

/** Message thread, after JUCE's own start: SIGINT and SIGTERM quit the application. */
void watchQuitSignals();
/** Message thread, at shut-down. */
void stopWatchingQuitSignals();

}  // namespace ProcessConventions
