// The MIDI-CI wire helpers: 7-bit group writers and readers, the header writer
// and the acceptance checks of received messages.
#include "midici/MIDICIWire.h"

#include <cstring>

#include "foundation/log/KLog.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIText.h"

namespace Pk {

namespace {

/** The 28-bit value at offset; 0 for the bytes outside the message. */
muid_t muidAt(const uint8_t* bytes, int count, int offset)
{
    // When fewer than four bytes remain, the view's read28 supplies the value: bytes past the end
    // read as 0. For example, with count 12 and offset 10, bytes 10 and 11 count and the two
    // missing groups are zero.
    if (offset + 4 > count)
        return read28(MIDICIMessage(bytes, count), offset);
    const uint8_t* p = bytes + offset;
    // Fast path with all four bytes present: each byte is masked to 7 bits and shifted 7 further
    // than the one before, first byte lowest, giving the same value read28 would.
    return (p[0] & 0x7Fu) | (p[1] & 0x7Fu) << 7 | (p[2] & 0x7Fu) << 14 | (p[3] & 0x7Fu) << 21;
}

/** The low 28 bits of value as four 7-bit groups in the byte lanes of a word, first group lowest. */
uint32_t spreadGroups(uint32_t value)
{
    // Each group shifts one more bit left so it lands at the bottom of its own byte, and the masks
    // drop bits above 28. For example, 0x80 becomes 0x00000100 (bytes 00 01) and 0x0FFFFFFF
    // becomes 0x7F7F7F7F.
    return (value & 0x7Fu) | (value << 1 & 0x7F00u) | (value << 2 & 0x7F0000u) | (value << 3 & 0x7F000000u);
}

}  // namespace

muid_t MIDICIMessage::sourceMUID() const
{
    return muidAt(bytes, count, MIDICIHeader::SourceOffset);
}

muid_t MIDICIMessage::destinationMUID() const
{
    return muidAt(bytes, count, MIDICIHeader::DestinationOffset);
}

// A negative size becomes 0, which isEmpty reports. Up to 64 bytes use the inline array, longer
// lengths a heap vector, and either way the bytes in use start as zero.
MIDICIMessageBuffer::MIDICIMessageBuffer(int size) : length(size > 0 ? size : 0)
{
    if (length > InlineSize)
        heap.assign(static_cast<size_t>(length), 0);
    else
        std::memset(local, 0, static_cast<size_t>(length));
}

namespace {

bool writeGroups(MIDICIMessageBuffer& buffer, uint32_t value, int offset, int groups)
{
    // Written as offset > size - groups so that offset + groups cannot overflow. Nothing is
    // written on failure; with size 15 and four groups, offsets 0 to 11 pass.
    if (offset < 0 || offset > buffer.size() - groups)
        return false;
    // Group i takes bits 7*i to 7*i+6, least significant first; bits above 7*groups are dropped.
    for (int i = 0; i < groups; ++i)
        buffer.put(offset + i, static_cast<uint8_t>((value >> (7 * i)) & 0x7F));
    return true;
}

uint32_t readGroups(const MIDICIMessage& message, int offset, int groups)
{
    uint32_t value = 0;
    // No length check: at() gives 0 for any byte outside the message, so a short message reads as
    // a smaller value.
    for (int i = 0; i < groups; ++i)
        value |= static_cast<uint32_t>(message.at(offset + i) & 0x7F) << (7 * i);
    return value;
}

}  // namespace

bool write14(MIDICIMessageBuffer& buffer, uint32_t value, int offset)
{
    return writeGroups(buffer, value, offset, 2);
}

bool write28(MIDICIMessageBuffer& buffer, uint32_t value, int offset)
{
    return writeGroups(buffer, value, offset, 4);
}

uint32_t read14(const MIDICIMessage& message, int offset)
{
    return readGroups(message, offset, 2);
}

uint32_t read28(const MIDICIMessage& message, int offset)
{
    return readGroups(message, offset, 4);
}

bool writeCIHeader(MIDICIMessageBuffer* buffer, uint8_t type, const MIDI2DeviceInfo* identity, muid_t destination)
{
    // Checked before any byte is written, so a refused buffer keeps its zero fill.
    if (!buffer || buffer->size() < MIDICIHeader::MinimumLength || !identity) {
        Kelo::printMessage("TX MIDI-CI: error sending message type 0x%02X to %s", type,
                           muidToText(destination).c_str());
        return false;
    }
    using namespace MIDICIHeader;
    uint8_t* p = buffer->data();
    p[0] = SysExStart;
    p[1] = UniversalNonRealTime;
    // Always the whole-port ID; setDeviceID overwrites it afterwards for channel-addressed
    // messages.
    p[DeviceIDOffset] = WholePort;
    p[3] = SubIDMIDICI;
    p[TypeOffset] = type;
    // Masked so the version stays a 7-bit data byte inside the SysEx.
    p[VersionOffset] = static_cast<uint8_t>(identity->ciVersion() & 0x7F);
    static_assert(DestinationOffset == SourceOffset + 4, "the two MUIDs are written as one word");
    // Source in the low 32 bits becomes bytes 6 to 9 and destination bytes 10 to 13 when stored
    // least significant byte first; source 1 gives 01 00 00 00.
    const uint64_t muids = spreadGroups(identity->muid()) | static_cast<uint64_t>(spreadGroups(destination)) << 32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On little-endian hosts the memory order already matches; the loop below produces the same
    // eight bytes on other hosts.
    std::memcpy(p + SourceOffset, &muids, sizeof muids);
#else
    for (int i = 0; i < 8; ++i)
        p[SourceOffset + i] = static_cast<uint8_t>(muids >> (8 * i));
#endif
    // The body between byte 14 and this end byte is left zero for the caller to fill.
    p[buffer->size() - 1] = SysExEnd;
    return true;
}

bool setDeviceID(MIDICIMessageBuffer& buffer, uint8_t channel)
{
    return buffer.put(MIDICIHeader::DeviceIDOffset, channel);
}

bool isCIMessage(const MIDICIMessage& message)
{
    using namespace MIDICIHeader;
    // The length is checked first, so the header bytes tested below are real message bytes, not
    // the 0 that at() returns.
    if (message.size() < MinimumLength)
        return false;
    uint8_t deviceID = message.deviceID();
    // The group address exists for profiles only: a Profile Inquiry or Set
    // Profile to the group must reach the profile handler to be answered, and
    // the ACK or NAK answering a profile message goes out on its address.
    const uint8_t type = message.type();
    // Group address 0x7E passes only for types 0x20 to 0x2F or ACK/NAK; for any other type it
    // fails the device ID test below.
    const bool groupProfileMessage =
        deviceID == Group && ((type >= MIDICIType::ProfileInquiry && type <= MIDICIType::ProfileSpecificData)
                              || type == MIDICIType::ACK || type == MIDICIType::NAK);
    // Device IDs 0x10 to 0x7D are refused. The trailing 0xF7 is not checked here.
    return message.at(0) == SysExStart && message.at(1) == UniversalNonRealTime
           && (deviceID == WholePort || deviceID <= 0x0F || groupProfileMessage) && message.at(3) == SubIDMIDICI;
}

bool isCIMessageOfRange(const MIDICIMessage& message, uint8_t lowestType, uint8_t highestType)
{
    if (!isCIMessage(message))
        return false;
    uint8_t version = message.version();
    uint8_t type = message.type();
    // Adds the version range 1 to 15, the type range and the closing 0xF7 to isCIMessage.
    return version >= MIDICIHeader::LowestVersion && version <= MIDICIHeader::HighestVersion && type >= lowestType
           && type <= highestType && message.last() == MIDICIHeader::SysExEnd;
}

bool isForMe(const MIDICIMessage& message, muid_t ownMUID)
{
    // Only the destination is compared; the source MUID is not looked at.
    muid_t destination = message.destinationMUID();
    return destination == ownMUID || destination == BroadcastMUID;
}

SysExKind classifySysEx(const MIDICIMessage& message)
{
    using namespace MIDICIHeader;
    if (message.at(0) != SysExStart)
        return SysExKind::Other;
    // Tested before the Universal case, so an F0 7E message that passes isCIMessage counts as
    // MIDI-CI even without a closing 0xF7.
    if (isCIMessage(message))
        return SysExKind::MIDICI;
    int length = message.size();
    if (length <= 5)
        return SysExKind::Other;
    uint8_t id = message.at(1);
    if ((id == UniversalNonRealTime || id == UniversalRealTime) && message.last() == SysExEnd)
        return SysExKind::UniversalSysEx;
    // The high nibble of byte 2 counts 5-byte units: byte 2 = 0x10 requires exactly 13 bytes.
    if (id == MIDI2PacketID && length > 7 && length == (message.at(2) >> 4) * 5 + 8)
        return SysExKind::MIDI2Packets;
    return SysExKind::Other;
}

}  // namespace Pk
