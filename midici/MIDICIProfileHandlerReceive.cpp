// MIDICIProfileHandler: the received profile messages (MIDI delivery thread).
//
// Every message is checked for its length before any field is read, and a
// message is declined (the dispatcher answers it with a NAK) with its log line
// when it is too short, names no usable profile or answers no inquiry; the
// lists are then left as they were. Remote records looked up here stay valid
// for the whole call (MIDI2Factory::ReceiveScope).
#include <algorithm>

#include "foundation/core/KTextBuilder.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIProfileHandler.h"
#include "midici/MIDICIProfileMessages.h"
#include "midici/MIDICIText.h"

namespace Pk {

namespace {

using namespace MIDICIProfileLayout;

/** The ID of a Set Profile or a report, or the empty ID (with the log line) when the message is too short. */
MIDICIProfileId readSetId(const MIDICIMessage& message)
{
    if (message.size() < SetLength) {
        Kelo::printMessage("ERROR: message 0x%02X from %s is too short: only %d bytes", message.type(),
                           muidToText(message.sourceMUID()).c_str(), message.size());
        return MIDICIProfileId();
    }
    return MIDICIProfileId::read(message, IdOffset);
}

}  // namespace

bool MIDICIProfileHandler::handleCIMessage(const MIDICIMessage& message)
{
    if (!isCIMessageOfRange(message, MIDICIType::ProfileInquiry, MIDICIType::ProfileSpecificData))
        return false;
    MIDI2Device* owner = device();
    if (!owner || !isEnabled())
        return false;
    const uint8_t type = message.type();
    const bool asResponder = type == MIDICIType::ProfileInquiry || type == MIDICIType::SetProfileOn ||
                             type == MIDICIType::SetProfileOff || type == MIDICIType::ProfileSpecificData;
    if (asResponder && !(owner->identity().discoveryData().categories & MIDICICategory::ProfileConfiguration))
        return false;
    const uint8_t channel = message.deviceID();
    // The group address is asked (an inquiry, a Set Profile) but holds no
    // profile of its own: nothing a remote device reports or replies for it
    // could be kept.
    const bool asksTheGroup = channel == MIDICIChannels::Group &&
                              (type == MIDICIType::ProfileInquiry || type == MIDICIType::SetProfileOn ||
                               type == MIDICIType::SetProfileOff);
    if (!MIDICIChannels::isValid(channel) && !asksTheGroup) {
        Kelo::printMessage("RX Profile message 0x%02X from %s: ERROR: channel is invalid=0x%02X", type,
                           muidToText(message.sourceMUID()).c_str(), channel);
        return false;
    }
    const muid_t source = message.sourceMUID();
    MIDI2DeviceInfo* remote = nullptr;
    if (MIDI2Factory::exists())
        remote = MIDI2Factory::getInstance()->findRemote(source);
    if (!remote) {
        Kelo::printMessage("RX Profile message 0x%02X: ERROR: comes from unknown remote device: %s", type,
                           muidToText(source).c_str());
        return false;
    }
    switch (type) {
    case MIDICIType::ProfileInquiry: return inquiryReceived(message, source, channel);
    case MIDICIType::ProfileInquiryReply: return inquiryReplyReceived(message, source, channel, remote);
    case MIDICIType::SetProfileOn: return setProfileReceived(message, source, channel, true);
    case MIDICIType::SetProfileOff: return setProfileReceived(message, source, channel, false);
    case MIDICIType::ProfileEnabledReport: return reportReceived(message, source, channel, true, remote);
    case MIDICIType::ProfileDisabledReport: return reportReceived(message, source, channel, false, remote);
    case MIDICIType::ProfileSpecificData: return specificDataReceived(message, source);
    default: return false;
    }
}

bool MIDICIProfileHandler::inquiryReceived(const MIDICIMessage&, muid_t source, uint8_t channel)
{
    Kelo::KTextBuilder line;
    line.add("RX Profile Inquiry from ");
    addMUIDText(line, source);
    line.add(" on ");
    MIDICIChannels::addText(line, channel);
    Kelo::printMessageText(line.toString());
    listeners.forEach([&](Listener* l) { l->inquiryReceived(*this, source, channel); });
    // A channel or the group gets its own reply, even an empty one (the group
    // holds no profiles: always empty).
    if (channel != MIDICIChannels::Port)
        return sendInquiryReply(channel, source, false);
    MIDICIProfileList* own = ownList();
    for (uint8_t c = 0; c < MIDICIChannels::Count; ++c)
        if (own && own->countAvailableOn(c) > 0 && !sendInquiryReply(c, source, true))
            return false;
    return sendInquiryReply(MIDICIChannels::Port, source, false);
}

bool MIDICIProfileHandler::inquiryReplyReceived(const MIDICIMessage& message, muid_t source, uint8_t channel,
                                                MIDI2DeviceInfo* remote)
{
    // Each count is read only when the message holds it and the byte after it
    // (at least the closing 0xF7); the whole reply then needs 19 + 5 (E + D).
    const int length = message.size();
    int e = 0, d = 0;
    bool complete = false;
    if (length >= FirstIdOffset + 1) {
        e = static_cast<int>(read14(message, CountOffset));
        const int disabledCountOffset = FirstIdOffset + MIDICIProfileId::Size * e;
        if (length >= disabledCountOffset + 3) {
            d = static_cast<int>(read14(message, disabledCountOffset));
            complete = length >= replyLength(e + d);
        }
    }
    if (!complete) {
        Kelo::printMessage(
            "RX Profile Inquiry Reply from %s: ERROR: %d enabled and %d disabled profiles, but length is only %d "
            "bytes.",
            muidToText(source).c_str(), e, d, length);
        return false;
    }

    const uint32_t now = Kelo::nowMs();
    Kelo::KTextBuilder line;
    line.add("RX Profile Inquiry Reply from ");
    addMUIDText(line, source);
    line.add(" on ");
    MIDICIChannels::addText(line, channel);
    line.add(": ").addInt(e).add(" enabled and ").addInt(d).add(" disabled profiles");

    bool matched = false;
    {
        std::lock_guard<std::mutex> guard(inquiriesLock);
        for (size_t i = 0; i < inquiries.size();) {
            Discovery& entry = inquiries[i];
            if (entry.muid == source && entry.channel == MIDICIChannels::Port) {
                entry.lastReply = now;
                entry.repliedChannels |= MIDICIChannels::bit(channel);
                matched = true;
            } else if (entry.muid == source && entry.channel == channel) {
                inquiries.erase(inquiries.begin() + static_cast<std::ptrdiff_t>(i));  // answered
                matched = true;
                continue;
            }
            ++i;
        }
    }
    if (!matched) {
        Kelo::printMessageText(line.toString());
        Kelo::printMessage("RX Profile Inquiry Reply from %s on %s: ERROR: no matching profile inquiry",
                           muidToText(source).c_str(), channelToText(channel).c_str());
        return false;
    }
    const uint8_t* bytes = message.data();
    const int disabledIdsOffset = FirstIdOffset + MIDICIProfileId::Size * e + 2;
    remote->profiles().applyInquiryReply(channel, bytes + FirstIdOffset, e, bytes + disabledIdsOffset, d, now, line);
    Kelo::printMessageText(line.toString());
    listeners.forEach([&](Listener* l) { l->inquiryReplyReceived(*this, source, channel); });
    return true;
}

bool MIDICIProfileHandler::setProfileReceived(const MIDICIMessage& message, muid_t source, uint8_t channel, bool on)
{
    const MIDICIProfileId id = readSetId(message);
    if (id.isEmpty() && message.size() < SetLength)
        return false;
    MIDICIProfileList* own = ownList();
    MIDICIProfileList::StatePtr state = own && !id.isEmpty() ? own->get(id) : nullptr;
    if (!state) {
        Kelo::printMessage("RX Set Profile %s from %s: ERROR: profile is not available: %s", on ? "On" : "Off",
                           muidToText(source).c_str(), profileIdToText(id).c_str());
        return false;
    }
    // Only where the profile is declared: a port-wide profile is not switched
    // on a channel it was never declared on, and the group declares none.
    if (!state->isAvailable(channel)) {
        Kelo::KTextBuilder refused;
        refused.add("RX Set Profile ").add(on ? "On" : "Off").add(" from ");
        addMUIDText(refused, source);
        refused.add(": ERROR: profile is not available: ");
        addProfileIdText(refused, id);
        refused.add(" on ");
        MIDICIChannels::addText(refused, channel);
        Kelo::printMessageText(refused.toString());
        return false;
    }
    Kelo::KTextBuilder line;
    line.add("RX Set Profile ").add(on ? "On" : "Off").add(" '");
    addProfileIdText(line, id);
    line.add("' from ");
    addMUIDText(line, source);
    line.add(' ');
    Kelo::printMessageText(line.toString());
    // A change is reported by the list notification (sendListChange); no
    // change is answered with the current state at once.
    if (!state->setEnabled(channel, on, true))
        sendReport(channel, id, state->isEnabled(channel));
    listeners.forEach([&](Listener* l) { l->setProfileReceived(*this, source, *state, channel); });
    return true;
}

bool MIDICIProfileHandler::reportReceived(const MIDICIMessage& message, muid_t source, uint8_t channel,
                                          bool isEnabled, MIDI2DeviceInfo* remote)
{
    const MIDICIProfileId id = readSetId(message);
    if (id.isEmpty()) {
        if (message.size() >= SetLength)
            Kelo::printMessage("RX Profile %s Report from %s: ERROR: the profile ID is empty",
                               isEnabled ? "Enabled" : "Disabled", muidToText(source).c_str());
        return false;
    }
    Kelo::KTextBuilder line;
    line.add("RX Profile ").add(isEnabled ? "Enabled" : "Disabled").add(" Report '");
    addProfileIdText(line, id);
    line.add("' from ");
    addMUIDText(line, source);
    Kelo::printMessageText(line.toString());
    MIDICIProfileList& list = remote->profiles();
    MIDICIProfileList::StatePtr state = list.get(id);
    if (state) {
        state->setAvailable(channel, true, false);
        state->setEnabled(channel, isEnabled, false);
    } else {
        state = list.find(id);  // a profile the list does not hold: told, not stored
    }
    listeners.forEach([&](Listener* l) { l->reportReceived(*this, source, *state, channel); });
    return true;
}

bool MIDICIProfileHandler::specificDataReceived(const MIDICIMessage& message, muid_t source)
{
    const int length = message.size();
    const int64_t n = length >= DataFixedLength ? read28(message, DataLengthOffset) : 0;
    if (length < DataFixedLength || n + DataFixedLength > length) {
        Kelo::printMessage("RX Profile Specific Data Message from %s: ERROR: message is too short: only %d bytes",
                           muidToText(source).c_str(), length);
        return false;
    }
    const MIDICIProfileId id = MIDICIProfileId::read(message, IdOffset);
    MIDICIProfileList* own = ownList();
    MIDICIProfileList::StatePtr state = own && !id.isEmpty() ? own->get(id) : nullptr;
    if (!state) {
        Kelo::printMessage("RX Profile Specific Data Message from %s: ERROR: profile is not available: '%s'",
                           muidToText(source).c_str(), profileIdToText(id).c_str());
        return false;
    }
    Kelo::printMessage("RX Profile Specific Data Message '%s' from %s: %d bytes", profileIdToText(id).c_str(),
                       muidToText(source).c_str(), length);
    const uint8_t* data = message.data() + DataOffset;
    state->setSpecificData(data, static_cast<int>(n));
    listeners.forEach([&](Listener* l) { l->specificDataReceived(*this, source, *state, data, static_cast<int>(n)); });
    return true;
}

}  // namespace Pk
