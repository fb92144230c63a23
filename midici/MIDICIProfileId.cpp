// MIDICIProfileId: comparison, wire access and text; channel mask helpers.
#include "midici/MIDICIProfileId.h"

#include <cstring>

#include "midi/MidiManufacturers.h"
#include "midici/MIDICIWire.h"

using Kelo::KString;

namespace Pk {

MIDICIProfileId MIDICIProfileId::fromBytes(const uint8_t* data)
{
    return MIDICIProfileId(data[0], data[1], data[2], data[3], data[4]);
}

MIDICIProfileId MIDICIProfileId::read(const MIDICIMessage& message, int offset)
{
    return MIDICIProfileId(message.at(offset), message.at(offset + 1), message.at(offset + 2),
                           message.at(offset + 3), message.at(offset + 4));
}

bool MIDICIProfileId::write(MIDICIMessageBuffer& buffer, int offset) const
{
    // Refuses a negative offset and any ID whose last byte would fall past the buffer: with a
    // 10-byte buffer, offset 6 needs 6 + 5 = 11 > 10 and nothing is written.
    if (offset < 0 || offset + Size > buffer.size())
        return false;
    for (int i = 0; i < Size; ++i)
        buffer.put(offset + i, bytes[i] & 0x7F);
    return true;
}

int writeProfileIdHex(char* out, const MIDICIProfileId& id)
{
    static const char digits[] = "0123456789ABCDEF";
    // Each byte as two digits and a blank; the last blank is not counted.
    auto put = [&](char* p, uint8_t b) {
        p[0] = digits[b >> 4];
        p[1] = digits[b & 0x0F];
        p[2] = ' ';
    };
    // A standard ID is four "XX " groups plus the last pair, so 4 × 3 + 2 = 14 characters with no
    // trailing blank.
    if (id.isStandard()) {
        put(out, id.bytes[0]);
        put(out + 3, id.bytes[1]);
        put(out + 6, id.bytes[2]);
        put(out + 9, id.bytes[3]);
        out[12] = digits[id.bytes[4] >> 4];
        out[13] = digits[id.bytes[4] & 0x0F];
        return 14;
    }
    // A manufacturer's ID puts only bytes 3 and 4 in hex (3 + 2 = 5 characters); addProfileIdText
    // names the first three bytes as the manufacturer.
    put(out, id.bytes[3]);
    out[3] = digits[id.bytes[4] >> 4];
    out[4] = digits[id.bytes[4] & 0x0F];
    return 5;
}

void addProfileIdText(Kelo::KTextBuilder& line, const MIDICIProfileId& id)
{
    // 16 bytes cover the longest hex part (14); the text is not terminated, and its length is
    // passed on instead.
    char text[16];
    line.add(text, writeProfileIdHex(text, id));
    if (!id.isStandard())
        line.add(" (").add(manufacturerName(id.bytes[0], id.bytes[1], id.bytes[2], true)).add(')');
}

KString profileIdToText(const MIDICIProfileId& id)
{
    Kelo::KTextBuilder line;
    addProfileIdText(line, id);
    return line.toString();
}

int MIDICIChannels::writeText(char* out, uint8_t channel)
{
    static const char port[] = "port channel";
    static const char group[] = "group";
    static const char prefix[] = "channel ";
    // The port text is 12 characters, which is exactly the room the header asks for; sizeof − 1
    // leaves out the terminator.
    if (channel == Port) {
        std::memcpy(out, port, sizeof(port) - 1);
        return sizeof(port) - 1;
    }
    if (channel == Group) {
        std::memcpy(out, group, sizeof(group) - 1);
        return sizeof(group) - 1;
    }
    std::memcpy(out, prefix, sizeof(prefix) - 1);
    // The channel is shown one-based: 0 gives "channel 1" and 15 gives "channel 16".
    return static_cast<int>(sizeof(prefix) - 1) + Kelo::KTextBuilder::writeUnsigned(out + sizeof(prefix) - 1,
                                                                                     (channel & 0x7Fu) + 1u);
}

void MIDICIChannels::addText(Kelo::KTextBuilder& line, uint8_t channel)
{
    char text[16];
    line.add(text, writeText(text, channel));
}

uint8_t MIDICIChannels::singleChannelOr7F(uint32_t mask)
{
    // The port bit wins over any channel bits set beside it.
    if (mask & PortBit)
        return Port;
    uint32_t channels = mask & 0xFFFFu;
    // channels & (channels − 1) clears the lowest set bit, so zero means exactly one bit was set.
    // Mask 0x0008 gives 0x0008 & 0x0007 = 0, so the result is channel 3. Mask 0x0009 gives 0x0008,
    // so the result is Port; an empty mask also gives Port. Bits 16 to 30 are ignored.
    if (channels != 0 && (channels & (channels - 1)) == 0)
        return static_cast<uint8_t>(__builtin_ctz(channels));
    return Port;
}

}  // namespace Pk
