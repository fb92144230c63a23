// MIDI 2.0 Universal MIDI Packets carried in a System Exclusive message with
// the manufacturer byte 0x7D: the word count of a packet, the encoder and the
// bounded decoder. Free of state; any thread.
//
// Layout for n words (1 to 4): F0 7D, then per word a high-bit byte followed by
// the word's four bytes (most significant first, each cut to 7 bits), then F7.
// The high-bit byte holds bit 7 of the four bytes in its bits 3 to 0; the first
// one also holds n - 1 in its bits 4 to 6. So a message of n words is 5n + 3
// bytes long.
#pragma once

#include <cstdint>

namespace Pk {

namespace MIDI2PacketSysEx {

/** The manufacturer byte that marks packet SysEx. */
constexpr uint8_t ManufacturerID = 0x7D;
/** The largest packet: the decoder holds no more than this. */
constexpr int MaximumWords = 4;
/** The length of a message carrying MaximumWords words. */
constexpr int MaximumLength = 5 * MaximumWords + 3;

/** The number of 32-bit words of a packet whose first word is word0 (from its message type). */
int wordCount(uint32_t word0);

/**
 * Writes the packet SysEx of words[0 .. count) into out (room for
 * MaximumLength bytes); returns its length, or 0 when count is not 1 to 4.
 */
int encode(const uint32_t* words, int count, uint8_t* out);

/**
 * Reads the words of a packet SysEx into out (room for MaximumWords words) and
 * returns how many; 0 when the message is not one: shorter than 8 bytes, a
 * length other than the one its first high-bit byte announces, more than
 * MaximumWords words announced, a data byte with bit 7 set or no closing F7.
 */
int decode(const uint8_t* data, int length, uint32_t* out);

/** Whether the message has the packet SysEx's opening and announced length (without reading the words). */
bool looksLikePacketSysEx(const uint8_t* data, int length);

}  // namespace MIDI2PacketSysEx

}  // namespace Pk
