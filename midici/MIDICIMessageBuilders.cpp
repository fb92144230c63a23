// Builders of NAK, Invalidate MUID and Discovery, and the Discovery length rule.
#include "midici/MIDICIMessageBuilders.h"

#include "midici/DiscoveryData.h"
#include "midici/MIDI2DeviceInfo.h"

namespace Pk {

MIDICIMessageBuffer buildNAK(const MIDI2DeviceInfo* identity, muid_t destination, uint8_t deviceID)
{
    MIDICIMessageBuffer message(MIDICILength::NAK);
    if (!writeCIHeader(&message, MIDICIType::NAK, identity, destination))
        return MIDICIMessageBuffer(0);
    // Only a channel (0 to 15) or the group ID is copied from the message being answered; any
    // other device ID, such as 0x20, becomes the whole port.
    const bool addressed = deviceID <= 0x0F || deviceID == MIDICIHeader::Group;  // a channel or the group
    setDeviceID(message, addressed ? deviceID : MIDICIHeader::WholePort);
    return message;
}

MIDICIMessageBuffer buildInvalidateMUID(const MIDI2DeviceInfo* identity, muid_t invalidMUID)
{
    MIDICIMessageBuffer message(MIDICILength::InvalidateMUID);
    if (!writeCIHeader(&message, MIDICIType::InvalidateMUID, identity, BroadcastMUID))
        return MIDICIMessageBuffer(0);
    write28(message, invalidMUID, InvalidatedMUIDOffset);
    return message;
}

MIDICIMessageBuffer buildDiscovery(const MIDI2DeviceInfo* identity, bool isReply, muid_t destination)
{
    // A null identity gets default-constructed Discovery data, and writeCIHeader then decides
    // whether a message can still be built.
    return buildDiscovery(identity, isReply, destination, identity ? identity->discoveryData() : DiscoveryData());
}

MIDICIMessageBuffer buildDiscovery(const MIDI2DeviceInfo* identity, bool isReply, muid_t destination,
                                   const DiscoveryData& data)
{
    // A null identity skips the version check, so only writeCIHeader can refuse it.
    if (identity && identity->ciVersion() != MIDICIHeader::LocalVersion)
        return MIDICIMessageBuffer(0);
    MIDICIMessageBuffer message(MIDICILength::Discovery);
    uint8_t type = isReply ? MIDICIType::DiscoveryReply : MIDICIType::Discovery;
    if (!writeCIHeader(&message, type, identity, destination))
        return MIDICIMessageBuffer(0);
    data.write(message);
    return message;
}

// With 31 bytes, version 1 is complete and version 2 is not (its extra fields are missing); with
// 32 bytes or more, any version counts as complete.
bool isCompleteDiscovery(const MIDICIMessage& message)
{
    int length = message.size();
    if (length > MIDICILength::Discovery)
        return true;
    return length == MIDICILength::Discovery && message.version() < 2;
}

}  // namespace Pk
