// CliContext: what every command gets (its arguments, output, session and
// waiter) and the steps that the device commands share: the port pair, the
// local device, Discovery and the device that DEVICE names.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/CliArguments.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"

namespace KeloCli {

struct CliContext {
    CliArguments& args;
    CliOutput& output;
    CliSession& session;
    CliWaiter& waiter;

    /** Exit code and error line of the session's failure, through the output. */
    int fail() { return output.finish(args.command(), session.failure().code, session.failureText()); }
    int fail(int code, const std::string& text)
    {
        session.fail(code, text);
        return fail();
    }
    int done() { return output.finish(args.command(), ExitDone, std::string()); }

    /** --timeout in ms (default 3000); -1 with a usage failure recorded. */
    int timeoutMs();
    /** Starts the session and opens the local device on --in and --out; false on failure. */
    bool openPair(bool initiator, const std::function<void(Pk::MIDI2Device&)>& configure = nullptr);
    /** openPair, Discovery, and the MUID of the device named by the first argument; nothing on failure. */
    std::optional<Pk::muid_t> reachDevice();

    /** Discovery waits this long after the latest reply for another one. */
    static constexpr int DiscoverySettleMs = 300;
};

}  // namespace KeloCli
