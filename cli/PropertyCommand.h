// PropertyCommand: "kelo-ci get" and "kelo-ci set", Property Exchange with one
// remote device. The body goes out and comes back byte for byte; progress of a
// body of several chunks is shown on standard error.
#pragma once

#include "cli/CliContext.h"

namespace KeloCli {

class PropertyCommand {
public:
    static int runGet(CliContext& context);
    static int runSet(CliContext& context);
    /** Fetches resource and waits for the end of the request (end.ended false: no answer in time). */
    static void fetch(CliContext& context, Pk::muid_t muid, const char* resource, int timeoutMs,
                      CliEvents::RequestEnd& end, bool showProgress = false);
};

}  // namespace KeloCli
