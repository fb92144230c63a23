/*
 * Holds the steps that device commands share. timeoutMs reads --timeout, openPair starts the
 * session and opens the local device on the --in and --out ports, and reachDevice adds Discovery
 * and turns the first positional word into a MUID. Each step records its failure in the session
 * and returns a sentinel (-1, false or nullopt), so the command then returns fail() to print it
 * and get the exit code.
 */
#include "cli/CliContext.h"

#include "cli/PropertyCommand.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDI2Factory.h"

namespace KeloCli {

int CliContext::timeoutMs()
{
    long value = 0;
    // The accepted range is 1 ms to 3600000 ms (one hour). -1 can never be a valid timeout, so it
    // marks the failure.
    if (!args.number("--timeout", 3000, 1, 3600000, value)) {
        session.fail(ExitBadUsage, args.error());
        return -1;
    }
    return static_cast<int>(value);
}

bool CliContext::openPair(bool initiator, const std::function<void(Pk::MIDI2Device&)>& configure)
{
    // start runs first because it loads the aliases and rescans the ports that findPort searches.
    if (!session.start())
        return false;
    Pk::MIDIAlias* input = session.findPort(args.value("--in"), true);
    if (!input)
        return false;
    Pk::MIDIAlias* output = session.findPort(args.value("--out"), false);
    if (!output)
        return false;
    return session.openDevice(input, output, initiator, configure) != nullptr;
}

std::optional<Pk::muid_t> CliContext::reachDevice()
{
    const int timeout = timeoutMs();
    // The short-circuit opens ports only after the timeout is known to be valid.
    if (timeout < 0 || !openPair(true))
        return std::nullopt;
    session.discover(timeout, DiscoverySettleMs);
    const std::string& text = args.positional().at(0);
    Pk::muid_t muid = 0;
    // For a name, each replying device with Property Exchange gets a "DeviceInfo" fetch of its
    // own, each given the whole timeout, one after another. The RequestEnd is discarded;
    // resolveDevice then matches the name against each device's name parts.
    if (!CliSession::parseMUID(text, muid)) {
        // A name: the devices that can tell theirs are asked for "DeviceInfo".
        for (Pk::muid_t candidate : session.events().repliedMUIDs()) {
            bool hasPropertyExchange = false;
            CliSession::readRemote(candidate, [&](Pk::MIDI2DeviceInfo& remote) {
                hasPropertyExchange = remote.discoveryData().categories & Pk::MIDICICategory::PropertyExchange;
            });
            if (hasPropertyExchange) {
                CliEvents::RequestEnd end;
                PropertyCommand::fetch(*this, candidate, "DeviceInfo", timeout, end);
            }
        }
    }
    // resolveDevice handles both forms again: it checks a MUID against the replies, and it matches
    // a name against the devices' names.
    return session.resolveDevice(text);
}

}  // namespace KeloCli
