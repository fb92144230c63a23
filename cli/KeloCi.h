// KeloCi: one run of the kelo-ci command-line tool: parses the command line,
// runs the command on its own engine session and returns the exit code
// (CliExit.h). interrupt() ends a waiting command from another thread, the way
// the program's signal thread does for Ctrl-C.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/CliWaiter.h"

namespace KeloCli {

class KeloCi {
public:
    struct Options {
        bool requireSequencer = true;   // false in tests that use internal ports only
        bool errIsTerminal = false;     // progress as a bar
        int openTimeoutMs = 5000;
    };

    explicit KeloCi(const Options& options) : options(options) {}

    int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
    void interrupt() { waiter.stop(); }

private:
    Options options;
    CliWaiter waiter;
};

}  // namespace KeloCli
