// Packet SysEx encoding and decoding.
#include "midici/MIDI2PacketSysEx.h"

namespace Pk {

namespace MIDI2PacketSysEx {

namespace {

constexpr uint8_t SysExStart = 0xF0;
constexpr uint8_t SysExEnd = 0xF7;

/** Length of a message whose first high-bit byte is highBits. */
int announcedLength(uint8_t highBits)
{
    return (highBits >> 4) * 5 + 8;
}

}  // namespace

int wordCount(uint32_t word0)
{
    switch (word0 >> 28) {
    case 0x0: case 0x1: case 0x2: case 0x6: case 0x7: return 1;
    case 0x3: case 0x4: case 0x8: case 0x9: case 0xA: return 2;
    case 0xB: case 0xC: return 3;
    default: return 4;  // 0x5, 0xD to 0xF
    }
}

int encode(const uint32_t* words, int count, uint8_t* out)
{
    if (!words || !out || count < 1 || count > MaximumWords)
        return 0;
    out[0] = SysExStart;
    out[1] = ManufacturerID;
    uint8_t* p = out + 2;
    for (int k = 0; k < count; ++k) {
        const uint32_t word = words[k];
        uint8_t highBits = static_cast<uint8_t>(((word >> 28) & 0x08) | ((word >> 21) & 0x04) |
                                                ((word >> 14) & 0x02) | ((word >> 7) & 0x01));
        if (k == 0)
            highBits = static_cast<uint8_t>(highBits | ((count - 1) << 4));
        p[0] = highBits;
        p[1] = static_cast<uint8_t>((word >> 24) & 0x7F);
        p[2] = static_cast<uint8_t>((word >> 16) & 0x7F);
        p[3] = static_cast<uint8_t>((word >> 8) & 0x7F);
        p[4] = static_cast<uint8_t>(word & 0x7F);
        p += 5;
    }
    *p++ = SysExEnd;
    return static_cast<int>(p - out);
}

bool looksLikePacketSysEx(const uint8_t* data, int length)
{
    return data && length > 7 && data[0] == SysExStart && data[1] == ManufacturerID &&
           length == announcedLength(data[2]);
}

int decode(const uint8_t* data, int length, uint32_t* out)
{
    if (!looksLikePacketSysEx(data, length) || !out)
        return 0;
    // The length rule alone admits up to 8 words (a high-bit byte with bit 7
    // set is not a data byte and fails below); only 4 fit a packet.
    const int count = (data[2] >> 4) + 1;
    if (count > MaximumWords || data[length - 1] != SysExEnd)
        return 0;
    for (int i = 2; i < length - 1; ++i)
        if (data[i] & 0x80)
            return 0;
    const uint8_t* p = data + 2;
    for (int k = 0; k < count; ++k) {
        const uint8_t highBits = p[0];
        out[k] = (static_cast<uint32_t>(p[1] | ((highBits & 0x08) << 4)) << 24) |
                 (static_cast<uint32_t>(p[2] | ((highBits & 0x04) << 5)) << 16) |
                 (static_cast<uint32_t>(p[3] | ((highBits & 0x02) << 6)) << 8) |
                 static_cast<uint32_t>(p[4] | ((highBits & 0x01) << 7));
        p += 5;
    }
    return count;
}

}  // namespace MIDI2PacketSysEx

}  // namespace Pk
