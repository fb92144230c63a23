// MIDICIDispatcher: receiving order, NAK and Invalidate MUID.
#include "midici/MIDICIDispatcher.h"

#include <cstring>
#include <vector>

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIDeviceContext.h"
#include "midici/MIDICIWire.h"
#include "midici/MIDICIMessageBuilders.h"
#include "midici/MIDICIText.h"

using Kelo::KString;

namespace Pk {

namespace {

/** A NAK needs the incoming source MUID, which ends at byte 9. */
constexpr int MinimumLengthToNAK = 10;
/** First delay of the Discovery that follows a change of the own MUID. */
constexpr int RediscoveryDelayMs = 50;

}  // namespace

MIDICIDispatcher::MIDICIDispatcher(MIDICIDeviceContext& owner) : device(owner) {}

void MIDICIDispatcher::processMIDIMessage(const MIDICIMessage& message, MIDIAlias* input)
{
    if (device.ciIsStopped())
        return;
    switch (classifySysEx(message)) {
    case SysExKind::MIDICI: {
        // The handlers may keep pointers into the message for the whole call,
        // so they get a private copy rather than the MIDI manager's buffer; most
        // messages fit on the stack.
        constexpr int StackCopySize = 512;
        uint8_t onStack[StackCopySize];
        std::vector<uint8_t> onHeap;
        const int length = message.size();
        uint8_t* copy = onStack;
        if (length > StackCopySize) {
            onHeap.assign(message.data(), message.data() + length);
            copy = onHeap.data();
        } else {
            std::memcpy(copy, message.data(), static_cast<size_t>(length));
        }
        processCIMessage(MIDICIMessage(copy, length), input);
        break;
    }
    case SysExKind::UniversalSysEx: device.ciUniversalSysExReceived(message, input); break;
    case SysExKind::MIDI2Packets: device.ciMIDI2PacketsReceived(message, input); break;
    case SysExKind::Other: break;
    }
}

void MIDICIDispatcher::processCIMessage(const MIDICIMessage& message, MIDIAlias* input)
{
    if (!isCIMessage(message))
        return;
    uint8_t type = message.type();
    uint8_t version = message.version();
    // The MIDI layer delivers whole SysEx messages only; a caller handing one
    // over directly may not, and a cut message is never answered.
    if (message.last() != MIDICIHeader::SysExEnd) {
        Kelo::printDebug("'%s' RX mt=0x%02X of %d bytes without the closing 0xF7 --> ignored",
                         device.ciDeviceName().c_str(), type, message.size());
        return;
    }
    // The broadcast MUID addresses every device and is no device itself:
    // nothing from it is answered, not even with a NAK.
    muid_t source = message.sourceMUID();
    if (source == BroadcastMUID) {
        Kelo::printDebug("'%s' RX mt=0x%02X with the broadcast MUID as source, which is no device --> ignored",
                         device.ciDeviceName().c_str(), type);
        return;
    }

    if (version < MIDICIHeader::LowestVersion || version > MIDICIHeader::HighestVersion) {
        Kelo::printMessage("'%s' RX mt=0x%02X with unsupported MIDI-CI version: 0x%02X",
                           device.ciDeviceName().c_str(), type, version);
        if (device.ciIsResponder())
            sendNAK(message);
        return;
    }

    muid_t own = device.ciIdentity().muid();
    if (!isForMe(message, own)) {
        muid_t previousOwn = previous.load();
        if (previousOwn != NoMUID && message.destinationMUID() == previousOwn)
            Kelo::printMessage("'%s' RX mt=0x%02X to previous MUID %s --> ignored", device.ciDeviceName().c_str(),
                               type, muidToText(previousOwn).c_str());
        else
            Kelo::printMessage("'%s' RX mt=0x%02X not addressed to me (my MUID:%s) --> ignored",
                               device.ciDeviceName().c_str(), type, muidToText(own).c_str());
        return;
    }

    const bool isDiscovery = type == MIDICIType::Discovery || type == MIDICIType::DiscoveryReply;
    if (source != own) {
        if (!isDiscovery)  // Discovery refreshes the record it looks up anyway
            device.ciRefreshRemote(source, input);
    } else if (type != MIDICIType::Discovery) {
        return;  // our own message came back; only a Discovery needs the loop-back test
    }

    lastReceived.store(Kelo::nowMs());

    switch (type) {
    case MIDICIType::Discovery:
    case MIDICIType::DiscoveryReply: device.ciDiscoveryReceived(message, input); return;
    case MIDICIType::EndpointInfo:
    case MIDICIType::EndpointInfoReply:
        if (version >= 2) {
            device.ciEndpointInformationReceived(message);
            return;
        }
        break;  // not defined in version 1: offered to the handlers like any unknown type
    case MIDICIType::InvalidateMUID: invalidateMUIDReceived(message); return;
    case MIDICIType::NAK: nakReceived(message); return;
    default: break;
    }

    if (device.ciOfferToHandlers(message))
        return;
    notHandled(message);
}

bool MIDICIDispatcher::answersWithNAK(uint8_t type)
{
    switch (type) {
    case MIDICIType::ACK:
    case MIDICIType::NAK:
    case MIDICIType::ProfileEnabledReport:
    case MIDICIType::ProfileDisabledReport:
    case MIDICIType::ProfileAddedReport:
    case MIDICIType::ProfileRemovedReport: return false;
    default: return true;
    }
}

void MIDICIDispatcher::notHandled(const MIDICIMessage& message)
{
    const uint8_t type = message.type();
    if (!answersWithNAK(type)) {
        Kelo::printDebug("'%s' RX mt=0x%02X src:%s  dst:%s not handled --> ignored (an ACK, NAK or report is not "
                         "answered)",
                         device.ciDeviceName().c_str(), type, muidToText(message.sourceMUID()).c_str(),
                         muidToText(message.destinationMUID()).c_str());
        return;
    }
    Kelo::printMessage("'%s' RX mt=0x%02X src:%s  dst:%s not handled --> NAK", device.ciDeviceName().c_str(), type,
                       muidToText(message.sourceMUID()).c_str(), muidToText(message.destinationMUID()).c_str());
    sendNAK(message);
}

bool MIDICIDispatcher::sendNAK(const MIDICIMessage& incoming)
{
    KString name = device.ciDeviceName();
    if (incoming.size() < MinimumLengthToNAK) {
        Kelo::reportWarning("MIDI 2.0 '%s' cannot send NAK: incoming message does not specify source MUID (len=%d)",
                            name.c_str(), incoming.size());
        return false;
    }
    muid_t destination = incoming.sourceMUID();
    if (destination == BroadcastMUID) {
        Kelo::printDebug("MIDI 2.0 '%s' sends no NAK to the broadcast MUID, which is no device", name.c_str());
        return false;
    }
    // On the device ID of the message it answers: a channel's message gets its NAK on that channel.
    MIDICIMessageBuffer nak = buildNAK(&device.ciIdentity(), destination, incoming.deviceID());
    if (nak.isEmpty())
        return false;
    countSentMessage();
    Kelo::printMessage("'%s' TX NAK to %s", name.c_str(), muidToText(destination).c_str());
    return device.ciSendMessage(nak, destination);
}

bool MIDICIDispatcher::sendInvalidateMUID(muid_t muid)
{
    MIDICIMessageBuffer message = buildInvalidateMUID(&device.ciIdentity(), muid);
    if (message.isEmpty())
        return false;
    countSentMessage();
    Kelo::printMessage("'%s' TX InvalidateMUID (broadcast) invalidMUID: %s", device.ciDeviceName().c_str(),
                       muidToText(muid).c_str());
    return device.ciSendMessage(message, BroadcastMUID);
}

void MIDICIDispatcher::invalidateOwnMUID()
{
    if (device.ciIsStopped())
        return;
    muid_t old = device.ciIdentity().muid();
    sendInvalidateMUID(old);
    device.ciRemoveMUID(old, true);
    device.ciGenerateMUID(old);
}

void MIDICIDispatcher::invalidateMUIDReceived(const MIDICIMessage& message)
{
    KString name = device.ciDeviceName();
    if (message.size() < MIDICILength::InvalidateMUID) {
        Kelo::reportWarning("MIDI 2.0 '%s': RX InvalidateMUID with invalid len=%d", name.c_str(), message.size());
        sendNAK(message);
        return;
    }
    muid_t target = read28(message, InvalidatedMUIDOffset);
    muid_t own = device.ciIdentity().muid();
    bool isOwn = target == own;
    if (isOwn) {
        Kelo::printDebug("MIDI 2.0 '%s': RX InvalidateMUID:%s --> this device's MUID got invalidated.", name.c_str(),
                         muidToText(target).c_str());
        previous.store(own);
        device.ciGenerateMUID(own);
        device.ciRestartDiscovery(RediscoveryDelayMs);
    } else {
        Kelo::printDebug("MIDI 2.0 '%s': RX InvalidateMUID:%s", name.c_str(), muidToText(target).c_str());
    }
    device.ciRemoveMUID(target, isOwn);
}

void MIDICIDispatcher::nakReceived(const MIDICIMessage& message)
{
    muid_t source = message.sourceMUID();
    Kelo::printMessage("'%s' RX NAK from MUID %s", device.ciDeviceName().c_str(), muidToText(source).c_str());
    device.ciNAKReceived(source);
}

}  // namespace Pk
