/*
 * Runs the discover command and formats one remote device as text lines and as JSON. run opens a
 * port pair, sends Discovery, and takes the MUIDs that replied. With --details it fetches two
 * properties and asks for the profiles of each device. It then reads the remote record again to
 * build both output forms. The record is only touched inside CliSession::readRemote callbacks,
 * because it can be deleted whenever the MIDI threads run. The static formatters take that record
 * by reference and must be called inside such a callback.
 */
#include "cli/DiscoverCommand.h"

#include <cstdio>

#include "cli/PropertyCommand.h"
#include "midi/MidiManufacturers.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIText.h"

namespace KeloCli {

using Kelo::KVar;

std::string DiscoverCommand::muidText(Pk::muid_t muid)
{
    return CliSession::muidText(muid);
}

std::string DiscoverCommand::versionText(uint32_t version)
{
    // The four version bytes in the order they are sent, the first one lowest
    // in the number: the window shows them the same way.
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version & 0x7F, (version >> 8) & 0x7F, (version >> 16) & 0x7F,
                  (version >> 24) & 0x7F);
    return text;
}

// Five bytes in two-digit upper-case hex; the 14 characters fit the buffer.
std::string DiscoverCommand::profileText(const Pk::MIDICIProfileId& id)
{
    char text[20];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X", id.bytes[0], id.bytes[1], id.bytes[2], id.bytes[3],
                  id.bytes[4]);
    return text;
}

namespace {

// Only these three category bits become names; any other bit is ignored, and no bit gives an empty
// array.
KVar categoryNames(uint8_t categories)
{
    KVar names(KVar::KindArray);
    if (categories & Pk::MIDICICategory::ProtocolNegotiation)
        names.append("protocol");
    if (categories & Pk::MIDICICategory::ProfileConfiguration)
        names.append("profiles");
    if (categories & Pk::MIDICICategory::PropertyExchange)
        names.append("propertyExchange");
    return names;
}

// Each channel that forEach yields is zero-based and listed one-based (9 becomes 10). The Port
// value becomes the string "port".
KVar channelList(uint32_t mask)
{
    KVar list(KVar::KindArray);
    Pk::MIDICIChannels::forEach(mask, [&](uint8_t channel) {
        if (channel == Pk::MIDICIChannels::Port)
            list.append("port");
        else
            list.append(static_cast<int>(channel) + 1);
    });
    return list;
}

// The same as channelList, joined with commas in the order forEach yields the channels. An empty
// mask gives "-" rather than an empty field.
std::string channelText(uint32_t mask)
{
    std::string text;
    Pk::MIDICIChannels::forEach(mask, [&](uint8_t channel) {
        text += text.empty() ? "" : ",";
        text += channel == Pk::MIDICIChannels::Port ? std::string("port") : std::to_string(channel + 1);
    });
    return text.empty() ? "-" : text;
}

}  // namespace

// The discovery data is copied once so all members come from the same snapshot. The version is
// given both raw and as text.
KVar DiscoverCommand::deviceJson(Pk::MIDI2DeviceInfo& remote)
{
    const Pk::DiscoveryData data = remote.discoveryData();
    KVar device(KVar::KindObject);
    device.setMember("muid", Kelo::KString(muidText(remote.muid()).c_str()));
    device.setMember("name", Kelo::KString(CliSession::remoteName(remote).c_str()));
    device.setMember("manufacturer", static_cast<int>(data.manufacturer));
    device.setMember("manufacturerName", Pk::manufacturerName(data.manufacturer, false));
    device.setMember("family", static_cast<int>(data.family));
    device.setMember("model", static_cast<int>(data.model));
    device.setMember("version", KVar::fromInt64(data.version));
    device.setMember("versionText", Kelo::KString(versionText(data.version).c_str()));
    device.setMember("categories", categoryNames(data.categories));
    device.setMember("receiveSize", KVar::fromInt64(data.receiveSize));
    return device;
}

// The first line is the MUID, followed by the name only when it is not empty. snprintf cuts a
// longer line at 199 characters instead of overflowing the buffer.
std::vector<std::string> DiscoverCommand::deviceText(Pk::MIDI2DeviceInfo& remote)
{
    const Pk::DiscoveryData data = remote.discoveryData();
    std::vector<std::string> lines;
    const std::string name = CliSession::remoteName(remote);
    lines.push_back(muidText(remote.muid()) + (name.empty() ? "" : "  " + name));
    char text[200];
    std::snprintf(text, sizeof text, "  manufacturer %s  family 0x%04X  model 0x%04X  version %s",
                  Pk::formatManufacturerId(data.manufacturer, true).c_str(), data.family, data.model,
                  versionText(data.version).c_str());
    lines.push_back(text);
    // Categories are written as text only when any of the bits 0x0E is set, otherwise as "none".
    std::snprintf(text, sizeof text, "  categories %s  receive size %u",
                  data.categories & 0x0E ? Pk::categoriesToText(data.categories).c_str() : "none",
                  static_cast<unsigned>(data.receiveSize));
    lines.push_back(text);
    return lines;
}

// Profiles with an empty id are skipped. The name is added only when present.
KVar DiscoverCommand::profilesJson(Pk::MIDI2DeviceInfo& remote)
{
    KVar list(KVar::KindArray);
    for (const auto& state : remote.profiles().profiles()) {
        if (state->id().isEmpty())
            continue;
        KVar profile(KVar::KindObject);
        profile.setMember("id", Kelo::KString(profileText(state->id()).c_str()));
        if (state->name().isNotEmpty())
            profile.setMember("name", state->name());
        profile.setMember("available", channelList(state->availableMask()));
        profile.setMember("enabled", channelList(state->enabledMask()));
        list.append(std::move(profile));
    }
    return list;
}

// When every profile is skipped, or there are none, the single line "  no profiles" stands in
// their place.
std::vector<std::string> DiscoverCommand::profilesText(Pk::MIDI2DeviceInfo& remote)
{
    std::vector<std::string> lines;
    for (const auto& state : remote.profiles().profiles()) {
        if (state->id().isEmpty())
            continue;
        std::string line = "  profile " + profileText(state->id());
        if (state->name().isNotEmpty())
            line += std::string(" (") + state->name().c_str() + ")";
        line += "  available " + channelText(state->availableMask()) + "  enabled "
                + channelText(state->enabledMask());
        lines.push_back(line);
    }
    if (lines.empty())
        lines.push_back("  no profiles");
    return lines;
}

// The result is decided after the wait in a fixed order. A port-wide answer wins over a NAK, a NAK
// wins over channel replies, and an increased count of channel replies wins over nothing.
DiscoverCommand::ProfileAnswer DiscoverCommand::inquireProfiles(CliContext& context, Pk::muid_t muid, int timeoutMs)
{
    CliEvents& events = context.session.events();
    // This count is taken before sending, so channel replies from earlier inquiries to the same
    // MUID are not mistaken for answers to this one.
    const int channelRepliesBefore = events.channelRepliesFrom(muid);
    context.session.device()->profileHandler().inquireProfiles(muid, Pk::MIDICIChannels::Port);
    // The wait ends on an answer, a NAK, the time-out or a stop. Its result is ignored because the
    // events are read again below.
    context.waiter.waitFor([&] { return events.profileInquiryAnswered(muid) || events.nakFrom(muid); }, timeoutMs);
    if (events.profileInquiryAnswered(muid))
        return ProfileAnswer::Complete;
    if (events.nakFrom(muid))
        return ProfileAnswer::Refused;
    return events.channelRepliesFrom(muid) > channelRepliesBefore ? ProfileAnswer::ChannelsOnly : ProfileAnswer::None;
}

int DiscoverCommand::run(CliContext& context)
{
    // A negative time-out, or a pair that does not open, ends with the context's failure.
    const int timeout = context.timeoutMs();
    if (timeout < 0 || !context.openPair(true))
        return context.fail();
    context.session.discover(timeout, CliContext::DiscoverySettleMs);
    // This is a copy, so replies arriving during the loop do not change the list being walked.
    const std::vector<Pk::muid_t> replied = context.session.events().repliedMUIDs();
    const bool details = context.args.has("--details");
    KVar devices(KVar::KindArray);
    for (Pk::muid_t muid : replied) {
        uint8_t categories = 0;
        // Only the categories are read here, keeping the callback short. A MUID whose record is
        // already gone is skipped without output.
        if (!CliSession::readRemote(muid, [&](Pk::MIDI2DeviceInfo& remote) {
                categories = remote.discoveryData().categories;
            }))
            continue;  // invalidated meanwhile
        if (details && (categories & Pk::MIDICICategory::PropertyExchange)) {
            // One RequestEnd is shared by both fetches. The results are read below from the
            // record's properties, not from end.
            CliEvents::RequestEnd end;
            PropertyCommand::fetch(context, muid, "ResourceList", timeout, end);
            PropertyCommand::fetch(context, muid, "DeviceInfo", timeout, end);
        }
        if (details && (categories & Pk::MIDICICategory::ProfileConfiguration))
            inquireProfiles(context, muid, timeout);
        // Looked up again after the waits: the device may have gone meanwhile.
        KVar device;
        std::vector<std::string> lines;
        // Both forms are built inside the callback because the record must not be used after it
        // returns.
        const bool present = CliSession::readRemote(muid, [&](Pk::MIDI2DeviceInfo& remote) {
            device = deviceJson(remote);
            lines = deviceText(remote);
            if (!details)
                return;
            const KVar deviceInfo = remote.properties().resource("DeviceInfo");
            const KVar resourceList = remote.properties().resource("ResourceList");
            // Missing values become an empty object or array, so every device in detail mode has
            // the same members.
            device.setMember("deviceInfo", deviceInfo.isNullish() ? KVar(KVar::KindObject) : deviceInfo);
            device.setMember("resources", resourceList.isArray() ? resourceList : KVar(KVar::KindArray));
            device.setMember("profiles", profilesJson(remote));
            if (!deviceInfo.isNullish())
                lines.push_back(std::string("  DeviceInfo ") + deviceInfo.toText(KVar::Compact).c_str());
            if (resourceList.isArray()) {
                std::string names;
                // Each resource entry contributes its "resource" member. An empty list prints "-".
                for (int i = 0; i < resourceList.count(); ++i)
                    names += std::string(names.empty() ? "" : ", ")
                             + resourceList.item(i).memberText("resource").c_str();
                lines.push_back("  resources " + (names.empty() ? std::string("-") : names));
            }
            for (std::string& line : profilesText(remote))
                lines.push_back(std::move(line));
        });
        // A device that vanished during the waits is reported as a line but left out of the JSON
        // array.
        if (!present) {
            context.output.line("device " + CliSession::muidText(muid) + " went away");
            continue;
        }
        for (const std::string& line : lines)
            context.output.line(line);
        devices.append(std::move(device));
    }
    // The array is stored even when empty, so a JSON consumer sees "devices" on failure too.
    context.output.document().setMember("devices", std::move(devices));
    // Only an empty reply list fails. Devices that replied and then went away still count, giving
    // ExitDone.
    if (replied.empty())
        return context.fail(ExitNoAnswer, "no MIDI-CI device answered Discovery before the time-out");
    return context.done();
}

}  // namespace KeloCli
