// MIDI2Device: the Universal Identity Reply and Endpoint Information.
//
// Both run on the MIDI delivery thread, in answer to a received message.
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDICIWire.h"
#include "midici/MIDICIText.h"

using Kelo::KString;

namespace Pk {

namespace {

/** Universal SysEx sub-IDs of the identity messages (General Information). */
constexpr uint8_t GeneralInformation = 0x06;
constexpr uint8_t IdentityRequest = 0x01;
constexpr uint8_t IdentityReply = 0x02;

/** Endpoint Information: the shortest inquiry and reply, and the layout of the reply. */
constexpr int EndpointInquiryMinimumLength = 16;
constexpr int EndpointReplyMinimumLength = 18;
constexpr int EndpointStatusOffset = 14;
constexpr int EndpointLengthOffset = 15;
constexpr int EndpointDataOffset = 17;
/** The data length is a 14-bit value. */
constexpr int EndpointMaximumData = 0x3FFF;
/** Status codes answered with the serial number (the product instance ID). */
constexpr uint8_t StatusProductInstanceID = 0x00;
constexpr uint8_t StatusProductInstanceIDLegacy = 0x03;

/** Endpoint Information exists from MIDI-CI message version 2 on: its reply says so. */
constexpr uint8_t EndpointReplyVersion = 2;

bool isSupportedEndpointStatus(uint8_t status)
{
    return status == StatusProductInstanceID || status == StatusProductInstanceIDLegacy;
}

KString portText(const MIDIAlias* alias)
{
    return alias ? MIDIAliasManager::describeShort(alias) : KString("(null)");
}

}  // namespace

std::vector<uint8_t> MIDI2Device::buildIdentityReply(const DiscoveryData& data, uint8_t channel)
{
    std::vector<uint8_t> reply;
    if (data.manufacturer == 0)
        return reply;
    reply = {0xF0, 0x7E, static_cast<uint8_t>(channel & 0x7F), GeneralInformation, IdentityReply};
    uint8_t first = (data.manufacturer >> 16) & 0x7F;
    if (first != 0) {
        reply.push_back(first);
    } else {
        reply.push_back(0x00);
        reply.push_back((data.manufacturer >> 8) & 0x7F);
        reply.push_back(data.manufacturer & 0x7F);
    }
    reply.push_back(data.family & 0x7F);
    reply.push_back((data.family >> 8) & 0x7F);
    reply.push_back(data.model & 0x7F);
    reply.push_back((data.model >> 8) & 0x7F);
    for (int lane = 0; lane < 4; ++lane)
        reply.push_back((data.version >> (8 * lane)) & 0x7F);
    reply.push_back(0xF7);
    return reply;
}

void MIDI2Device::ciUniversalSysExReceived(const MIDICIMessage& message, MIDIAlias* port)
{
    // Only the non-real-time form is an Identity Request: F0 7F dd 06 01 F7 is
    // an MMC Stop.
    if (message.at(1) == MIDICIHeader::UniversalNonRealTime && message.at(3) == GeneralInformation &&
        message.at(4) == IdentityRequest)
        identityRequestReceived(message, port);
}

void MIDI2Device::identityRequestReceived(const MIDICIMessage& message, MIDIAlias* port)
{
    if (!isResponder() || !MidiManager::exists())
        return;
    std::vector<uint8_t> reply = buildIdentityReply(info.discoveryData(), message.at(2));
    if (reply.empty())
        return;
    KString deviceName = getName();
    MIDIAlias* target = nullptr;
    if (isAllMIDIPorts()) {
        target = port && MIDIAliasManager::exists() ? MIDIAliasManager::getInstance()->counterpartAlias(port) : nullptr;
        if (!target || !target->isOutput()) {
            Kelo::printMessage("'%s' when sending identity reply: ERROR getting port pair of %s", deviceName.c_str(),
                               portText(port).c_str());
            return;
        }
        Kelo::printMessage("'%s' sending identity reply to %s", deviceName.c_str(), portText(target).c_str());
    } else {
        target = sendingPort();
        Kelo::printMessage("'%s' --> sending identity reply to %s.", deviceName.c_str(), portText(target).c_str());
    }
    if (target)
        MidiManager::getInstance()->sendToAlias(target, MidiPacket(reply.data(), static_cast<int32_t>(reply.size())));
}

void MIDI2Device::ciEndpointInformationReceived(const MIDICIMessage& message)
{
    KString deviceName = getName();
    muid_t source = message.sourceMUID();
    if (message.type() == MIDICIType::EndpointInfo) {
        if (message.size() < EndpointInquiryMinimumLength) {
            Kelo::reportWarning("MIDI 2.0 '%s': RX EndpointInfo inquiry with invalid len=%d", deviceName.c_str(),
                                message.size());
            sendNAK(message);
            return;
        }
        uint8_t status = message.at(EndpointStatusOffset);
        Kelo::printMessage("'%s' RX Endpoint Info inquiry from MUID %s: status=0x%02X", deviceName.c_str(),
                           muidToText(source).c_str(), status);
        // A status this device cannot answer gets a NAK: silence would leave
        // the inquirer waiting for its time-out.
        if (!isSupportedEndpointStatus(status)) {
            Kelo::printDebug("MIDI 2.0 '%s': TX EndpointInfo%s from %s to %s: unknown status 0x%02X",
                             deviceName.c_str(), "Reply", muidToText(getMUID()).c_str(), muidToText(source).c_str(),
                             status);
            sendNAK(message);
            return;
        }
        sendEndpointInformationReply(status, source);
        return;
    }
    if (message.size() < EndpointReplyMinimumLength) {
        Kelo::reportWarning("MIDI 2.0 '%s': RX EndpointInfoReply with invalid len=%d", deviceName.c_str(),
                            message.size());
        return;
    }
    Kelo::printMessage("'%s' RX Endpoint Info reply from MUID %s: status=0x%02X", deviceName.c_str(),
                       muidToText(source).c_str(), message.at(EndpointStatusOffset));
}

bool MIDI2Device::sendEndpointInformationReply(uint8_t status, muid_t destination)
{
    KString deviceName = getName();
    if (!isSupportedEndpointStatus(status)) {
        Kelo::printDebug("MIDI 2.0 '%s': TX EndpointInfo%s from %s to %s: unknown status 0x%02X", deviceName.c_str(),
                         "Reply", muidToText(getMUID()).c_str(), muidToText(destination).c_str(), status);
        return false;
    }
    KString serial = info.properties().serialNumber();
    int length = serial.length() < EndpointMaximumData ? serial.length() : EndpointMaximumData;
    MIDICIMessageBuffer reply(EndpointReplyMinimumLength + length);
    if (!writeCIHeader(&reply, MIDICIType::EndpointInfoReply, &info, destination))
        return false;
    reply.put(MIDICIHeader::VersionOffset, EndpointReplyVersion);
    reply.put(EndpointStatusOffset, status);
    write14(reply, static_cast<uint32_t>(length), EndpointLengthOffset);
    const char* text = serial.c_str();
    for (int i = 0; i < length; ++i) {
        // SysEx data bytes are 7-bit: a byte of a multi-byte UTF-8 character
        // would end the message early, so it goes out as '?'.
        uint8_t byte = static_cast<uint8_t>(text[i]);
        reply.put(EndpointDataOffset + i, byte < 0x80 ? byte : '?');
    }
    Kelo::printMessage("'%s' TX EndpointInfo%s from %s to %s, status=0x%02X, data='%s'", deviceName.c_str(), "Reply",
                       muidToText(getMUID()).c_str(), muidToText(destination).c_str(), status, serial.c_str());
    // Routed like a broadcast, so that on all ports every output gets it.
    return sendCIMessage(reply, BroadcastMUID);
}

}  // namespace Pk
