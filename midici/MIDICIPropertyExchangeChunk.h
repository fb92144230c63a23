// The wire layout of the Property Exchange messages (types 0x34 to 0x3F) and of
// the capability inquiry and its reply (0x30, 0x31): building one chunk and
// reading one received chunk, and the chunk size rule. Free of state; any
// thread.
//
// A chunk after the MIDI-CI header: request ID (1 byte), header length H
// (14 bits), H bytes of JSON header, number of chunks (14 bits), number of this
// chunk (14 bits, from 1), payload length D (14 bits), D payload bytes, 0xF7;
// 24 + H + D bytes in all.
#pragma once

#include <cstdint>

#include "midici/MIDICIWire.h"

namespace Pk {

namespace PEChunkLayout {
constexpr int RequestIDOffset = 14;
constexpr int HeaderLengthOffset = 15;
constexpr int HeaderOffset = 17;
/** Bytes of a chunk besides its header and payload. */
constexpr int Overhead = 24;
/** The largest value of a 14-bit field: payload length, chunk count and number. */
constexpr int Max14 = 16383;
/** The capability inquiry and reply: header, the maximum simultaneous requests at 14, 0xF7. */
constexpr int CapabilitiesLength = 16;
constexpr int CapabilitiesValueOffset = 14;
/** The smallest receivable SysEx size a device may declare. */
constexpr int MinimumMessageSize = 128;
/**
 * The longest message the own send path delivers in one piece (the sequencer
 * output's encoder); chunks are never built larger.
 */
constexpr int MaximumMessageSize = 16384;
}  // namespace PEChunkLayout

/** One chunk's fields; the pointers point into the message read, or at what a chunk is built from. */
struct PEChunk {
    uint8_t requestID = 0;
    int headerLength = 0;
    const char* header = nullptr;
    int chunkCount = 0;
    int chunkNumber = 0;
    int payloadLength = 0;
    const uint8_t* payload = nullptr;
};

enum class PEChunkError { None, TooSmall, HeaderDoesNotFit, PayloadDoesNotFit, LengthMismatch };

/**
 * Reads the fields of a chunk; an error when the message is too short for what
 * it announces, or longer (header and payload lengths that do not add up to the
 * message's length: a sender whose 14-bit fields wrapped, or stray bytes).
 */
PEChunkError readPEChunk(const MIDICIMessage& message, PEChunk& chunk);
/** The error texts of readPEChunk ("chunk too small." and its variants, "chunk length mismatch"). */
const char* peChunkErrorText(PEChunkError error);

/**
 * The size a chunk message may have for a remote that receives receiveSize
 * bytes: that size (0xF0 and 0xF7 included), but at least 128 and at most the
 * own send path's limit.
 */
int peChunkMessageLimit(uint32_t receiveSize);
/** Payload room of a chunk of at most limit bytes with a header of headerLength bytes (0 to 16383). */
int pePayloadRoom(int limit, int headerLength);

/** Where a chunk goes: its message type, the device ID of byte 2 and the remote's MUID. */
struct PEChunkAddress {
    uint8_t type = 0;
    uint8_t deviceID = MIDICIHeader::WholePort;
    muid_t destination = BroadcastMUID;
};

/**
 * The chunk from the identity to the address. Empty when the header cannot be
 * written or a length, the count or the number is negative or exceeds 14 bits.
 */
MIDICIMessageBuffer buildPEChunk(const MIDI2DeviceInfo* identity, const PEChunkAddress& to, const PEChunk& chunk);

/** A capability inquiry (0x30) or reply (0x31) carrying maxRequests. */
MIDICIMessageBuffer buildPECapabilities(const MIDI2DeviceInfo* identity, bool isReply, muid_t destination,
                                        int maxRequests);

}  // namespace Pk
