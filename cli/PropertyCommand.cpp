/*
 * Implements Property Exchange get and set for one remote device. fetch and runSet tell CliEvents
 * which resource to watch and start the request on the device's property exchange handler. They
 * then hand over to waitForEnd, which waits on CliEvents for chunk progress and the end of the
 * request. For a set, SendProgress listens to the outgoing MIDI stream and feeds CliEvents the
 * chunk number and count of each Set Property Data message. requestFailure maps an unsuccessful
 * end to an exit code and message.
 */
#include "cli/PropertyCommand.h"

#include <fstream>
#include <iterator>

#include "cli/DiscoverCommand.h"
#include "midi/MidiManager.h"
#include "midi/MidiPacket.h"

namespace KeloCli {

using Kelo::KString;
using Kelo::KVar;

namespace {

/**
 * Counts the chunks of a Set Property Data inquiry as they go out to the
 * device: F0 7E device 0D 36 version source(4) destination(4) request-ID,
 * header length (2) and header, chunk count (2), chunk number (2), ...
 */
class SendProgress : public Pk::MIDIMessageListener {
public:
    SendProgress(CliEvents& events, Pk::muid_t destination) : events(events), destination(destination) {}
    // Runs for each outgoing packet; anything shorter than 24 bytes, not sub-ID#2 0x36, or
    // addressed to another MUID is ignored.
    void processMessage(Pk::MIDIAlias*, const Pk::MidiPacket& packet, int&) override
    {
        const uint8_t* m = packet.data;
        const int length = packet.length;
        if (!m || length < 24 || m[0] != 0xF0 || m[1] != 0x7E || m[3] != 0x0D || m[4] != 0x36)
            return;
        if (at28(m + 10) != destination)
            return;
        // The header length is at bytes 15 and 16; the chunk count and chunk number follow the
        // header. Example: with a 20-byte header the count comes from bytes 37 and 38 and the
        // number from 39 and 40, so at least 41 bytes are needed.
        const int header = at14(m + 15);
        if (17 + header + 4 > length)
            return;
        events.chunkSent(at14(m + 19 + header), at14(m + 17 + header));
    }

private:
    // Example: bytes 05 01 give 5 | 1<<7 = 133.
    static int at14(const uint8_t* p) { return (p[0] & 0x7F) | (p[1] & 0x7F) << 7; }
    // Two 14-bit halves, lower first, form the 28-bit MUID compared with destination.
    static Pk::muid_t at28(const uint8_t* p)
    {
        return static_cast<Pk::muid_t>(at14(p)) | static_cast<Pk::muid_t>(at14(p + 2)) << 14;
    }
    CliEvents& events;
    const Pk::muid_t destination;
};

/**
 * Waits for the end of the watched request. Each chunk restarts the time-out,
 * so a long body that keeps coming is not cut off; a peer that stops answering
 * ends the wait timeoutMs after its last chunk.
 */
void waitForEnd(CliContext& context, int timeoutMs, const char* showProgress, bool sending, CliEvents::RequestEnd& end)
{
    CliEvents& events = context.session.events();
    CliEvents::Progress shown;
    for (;;) {
        // Wakes on the end of the request or on a chunk number other than the last one shown;
        // false means timeoutMs passed with neither.
        const bool changed = context.waiter.waitFor(
            [&] {
                const CliEvents::Progress now = events.progress(sending);
                return events.end().ended || now.chunk != shown.chunk;
            },
            timeoutMs);
        end = events.end();
        if (!changed || end.ended)
            break;
        shown = events.progress(sending);
        // Progress is drawn only for bodies of more than one chunk.
        if (showProgress && shown.count > 1)
            context.output.progress(showProgress, shown.chunk, shown.count);
    }
    // A body that came or went faster than this thread looked still shows its
    // last step, so a finished transfer never ends without any progress.
    const CliEvents::Progress last = events.progress(sending);
    if (showProgress && last.count > 1 && last.chunk != shown.chunk)
        context.output.progress(showProgress, last.chunk, last.count);
    // Runs whatever ended the loop, time-out included.
    context.output.endProgress();
}

int requestFailure(CliContext& context, const CliEvents::RequestEnd& end, const std::string& what)
{
    // ended false only follows a wait that ran out, and maps to ExitNoAnswer.
    if (!end.ended)
        return context.fail(ExitNoAnswer, what + ": no reply before the time-out");
    // A time-out reported by the handler is ExitNoAnswer as well; every other status is stored in
    // the document and exits ExitRefused.
    if (end.status == Pk::MIDICIPropertyExchangeHandler::StatusTimeout)
        return context.fail(ExitNoAnswer, what + ": " + end.message);
    context.output.document().setMember("status", end.status);
    return context.fail(ExitRefused, what + ": status " + std::to_string(end.status)
                                         + (end.message.empty() ? "" : " (" + end.message + ")"));
}

}  // namespace

void PropertyCommand::fetch(CliContext& context, Pk::muid_t muid, const char* resource, int timeoutMs,
                            CliEvents::RequestEnd& end, bool showProgress)
{
    CliEvents& events = context.session.events();
    // Set before the request starts, so this resource is already watched when its first reply
    // arrives.
    events.watchResource(resource);
    if (!context.session.device()->propertyExchangeHandler().getPropertyByMUID(muid, resource)) {
        // A request that cannot start is reported as ended, with a message, rather than as a
        // time-out.
        end = CliEvents::RequestEnd();
        end.ended = true;
        end.message = "the request could not be started";
        return;
    }
    waitForEnd(context, timeoutMs, showProgress ? "receiving" : nullptr, false, end);
}

int PropertyCommand::runGet(CliContext& context)
{
    const std::optional<Pk::muid_t> reached = context.reachDevice();
    if (!reached)
        return context.fail();
    const Pk::muid_t muid = *reached;
    const std::string resource = context.args.positional().at(1);
    const int timeout = context.timeoutMs();
    CliEvents::RequestEnd end;
    fetch(context, muid, resource.c_str(), timeout, end, true);
    KVar& doc = context.output.document();
    doc.setMember("device", KString(DiscoverCommand::muidText(muid).c_str()));
    doc.setMember("resource", KString(resource.c_str()));
    if (!end.ended || !end.ok)
        return requestFailure(context, end, "Get '" + resource + "'");
    doc.setMember("status", end.status);
    doc.setMember("size", static_cast<int>(end.body.size()));
    // --file writes the body as binary; otherwise JSON mode stores it as a string member and text
    // mode writes the raw bytes to the output.
    if (context.args.has("--file")) {
        const std::string path = context.args.value("--file");
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(end.body.data()), static_cast<std::streamsize>(end.body.size()));
        file.close();
        // Checked after close, so a failing final flush also counts as a write error.
        if (!file)
            return context.fail(ExitBadUsage, "cannot write '" + path + "'");
        doc.setMember("file", KString(path.c_str()));
    } else if (context.output.json()) {
        doc.setMember("body", KString(reinterpret_cast<const char*>(end.body.data()),
                                      static_cast<int>(end.body.size())));
    } else {
        context.output.raw(end.body.data(), end.body.size());
    }
    return context.done();
}

int PropertyCommand::runSet(CliContext& context)
{
    const std::string resource = context.args.positional().at(1);
    const std::string path = context.args.positional().at(2);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return context.fail(ExitBadUsage, "cannot read '" + path + "'");
    // The whole file is read into memory and checked as JSON and against MaxBodySize before any
    // device is reached.
    const std::vector<uint8_t> body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    KVar parsed;
    const Kelo::KResult check = parsed.parse(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()));
    if (check.failed())
        return context.fail(ExitBadUsage, "'" + path + "' is not JSON: " + check.message.c_str());
    if (body.size() > static_cast<size_t>(Pk::MIDICIPropertyExchangeHandler::MaxBodySize))
        return context.fail(ExitBadUsage, "'" + path + "' is larger than 4 MiB");
    const std::optional<Pk::muid_t> reached = context.reachDevice();
    if (!reached)
        return context.fail();
    const Pk::muid_t muid = *reached;
    const int timeout = context.timeoutMs();
    CliEvents& events = context.session.events();
    events.watchResource(resource.c_str());
    KVar& doc = context.output.document();
    doc.setMember("device", KString(DiscoverCommand::muidText(muid).c_str()));
    doc.setMember("resource", KString(resource.c_str()));
    doc.setMember("size", static_cast<int>(body.size()));
    SendProgress sending(events, muid);
    // Registered before setPropertyByMUID so its chunks are counted, and removed before either
    // return below, while sending is still alive.
    Pk::MidiManager::getInstance()->addOutgoingListener(&sending);
    const bool started =
        context.session.device()->propertyExchangeHandler().setPropertyByMUID(muid, resource.c_str(), body) != nullptr;
    CliEvents::RequestEnd end;
    if (started)
        waitForEnd(context, timeout, "sending", true, end);
    Pk::MidiManager::getInstance()->removeOutgoingListener(&sending);
    // A failed start skips the wait entirely; end stays default and is not used.
    if (!started)
        return context.fail(ExitRefused, "Set '" + resource + "': the request could not be started");
    if (!end.ended || !end.ok)
        return requestFailure(context, end, "Set '" + resource + "'");
    doc.setMember("status", end.status);
    context.output.line("Set '" + resource + "': " + std::to_string(body.size()) + " bytes, status "
                        + std::to_string(end.status));
    return context.done();
}

}  // namespace KeloCli
