// The MIDI-CI wire layer: the message types, the header layout, a read-only view
// of a received message, the buffer an outgoing message is built in, the 7-bit
// group writers and readers, the header writer and the acceptance checks.
//
// Everything here is free of state and may be called from any thread. Readers
// never look outside the message: a byte beyond its end reads as 0, so callers
// check lengths for meaning, not for safety.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "midici/MUID.h"

namespace Pk {

class MIDI2DeviceInfo;

/** Sub-ID 2 of the MIDI-CI messages this program knows. */
namespace MIDICIType {
constexpr uint8_t ProfileInquiry = 0x20;
constexpr uint8_t ProfileInquiryReply = 0x21;
constexpr uint8_t SetProfileOn = 0x22;
constexpr uint8_t SetProfileOff = 0x23;
constexpr uint8_t ProfileEnabledReport = 0x24;
constexpr uint8_t ProfileDisabledReport = 0x25;
constexpr uint8_t ProfileAddedReport = 0x26;
constexpr uint8_t ProfileRemovedReport = 0x27;
constexpr uint8_t ProfileSpecificData = 0x2F;
constexpr uint8_t PECapabilities = 0x30;
constexpr uint8_t PECapabilitiesReply = 0x31;
constexpr uint8_t GetPropertyData = 0x34;
constexpr uint8_t GetPropertyDataReply = 0x35;
constexpr uint8_t SetPropertyData = 0x36;
constexpr uint8_t SetPropertyDataReply = 0x37;
constexpr uint8_t PENotify = 0x3F;
constexpr uint8_t Discovery = 0x70;
constexpr uint8_t DiscoveryReply = 0x71;
constexpr uint8_t EndpointInfo = 0x72;
constexpr uint8_t EndpointInfoReply = 0x73;
constexpr uint8_t ACK = 0x7D;
constexpr uint8_t InvalidateMUID = 0x7E;
constexpr uint8_t NAK = 0x7F;
}  // namespace MIDICIType

/** Byte positions and fixed values of the MIDI-CI header. */
namespace MIDICIHeader {
constexpr int DeviceIDOffset = 2;
constexpr int TypeOffset = 4;
constexpr int VersionOffset = 5;
constexpr int SourceOffset = 6;
constexpr int DestinationOffset = 10;
/** First body byte. */
constexpr int BodyOffset = 14;
/** Header plus the closing 0xF7: the shortest MIDI-CI message. */
constexpr int MinimumLength = 15;

constexpr uint8_t SysExStart = 0xF0;
constexpr uint8_t SysExEnd = 0xF7;
constexpr uint8_t UniversalNonRealTime = 0x7E;
constexpr uint8_t UniversalRealTime = 0x7F;
constexpr uint8_t SubIDMIDICI = 0x0D;
/** Device ID of a message to the whole port (function block). */
constexpr uint8_t WholePort = 0x7F;
/** Device ID of a message to the group; only Profile Configuration messages use it. */
constexpr uint8_t Group = 0x7E;
/** Manufacturer byte of the SysEx that carries MIDI 2.0 packets. */
constexpr uint8_t MIDI2PacketID = 0x7D;

constexpr uint8_t LowestVersion = 1;
constexpr uint8_t HighestVersion = 15;
/** The message version every local device sends. */
constexpr uint8_t LocalVersion = 1;
}  // namespace MIDICIHeader

/** Length of the messages this layer builds. */
namespace MIDICILength {
constexpr int NAK = 15;
constexpr int InvalidateMUID = 19;
constexpr int Discovery = 31;
}  // namespace MIDICILength

/**
 * A received SysEx message: bytes and length, not owned. The bytes must stay
 * valid while the view is used.
 */
class MIDICIMessage {
public:
    MIDICIMessage() = default;
    MIDICIMessage(const uint8_t* data, int length) : bytes(data), count(data && length > 0 ? length : 0) {}

    const uint8_t* data() const { return bytes; }
    int size() const { return count; }
    /** The byte at offset, or 0 outside the message. */
    uint8_t at(int offset) const { return offset >= 0 && offset < count ? bytes[offset] : 0; }
    uint8_t last() const { return at(count - 1); }

    uint8_t deviceID() const { return at(MIDICIHeader::DeviceIDOffset); }
    uint8_t type() const { return at(MIDICIHeader::TypeOffset); }
    uint8_t version() const { return at(MIDICIHeader::VersionOffset); }
    muid_t sourceMUID() const;
    muid_t destinationMUID() const;

private:
    const uint8_t* bytes = nullptr;
    int count = 0;
};

/**
 * An outgoing message: a zero-filled buffer of the length fixed before building.
 * The builders write the header, the body and 0xF7 into the last byte.
 */
class MIDICIMessageBuffer {
public:
    explicit MIDICIMessageBuffer(int length);

    uint8_t* data() { return length > InlineSize ? heap.data() : local; }
    const uint8_t* data() const { return length > InlineSize ? heap.data() : local; }
    int size() const { return length; }
    /** A failed build leaves an empty buffer. */
    bool isEmpty() const { return length == 0; }
    /** Writes one byte; false outside the buffer. */
    bool put(int offset, uint8_t value)
    {
        if (offset < 0 || offset >= length)
            return false;
        data()[offset] = value;
        return true;
    }
    MIDICIMessage view() const { return MIDICIMessage(data(), length); }

private:
    // Discovery and most replies fit into the object itself; longer messages
    // (Property Exchange chunks) live on the heap.
    static constexpr int InlineSize = 64;
    int length = 0;
    uint8_t local[InlineSize];
    std::vector<uint8_t> heap;
};

/**
 * A 14-bit value as two 7-bit bytes, least significant first (higher bits are
 * dropped); false, writing nothing, when the bytes would not fit into the buffer.
 */
bool write14(MIDICIMessageBuffer& buffer, uint32_t value, int offset);
/** A 28-bit value (a MUID, a size) as four 7-bit bytes, least significant first. */
bool write28(MIDICIMessageBuffer& buffer, uint32_t value, int offset);
/** The inverse of write14 and write28; every byte is masked to 7 bits. */
uint32_t read14(const MIDICIMessage& message, int offset);
uint32_t read28(const MIDICIMessage& message, int offset);

/**
 * Writes bytes 0 to 13 (device ID 0x7F, the identity's version, its MUID as
 * source) and 0xF7 into the last byte. Refuses, writes nothing and logs
 * "TX MIDI-CI: error sending message type ..." when the buffer is missing or
 * shorter than 15 bytes or the identity is missing; callers then do not send.
 */
bool writeCIHeader(MIDICIMessageBuffer* buffer, uint8_t type, const MIDI2DeviceInfo* identity, muid_t destination);
/** Overwrites byte 2: the channel of a Profile message. */
bool setDeviceID(MIDICIMessageBuffer& buffer, uint8_t channel);

/**
 * At least 15 bytes, F0 7E, device ID 0x7F or 0x00 to 0x0F (or 0x7E on a
 * Profile Configuration message, types 0x20 to 0x2F), sub-ID 0x0D.
 */
bool isCIMessage(const MIDICIMessage& message);
/** isCIMessage, version 1 to 15, type within [lowest, highest], last byte 0xF7. */
bool isCIMessageOfRange(const MIDICIMessage& message, uint8_t lowestType, uint8_t highestType);
/** Addressed to ownMUID or to the broadcast MUID. */
bool isForMe(const MIDICIMessage& message, muid_t ownMUID);

/** What a received SysEx is, before any device state is looked at. */
enum class SysExKind {
    Other,           // not for MIDI-CI processing
    MIDICI,          // passes isCIMessage
    UniversalSysEx,  // F0 7E/7F ... F7, longer than 5 bytes: the identity responder's
    MIDI2Packets     // F0 7D, (byte2 >> 4) * 5 + 8 bytes: MIDI 2.0 packets in SysEx
};
SysExKind classifySysEx(const MIDICIMessage& message);

}  // namespace Pk
