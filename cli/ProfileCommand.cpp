/*
 * Implements the profile commands against one remote device reached through the CLI context.
 * runList asks the device for its profiles with inquireProfiles and then reads the remote's state
 * back through readRemote. runSwitch parses a profile ID and runs the same inquiry. It then sends
 * Set Profile On or Off and waits for a matching profile report or a NAK. parseProfileId turns
 * typed hexadecimal into the data bytes of an ID, and inquiryFailure maps a failed inquiry to an
 * exit code.
 */
#include "cli/ProfileCommand.h"

#include <cctype>

#include "cli/DiscoverCommand.h"
#include "midici/MIDI2Factory.h"

namespace KeloCli {

using Kelo::KString;

// Example: "7E-00-01:02 03" keeps the digits 7E00010203 and gives bytes 7E 00 01 02 03; "80 00 00
// 00 00" fails because 80 is above 7F, and any other character fails at once.
bool ProfileCommand::parseProfileId(const std::string& text, Pk::MIDICIProfileId& id)
{
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
        else if (c != ' ' && c != '.' && c != ':' && c != '-')
            return false;
    }
    // Checked before conversion, so stoul only ever sees two hex digits and cannot throw; too few
    // or too many digits fail.
    if (digits.size() != 2 * Pk::MIDICIProfileId::Size)
        return false;
    for (int i = 0; i < Pk::MIDICIProfileId::Size; ++i) {
        const unsigned long value = std::stoul(digits.substr(static_cast<size_t>(2 * i), 2), nullptr, 16);
        if (value > 0x7F)
            return false;  // data bytes of a SysEx
        id.bytes[i] = static_cast<uint8_t>(value);
    }
    // An ID that isEmpty reports as empty is refused as well.
    return !id.isEmpty();
}

namespace {

/** The failure of an inquiry that brought nothing to show. */
int inquiryFailure(CliContext& context, DiscoverCommand::ProfileAnswer answer)
{
    // Any answer other than Refused is reported as a time-out.
    if (answer == DiscoverCommand::ProfileAnswer::Refused)
        return context.fail(ExitRefused, "the device refused the Profile Inquiry (NAK)");
    return context.fail(ExitNoAnswer, "no reply to the Profile Inquiry before the time-out");
}

}  // namespace

int ProfileCommand::runList(CliContext& context)
{
    const std::optional<Pk::muid_t> reached = context.reachDevice();
    if (!reached)
        return context.fail();
    const Pk::muid_t muid = *reached;
    Kelo::KVar device;
    // setMember runs whichever way readRemote went; when the MUID is no longer known, device stays
    // a default KVar.
    const bool present = CliSession::readRemote(
        muid, [&](Pk::MIDI2DeviceInfo& remote) { device = DiscoverCommand::deviceJson(remote); });
    context.output.document().setMember("device", device);
    if (!present)
        return context.fail(ExitNoAnswer, "the device went away");
    const DiscoverCommand::ProfileAnswer answer = DiscoverCommand::inquireProfiles(context, muid, context.timeoutMs());
    // ChannelsOnly still counts as success; it is flagged as portReplyMissing below.
    if (answer != DiscoverCommand::ProfileAnswer::Complete && answer != DiscoverCommand::ProfileAnswer::ChannelsOnly)
        return inquiryFailure(context, answer);
    // Looked up again after the wait: the device may have gone meanwhile.
    std::vector<std::string> lines;
    Kelo::KVar profiles;
    if (!CliSession::readRemote(muid, [&](Pk::MIDI2DeviceInfo& remote) {
            lines = DiscoverCommand::deviceText(remote);
            for (std::string& line : DiscoverCommand::profilesText(remote))
                lines.push_back(std::move(line));
            profiles = DiscoverCommand::profilesJson(remote);
        }))
        return context.fail(ExitNoAnswer, "the device went away");
    // Lines are gathered inside readRemote and printed only after it has returned.
    for (const std::string& line : lines)
        context.output.line(line);
    // Some devices answer each channel and never the port as a whole: what
    // their channel replies said is all there is to know.
    const bool portReplyMissing = answer == DiscoverCommand::ProfileAnswer::ChannelsOnly;
    if (portReplyMissing)
        context.output.line("  no port-wide reply to the Profile Inquiry before the time-out: the channel replies "
                            "are shown");
    context.output.document().setMember("profiles", profiles);
    context.output.document().setMember("portReplyMissing", portReplyMissing);
    return context.done();
}

int ProfileCommand::runSwitch(CliContext& context, bool on)
{
    Pk::MIDICIProfileId id;
    const std::string idText = context.args.positional().at(1);
    if (!parseProfileId(idText, id))
        return context.fail(ExitBadUsage, "'" + idText + "' is not a profile ID (five bytes 00 to 7F in hexadecimal)");
    long channelNumber = 0;
    const bool port = context.args.has("--port");
    // Equal means both flags or neither were given; exactly one is required.
    if (port == context.args.has("--channel"))
        return context.fail(ExitBadUsage, "give either --channel N (1 to 16) or --port");
    if (!context.args.number("--channel", 0, 1, 16, channelNumber))
        return context.fail(ExitBadUsage, context.args.error());
    // Channel 1 to 16 becomes 0 to 15 on the wire, while Port addresses the whole port. Example:
    // --channel 10 sends channel 9.
    const uint8_t channel = port ? Pk::MIDICIChannels::Port : static_cast<uint8_t>(channelNumber - 1);
    const int timeout = context.timeoutMs();
    const std::optional<Pk::muid_t> reached = context.reachDevice();
    if (!reached)
        return context.fail();
    const Pk::muid_t muid = *reached;
    Kelo::KVar& doc = context.output.document();
    doc.setMember("device", KString(DiscoverCommand::muidText(muid).c_str()));
    doc.setMember("profile", KString(DiscoverCommand::profileText(id).c_str()));
    doc.setMember("channel", port ? Kelo::KVar("port") : Kelo::KVar(static_cast<int>(channelNumber)));
    CliEvents& events = context.session.events();
    // The device's report updates what is known of its profiles, so they are
    // asked first: a report of a profile not known yet would not show its state.
    const DiscoverCommand::ProfileAnswer answer = DiscoverCommand::inquireProfiles(context, muid, timeout);
    if (answer != DiscoverCommand::ProfileAnswer::Complete && answer != DiscoverCommand::ProfileAnswer::ChannelsOnly)
        return inquiryFailure(context, answer);
    // Reports already in the list before Set Profile goes out are skipped by the wait, so an older
    // report for the same profile cannot count as the answer.
    const size_t before = events.reports().size();
    if (!context.session.device()->profileHandler().sendSetProfile(channel, muid, id, on))
        return context.fail(ExitNoMidi, "Set Profile could not be sent");
    CliEvents::Report report;
    bool gotReport = false;
    // True on the first later report that matches MUID, ID and channel, or on a NAK from that
    // MUID; gotReport tells the two apart.
    auto reported = [&] {
        const std::vector<CliEvents::Report> list = events.reports();
        for (size_t i = before; i < list.size(); ++i)
            if (list[i].muid == muid && list[i].id == id && list[i].channel == channel) {
                report = list[i];
                gotReport = true;
                return true;
            }
        return events.nakFrom(muid);
    };
    // waitFor returns false when neither arrived within timeout.
    if (!context.waiter.waitFor(reported, timeout))
        return context.fail(ExitNoAnswer, "no profile report before the time-out");
    if (!gotReport)
        return context.fail(ExitRefused, "the device refused Set Profile (NAK)");
    doc.setMember("enabled", report.enabled);
    // A report in the opposite state still fills the document before the command exits with
    // ExitRefused.
    doc.setMember("confirmed", report.enabled == on);
    const std::string where = port ? "the port" : "channel " + std::to_string(channelNumber);
    if (report.enabled != on)
        return context.fail(ExitRefused, "the device reports profile " + DiscoverCommand::profileText(id) + " "
                                             + (report.enabled ? "enabled" : "disabled") + " on " + where);
    context.output.line("profile " + DiscoverCommand::profileText(id) + " " + (on ? "enabled" : "disabled")
                        + " on " + where);
    return context.done();
}

}  // namespace KeloCli
