// MIDICIProfileId: the five bytes that name a MIDI-CI profile, as on the wire,
// with the rules for equality, order and text; and the 32-bit channel masks
// that say on which channels a profile is available or enabled.
//
// Value types free of state; any thread.
#pragma once

#include <cstdint>

#include "foundation/core/KString.h"
#include "foundation/core/KTextBuilder.h"

namespace Pk {

class MIDICIMessage;
class MIDICIMessageBuffer;

struct MIDICIProfileId {
    static constexpr int Size = 5;
    /** First byte of a standard profile; any other first byte starts a manufacturer's SysEx ID. */
    static constexpr uint8_t StandardMark = 0x7E;

    uint8_t bytes[Size] = {0, 0, 0, 0, 0};

    MIDICIProfileId() = default;
    MIDICIProfileId(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) : bytes{b0, b1, b2, b3, b4} {}
    /** Five bytes from data (which must hold them). */
    static MIDICIProfileId fromBytes(const uint8_t* data);
    /** The five bytes at offset of a message; bytes beyond its end read as 0. */
    static MIDICIProfileId read(const MIDICIMessage& message, int offset);
    /** Writes the five bytes at offset; false when they do not fit. */
    bool write(MIDICIMessageBuffer& buffer, int offset) const;

    bool isStandard() const { return bytes[0] == StandardMark; }
    /** The first three bytes are 0: no profile. Never accepted from the wire. */
    bool isEmpty() const { return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0; }
    /**
     * The bytes that take part in comparisons as one number whose order is that
     * of the bytes compared unsigned from the first. The fifth byte of a
     * standard profile, its level, does not make it another profile: it counts as 0.
     */
    uint64_t key() const
    {
        return static_cast<uint64_t>(bytes[0]) << 32 | static_cast<uint64_t>(bytes[1]) << 24 |
               static_cast<uint64_t>(bytes[2]) << 16 | static_cast<uint64_t>(bytes[3]) << 8 |
               (isStandard() ? 0u : bytes[4]);
    }
    /** Unsigned bytes from the first, over the significant bytes: <0, 0 or >0. */
    int compare(const MIDICIProfileId& other) const
    {
        const uint64_t a = key(), b = other.key();
        return a < b ? -1 : (a > b ? 1 : 0);
    }

    bool operator==(const MIDICIProfileId& other) const { return compare(other) == 0; }
    bool operator!=(const MIDICIProfileId& other) const { return compare(other) != 0; }
    bool operator<(const MIDICIProfileId& other) const { return compare(other) < 0; }
};

/**
 * Standard profile: the five bytes as upper-case hex pairs separated by
 * blanks ("7E 01 02 03 04"). Manufacturer profile: the last two bytes so,
 * then " (" + the manufacturer's name + ")".
 */
Kelo::KString profileIdToText(const MIDICIProfileId& id);
void addProfileIdText(Kelo::KTextBuilder& line, const MIDICIProfileId& id);
/**
 * The hex part of the text (all five bytes of a standard ID, the last two of
 * a manufacturer's) written to out, which has room for 14 characters; returns
 * the length.
 */
int writeProfileIdHex(char* out, const MIDICIProfileId& id);

/**
 * Channel masks: bit c for MIDI channel c (0 to 15), bit 31 for the whole port
 * (device ID 0x7F). Other channel numbers are invalid. Profiles are kept per
 * channel and for the port only: the group address (device ID 0x7E) holds
 * none, so a Profile Inquiry to it is answered with an empty reply and a Set
 * Profile to it is refused.
 */
namespace MIDICIChannels {
constexpr uint8_t Port = 0x7F;
constexpr uint8_t Group = 0x7E;
constexpr uint32_t PortBit = 1u << 31;
constexpr int Count = 16;

inline bool isValid(int channel) { return (channel >= 0 && channel < Count) || channel == Port; }
/** The bit of a channel; 0 for an invalid one. */
inline uint32_t bit(int channel)
{
    if (channel == Port)
        return PortBit;
    return channel >= 0 && channel < Count ? 1u << channel : 0;
}
/** Calls fn(channel) for each channel of mask: 0 to 15, then 127. */
template <typename Fn>
void forEach(uint32_t mask, Fn fn)
{
    for (int c = 0; c < Count; ++c)
        if (mask & (1u << c))
            fn(static_cast<uint8_t>(c));
    if (mask & PortBit)
        fn(Port);
}
/** Appends channelToText: "port channel" or "channel 1" to "channel 16"; "group" for 0x7E. */
void addText(Kelo::KTextBuilder& line, uint8_t channel);
/** Writes the same text to out (room for 12 characters); returns its length. */
int writeText(char* out, uint8_t channel);
/** The single MIDI channel (0 to 15) of mask, or Port when mask holds the port or more than one channel. */
uint8_t singleChannelOr7F(uint32_t mask);
}  // namespace MIDICIChannels

}  // namespace Pk
