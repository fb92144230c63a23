/*
 * Runs one kelo-ci invocation. A parse failure is reported as usage text, or as a JSON error when
 * --json appears among the raw arguments. Help prints usage and ends. Otherwise it builds the
 * output, session settings and context, and dispatches on the command name. EngineLines keeps
 * engine report lines off standard output for the whole run.
 */
#include "cli/KeloCi.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cli/CliContext.h"
#include "cli/DiscoverCommand.h"
#include "cli/MonitorCommand.h"
#include "cli/PortsCommand.h"
#include "cli/ProfileCommand.h"
#include "cli/PropertyCommand.h"
#include "cli/RespondCommand.h"
#include "foundation/log/KLog.h"

namespace KeloCli {

namespace {

/** Keeps the engine's report lines off standard output; with KELO_CI_DEBUG set they go to standard error. */
class EngineLines : public Kelo::ErrorMessageCallback {
public:
    // The environment is read once; later changes to KELO_CI_DEBUG have no effect on this object.
    explicit EngineLines(std::ostream& err) : err(err), shown(std::getenv("KELO_CI_DEBUG") != nullptr)
    {
        Kelo::ErrorMessageCallback::add(this);
    }
    // Unregistering here, when run returns, keeps the callback list from holding a destroyed
    // object.
    ~EngineLines() override { Kelo::ErrorMessageCallback::remove(this); }
    void errorMessage(int, const Kelo::KString& text) override
    {
        if (shown) {
            // The lock keeps each line whole when several callers report at once.
            std::lock_guard<std::mutex> guard(mutex);
            err << text.c_str() << '\n' << std::flush;
        }
    }

private:
    std::ostream& err;
    const bool shown;
    std::mutex mutex;
};

}  // namespace

int KeloCi::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CliArguments arguments;
    if (!arguments.parse(args)) {
        // The raw arguments are scanned because parsing failed. The first argument serves as the
        // command name, or an empty string when none was given.
        if (std::find(args.begin(), args.end(), "--json") != args.end()) {
            CliOutput output(out, err, true, false);
            return output.finish(args.empty() ? std::string() : args[0], ExitBadUsage, arguments.error());
        }
        err << "kelo-ci: bad usage: " << arguments.error() << "\n" << CliArguments::usage();
        return ExitBadUsage;
    }
    if (arguments.wantsHelp()) {
        out << CliArguments::usage();
        return ExitDone;
    }
    // Declared before the session, so it is destroyed after it, and messages sent while the
    // session ends are still caught.
    EngineLines lines(err);
    CliOutput output(out, err, arguments.json(), options.errIsTerminal);
    CliSession::Settings settings;
    settings.settingsFile = arguments.value("--settings");
    settings.requireSequencer = options.requireSequencer;
    settings.kernelPorts = arguments.has("--kernel-ports");
    settings.openTimeoutMs = options.openTimeoutMs;
    CliSession session(settings, waiter);
    CliContext context{arguments, output, session, waiter};
    const std::string& command = arguments.command();
    if (command == "ports")
        return PortsCommand::run(context);
    if (command == "discover")
        return DiscoverCommand::run(context);
    if (command == "profiles")
        return ProfileCommand::runList(context);
    if (command == "profile-on" || command == "profile-off")
        return ProfileCommand::runSwitch(context, command == "profile-on");
    if (command == "get")
        return PropertyCommand::runGet(context);
    if (command == "set")
        return PropertyCommand::runSet(context);
    if (command == "monitor")
        return MonitorCommand::run(context);
    // Any command name not matched above reaches RespondCommand.
    return RespondCommand::run(context);
}

}  // namespace KeloCli
