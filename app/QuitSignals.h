// QuitSignals: hands SIGINT and SIGTERM over to the thread that owns the
// program's shut-down. The handler only writes the signal's number into a pipe
// (async-signal-safe); the message thread watches the pipe's read end in its
// event loop, takes the number out and quits the ordinary way. A second signal
// of the same kind, while that shut-down is still under way, ends the process
// as if no handler were installed.
#pragma once

#include <initializer_list>

namespace Kelo {

class QuitSignals {
public:
    /** Installs the handler for the signals; false (errno set) when the pipe or a handler failed. */
    static bool install(std::initializer_list<int> signals);
    /** Restores the default action of the installed signals and closes the pipe. */
    static void uninstall();
    /** The end to watch for reading; -1 when not installed. */
    static int readFd();
    /** The next signal that arrived, or 0 when none is waiting (never blocks). */
    static int take();
    /** "SIGTERM", "SIGINT" or "signal N". */
    static const char* name(int signal);
};

}  // namespace Kelo
