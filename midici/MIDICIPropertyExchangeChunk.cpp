// The Property Exchange chunk layout: reading, building and sizing chunks.
#include "midici/MIDICIPropertyExchangeChunk.h"

#include <cstring>

namespace Pk {

using namespace PEChunkLayout;

// Fills chunk one field at a time and stops at the first check that fails. On an error, the fields
// read so far stay set and the rest keep what chunk held before. header and payload point into
// message's bytes, so they are usable only while message lives.
PEChunkError readPEChunk(const MIDICIMessage& message, PEChunk& chunk)
{
    const int length = message.size();
    // Fewer than 24 bytes cannot hold even the fixed fields, so a 23-byte message gives TooSmall.
    if (length <= Overhead - 1)
        return PEChunkError::TooSmall;
    chunk.requestID = message.at(RequestIDOffset) & 0x7F;
    chunk.headerLength = static_cast<int>(read14(message, HeaderLengthOffset));
    // This is checked before the three fields after the header are read, because their offsets
    // depend on the header length. For example, H = 100 in a 110-byte message needs 124 bytes and
    // gives HeaderDoesNotFit.
    if (chunk.headerLength + Overhead > length)
        return PEChunkError::HeaderDoesNotFit;
    const int afterHeader = HeaderOffset + chunk.headerLength;
    chunk.header = reinterpret_cast<const char*>(message.data() + HeaderOffset);
    chunk.chunkCount = static_cast<int>(read14(message, afterHeader));
    chunk.chunkNumber = static_cast<int>(read14(message, afterHeader + 2));
    chunk.payloadLength = static_cast<int>(read14(message, afterHeader + 4));
    if (chunk.headerLength + chunk.payloadLength + Overhead > length)
        return PEChunkError::PayloadDoesNotFit;
    chunk.payload = message.data() + afterHeader + 6;
    // The total must match exactly: with H = 10 and D = 20, only a 54-byte message passes, and 55
    // bytes gives LengthMismatch.
    if (chunk.headerLength + chunk.payloadLength + Overhead != length)
        return PEChunkError::LengthMismatch;
    return PEChunkError::None;
}

const char* peChunkErrorText(PEChunkError error)
{
    switch (error) {
    case PEChunkError::TooSmall: return "chunk too small.";
    case PEChunkError::HeaderDoesNotFit: return "chunk too small (does not fit header)";
    case PEChunkError::PayloadDoesNotFit: return "chunk too small (does not fit payload)";
    case PEChunkError::LengthMismatch: return "chunk length mismatch";
    case PEChunkError::None: break;
    }
    // None, and any value that is not one of the listed enumerators, gives an empty text.
    return "";
}

int peChunkMessageLimit(uint32_t receiveSize)
{
    // Clamps to the range 128 to 16384: 64 gives 128, 512 stays 512 and 100000 gives 16384.
    if (receiveSize < static_cast<uint32_t>(MinimumMessageSize))
        return MinimumMessageSize;
    if (receiveSize > static_cast<uint32_t>(MaximumMessageSize))
        return MaximumMessageSize;
    return static_cast<int>(receiveSize);
}

int pePayloadRoom(int limit, int headerLength)
{
    // The room is what the limit leaves after the 24 fixed bytes and the header, floored at 0 and
    // capped at what the 14-bit payload length field holds. For example, limit 512 with H = 40
    // gives 448.
    int room = limit - headerLength - Overhead;
    if (room < 0)
        return 0;
    return room > Max14 ? Max14 : room;
}

MIDICIMessageBuffer buildPEChunk(const MIDI2DeviceInfo* identity, const PEChunkAddress& to, const PEChunk& chunk)
{
    const int headerLength = chunk.headerLength, payloadLength = chunk.payloadLength;
    const int chunkCount = chunk.chunkCount, chunkNumber = chunk.chunkNumber;
    // Each of these values goes into a 14-bit field, so anything outside 0 to 16383 gives an empty
    // buffer instead of a message.
    if (headerLength < 0 || headerLength > Max14 || payloadLength < 0 || payloadLength > Max14 || chunkCount < 0
        || chunkCount > Max14 || chunkNumber < 0 || chunkNumber > Max14)
        return MIDICIMessageBuffer(0);
    MIDICIMessageBuffer message(Overhead + headerLength + payloadLength);
    if (!writeCIHeader(&message, to.type, identity, to.destination))
        return MIDICIMessageBuffer(0);
    setDeviceID(message, to.deviceID);
    uint8_t* p = message.data();
    p[RequestIDOffset] = chunk.requestID & 0x7F;
    write14(message, static_cast<uint32_t>(headerLength), HeaderLengthOffset);
    // The copy happens only for a positive length, so a zero length may come with a null pointer.
    if (headerLength > 0)
        std::memcpy(p + HeaderOffset, chunk.header, static_cast<size_t>(headerLength));
    const int afterHeader = HeaderOffset + headerLength;
    // The count, the number and the payload length follow the header in 2-byte steps, and the
    // payload starts 6 bytes after the header.
    write14(message, static_cast<uint32_t>(chunkCount), afterHeader);
    write14(message, static_cast<uint32_t>(chunkNumber), afterHeader + 2);
    write14(message, static_cast<uint32_t>(payloadLength), afterHeader + 4);
    if (payloadLength > 0)
        std::memcpy(p + afterHeader + 6, chunk.payload, static_cast<size_t>(payloadLength));
    return message;
}

MIDICIMessageBuffer buildPECapabilities(const MIDI2DeviceInfo* identity, bool isReply, muid_t destination,
                                        int maxRequests)
{
    MIDICIMessageBuffer message(CapabilitiesLength);
    uint8_t type = isReply ? MIDICIType::PECapabilitiesReply : MIDICIType::PECapabilities;
    if (!writeCIHeader(&message, type, identity, destination))
        return MIDICIMessageBuffer(0);
    // The value byte is masked to 7 bits, as SysEx data bytes are.
    message.put(CapabilitiesValueOffset, static_cast<uint8_t>(maxRequests & 0x7F));
    return message;
}

}  // namespace Pk
