// MIDICIProfileId: comparison, wire access and text; channel mask helpers.
#include "midici/MIDICIProfileId.h"

#include "midi/MidiManufacturers.h"
#include "midici/MIDICIMessage.h"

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
    if (offset < 0 || offset + Size > buffer.size())
        return false;
    for (int i = 0; i < Size; ++i)
        buffer.put(offset + i, bytes[i] & 0x7F);
    return true;
}

int MIDICIProfileId::compare(const MIDICIProfileId& other) const
{
    // When the first bytes differ the count does not matter; when they are equal
    // both IDs are of the same kind.
    const int n = significantBytes();
    for (int i = 0; i < n; ++i)
        if (bytes[i] != other.bytes[i])
            return bytes[i] < other.bytes[i] ? -1 : 1;
    return 0;
}

void addProfileIdText(Kelo::KTextBuilder& line, const MIDICIProfileId& id)
{
    const int first = id.isStandard() ? 0 : 3;
    for (int i = first; i < MIDICIProfileId::Size; ++i) {
        if (i > first)
            line.add(' ');
        line.addHex(id.bytes[i], 2);
    }
    if (!id.isStandard())
        line.add(" (").add(manufacturerName(id.bytes[0], id.bytes[1], id.bytes[2], true)).add(')');
}

KString profileIdToText(const MIDICIProfileId& id)
{
    Kelo::KTextBuilder line;
    addProfileIdText(line, id);
    return line.toString();
}

void MIDICIChannels::addText(Kelo::KTextBuilder& line, uint8_t channel)
{
    if (channel == Port)
        line.add("port channel");
    else
        line.add("channel ").addUnsigned(channel + 1u);
}

uint8_t MIDICIChannels::singleChannelOr7F(uint32_t mask)
{
    if (mask & PortBit)
        return Port;
    uint32_t channels = mask & 0xFFFFu;
    if (channels != 0 && (channels & (channels - 1)) == 0)
        return static_cast<uint8_t>(__builtin_ctz(channels));
    return Port;
}

}  // namespace Pk
