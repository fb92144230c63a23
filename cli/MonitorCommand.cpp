/*
 * Turns MIDI-CI SysEx seen on one input into readable lines for the monitor command. A Monitor
 * listener is registered with the MidiManager and passes each packet from the chosen port to
 * describe. describe checks the universal SysEx header, takes the message name from messageName,
 * and reads the source and destination MUIDs with muidAt. In text mode each message is printed as
 * it arrives; in JSON mode the listener collects them under a mutex, and run moves them into the
 * output document after the wait. run removes the listener and requester before its local Monitor
 * and requester go out of scope.
 */
#include "cli/MonitorCommand.h"

#include <cstdio>
#include <mutex>

#include "cli/DiscoverCommand.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MidiManager.h"
#include "midi/MidiPacket.h"

namespace KeloCli {

namespace {

// Returns null for any sub-ID#2 not in the table, so describe falls back to printing the raw
// number.
const char* messageName(uint8_t subId2)
{
    switch (subId2) {
    case 0x10: return "Initiate Protocol Negotiation";
    case 0x11: return "Reply to Initiate Protocol Negotiation";
    case 0x12: return "Set New Protocol";
    case 0x13: return "Test New Protocol Initiator to Responder";
    case 0x14: return "Test New Protocol Responder to Initiator";
    case 0x15: return "Confirmation New Protocol Established";
    case 0x20: return "Profile Inquiry";
    case 0x21: return "Reply to Profile Inquiry";
    case 0x22: return "Set Profile On";
    case 0x23: return "Set Profile Off";
    case 0x24: return "Profile Enabled Report";
    case 0x25: return "Profile Disabled Report";
    case 0x26: return "Profile Added Report";
    case 0x27: return "Profile Removed Report";
    case 0x28: return "Profile Details Inquiry";
    case 0x29: return "Reply to Profile Details Inquiry";
    case 0x2F: return "Profile Specific Data";
    case 0x30: return "Inquiry: Property Exchange Capabilities";
    case 0x31: return "Reply to Property Exchange Capabilities";
    case 0x34: return "Inquiry: Get Property Data";
    case 0x35: return "Reply to Get Property Data";
    case 0x36: return "Inquiry: Set Property Data";
    case 0x37: return "Reply to Set Property Data";
    case 0x38: return "Inquiry: Subscription";
    case 0x39: return "Reply to Subscription";
    case 0x3F: return "Notify";
    case 0x40: return "Inquiry: Process Inquiry Capabilities";
    case 0x41: return "Reply to Process Inquiry Capabilities";
    case 0x70: return "Discovery";
    case 0x71: return "Reply to Discovery";
    case 0x72: return "Inquiry: Endpoint Information";
    case 0x73: return "Reply to Endpoint Information";
    case 0x7D: return "ACK";
    case 0x7E: return "Invalidate MUID";
    case 0x7F: return "NAK";
    default: return nullptr;
    }
}

// Joins four 7-bit SysEx bytes, lowest first, into a 28-bit MUID, masking off bit 7 of each.
// Example: 01 02 00 00 gives 1 | 2<<7 = 257.
uint32_t muidAt(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0] & 0x7F) | static_cast<uint32_t>(bytes[1] & 0x7F) << 7
           | static_cast<uint32_t>(bytes[2] & 0x7F) << 14 | static_cast<uint32_t>(bytes[3] & 0x7F) << 21;
}

/** Listens to one input and records or prints its MIDI-CI messages. */
class Monitor : public Pk::MIDIMessageListener {
public:
    Monitor(CliOutput& output, Pk::MIDIAlias* input, bool hex) : output(output), input(input), hex(hex) {}

    // Can run on another thread while run waits, so the shared messages array and the output are
    // only touched under the mutex.
    void processMessage(Pk::MIDIAlias* port, const Pk::MidiPacket& packet, int&) override
    {
        // The manager calls every incoming listener for every port; only the chosen input is
        // shown.
        if (port != input)
            return;
        const std::string text = MonitorCommand::describe(packet.data, packet.length);
        // Empty text means describe did not see a MIDI-CI message, so ordinary MIDI data is
        // dropped here.
        if (text.empty())
            return;
        const std::string bytes = Kelo::KString::hexDump(packet.data, packet.length).c_str();
        std::lock_guard<std::mutex> guard(mutex);
        // JSON mode prints nothing per message; it stores text and hex pairs for run to put into
        // the document after the wait.
        if (output.json()) {
            Kelo::KVar message(Kelo::KVar::KindObject);
            message.setMember("text", Kelo::KString(text.c_str()));
            message.setMember("hex", Kelo::KString(bytes.c_str()));
            messages.append(std::move(message));
            return;
        }
        output.line("RX: " + text);
        if (hex)
            output.line("RX: " + bytes);
    }

    // Taken under the lock because processMessage appends from the MIDI side.
    Kelo::KVar takeMessages()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }

private:
    CliOutput& output;
    Pk::MIDIAlias* const input;
    const bool hex;
    std::mutex mutex;
    Kelo::KVar messages{Kelo::KVar::KindArray};
};

}  // namespace

// Needs at least 15 bytes: the 14 bytes up to the end of the destination MUID plus the closing F7.
// Example: device byte 0x03 reads as "channel 4", 0x7F as "port", and a destination equal to
// BroadcastMUID prints "broadcast".
std::string MonitorCommand::describe(const uint8_t* bytes, int length)
{
    // F0 7E device 0D sub-ID#2 version source(4) destination(4) ... F7
    if (!bytes || length < 15 || bytes[0] != 0xF0 || bytes[1] != 0x7E || bytes[3] != 0x0D)
        return std::string();
    const char* name = messageName(bytes[4]);
    // snprintf cuts the line at 199 characters if the names run long.
    char text[200];
    char unknown[32];
    if (!name) {
        std::snprintf(unknown, sizeof unknown, "MIDI-CI message 0x%02X", bytes[4]);
        name = unknown;
    }
    const uint32_t destination = muidAt(bytes + 10);
    std::snprintf(text, sizeof text, "%s from %s to %s, %s, version %d, %d bytes", name,
                  DiscoverCommand::muidText(muidAt(bytes + 6)).c_str(),
                  destination == Pk::BroadcastMUID ? "broadcast" : DiscoverCommand::muidText(destination).c_str(),
                  bytes[2] == 0x7F ? "port" : ("channel " + std::to_string((bytes[2] & 0x0F) + 1)).c_str(), bytes[5],
                  length);
    return text;
}

int MonitorCommand::run(CliContext& context)
{
    // Zero stands for no --duration and means wait until interrupted; otherwise 1 to 86400000
    // milliseconds.
    long duration = 0;
    if (!context.args.number("--duration", 0, 1, 86400000, duration))
        return context.fail(ExitBadUsage, context.args.error());
    if (!context.session.start())
        return context.fail();
    Pk::MIDIAlias* input = context.session.findPort(context.args.value("--in"), true);
    if (!input)
        return context.fail();
    Pk::MidiManager* manager = Pk::MidiManager::getInstance();
    Monitor monitor(context.output, input, context.args.has("--hex"));
    Pk::MIDIDeviceRequester requester;  // holds the input open
    // Listener first, then the requester; after the wait they are removed in reverse order.
    manager->addIncomingListener(&monitor);
    manager->addRequester(input, &requester);
    context.output.errorStream() << "kelo-ci monitor: listening on " << input->getName().c_str()
                                 << (duration ? "" : " until interrupted") << "\n"
                                 << std::flush;
    // Without --duration the deadline is a year away, so in practice only a stop ends
    // sleepUntilStopped.
    const auto until = duration ? CliWaiter::Clock::now() + std::chrono::milliseconds(duration)
                                : CliWaiter::Clock::now() + std::chrono::hours(24 * 365);
    context.waiter.sleepUntilStopped(until);
    // Both must be unregistered before monitor and requester, locals of this function, are
    // destroyed, since the manager holds their addresses.
    manager->removeRequester(input, &requester);
    manager->removeIncomingListener(&monitor);
    context.output.document().setMember("port", input->getName());
    // In text mode messages is still an empty array, because lines were printed as they came.
    context.output.document().setMember("messages", monitor.takeMessages());
    return context.done();
}

}  // namespace KeloCli
