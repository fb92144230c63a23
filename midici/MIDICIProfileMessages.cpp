// Builders of the Profile Configuration messages.
#include "midici/MIDICIProfileMessages.h"

namespace Pk {

namespace {

/** A buffer of length with the header of type to destination on channel; empty on failure. */
MIDICIMessageBuffer headed(int length, uint8_t type, const MIDI2DeviceInfo* identity, uint8_t channel,
                           muid_t destination)
{
    // The caller picks the length from MIDICIProfileLayout. A header that cannot be written gives
    // a zero-length buffer, and every builder below checks for that with isEmpty before it writes
    // its body.
    MIDICIMessageBuffer buffer(length);
    if (!writeCIHeader(&buffer, type, identity, destination))
        return MIDICIMessageBuffer(0);
    setDeviceID(buffer, channel);
    return buffer;
}

}  // namespace

MIDICIMessageBuffer buildProfileInquiry(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination)
{
    // An inquiry has no body, so the header alone fills its 15 bytes.
    return headed(MIDICIProfileLayout::InquiryLength, MIDICIType::ProfileInquiry, identity, channel, destination);
}

MIDICIMessageBuffer buildProfileInquiryReply(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination,
                                             const MIDICIProfileId* enabledIds, int enabledCount,
                                             const MIDICIProfileId* disabledIds, int disabledCount)
{
    using namespace MIDICIProfileLayout;
    // The length covers both groups. With 2 enabled IDs and 1 disabled ID it is 19 + 5 * 3 = 34
    // bytes.
    MIDICIMessageBuffer buffer = headed(replyLength(enabledCount + disabledCount), MIDICIType::ProfileInquiryReply,
                                        identity, channel, destination);
    if (buffer.isEmpty())
        return buffer;
    // The offset walks the body: E takes bytes 14 and 15 and the enabled IDs follow from 16. D
    // then lands at 16 + 5 * E, which is 26 for two enabled IDs, and the disabled IDs come right
    // after it.
    int offset = CountOffset;
    write14(buffer, static_cast<uint32_t>(enabledCount), offset);
    offset += 2;
    for (int i = 0; i < enabledCount; ++i, offset += MIDICIProfileId::Size)
        enabledIds[i].write(buffer, offset);
    write14(buffer, static_cast<uint32_t>(disabledCount), offset);
    offset += 2;
    for (int i = 0; i < disabledCount; ++i, offset += MIDICIProfileId::Size)
        disabledIds[i].write(buffer, offset);
    return buffer;
}

MIDICIMessageBuffer buildSetProfile(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination,
                                    const MIDICIProfileId& id, bool on)
{
    // Set Profile On and Set Profile Off share the 20-byte layout; only the message type differs.
    MIDICIMessageBuffer buffer = headed(MIDICIProfileLayout::SetLength,
                                        on ? MIDICIType::SetProfileOn : MIDICIType::SetProfileOff, identity, channel,
                                        destination);
    if (!buffer.isEmpty())
        id.write(buffer, MIDICIProfileLayout::IdOffset);
    return buffer;
}

MIDICIMessageBuffer buildProfileReport(const MIDI2DeviceInfo* identity, uint8_t channel, const MIDICIProfileId& id,
                                       bool enabled)
{
    // Reports take no destination: they always go to BroadcastMUID.
    MIDICIMessageBuffer buffer =
        headed(MIDICIProfileLayout::SetLength,
               enabled ? MIDICIType::ProfileEnabledReport : MIDICIType::ProfileDisabledReport, identity, channel,
               BroadcastMUID);
    if (!buffer.isEmpty())
        id.write(buffer, MIDICIProfileLayout::IdOffset);
    return buffer;
}

MIDICIMessageBuffer buildProfileSpecificData(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination,
                                             const MIDICIProfileId& id, const uint8_t* data, int length)
{
    using namespace MIDICIProfileLayout;
    // Negative lengths are refused. The upper bound keeps the total DataFixedLength + length
    // within the 28-bit range (0x0FFFFFFF), so the sum cannot overflow an int either.
    if (length < 0 || length > 0x0FFFFFFF - DataFixedLength)
        return MIDICIMessageBuffer(0);
    MIDICIMessageBuffer buffer =
        headed(DataFixedLength + length, MIDICIType::ProfileSpecificData, identity, channel, destination);
    if (buffer.isEmpty())
        return buffer;
    id.write(buffer, IdOffset);
    write28(buffer, static_cast<uint32_t>(length), DataLengthOffset);
    // Each byte is masked to seven bits, as SysEx data bytes must have the high bit clear. For
    // example, 0x90 is sent as 0x10.
    for (int i = 0; i < length; ++i)
        buffer.put(DataOffset + i, data[i] & 0x7F);
    return buffer;
}

}  // namespace Pk
