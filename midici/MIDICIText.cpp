// Text forms of MIDI-CI values for the log lines.
#include "midici/MIDICIText.h"

#include "midici/DiscoveryData.h"
#include "midici/MIDICIMessage.h"

using Kelo::KString;
using Kelo::KTextBuilder;

namespace Pk {

void addMUIDText(KTextBuilder& line, muid_t muid)
{
    if (muid == BroadcastMUID) {
        line.add("broadcast MUID");
        return;
    }
    line.add("0x", 2).addHex(muid, 7).add(" (", 2).addInt(static_cast<int32_t>(muid)).add(')');
}

KString muidToText(muid_t muid)
{
    KTextBuilder line;
    addMUIDText(line, muid);
    return line.toString();
}

KString channelToText(uint8_t deviceID)
{
    if (deviceID == MIDICIHeader::WholePort)
        return "port channel";
    KTextBuilder line;
    if (deviceID <= 0x0F)
        line.add("channel ").addUnsigned(deviceID + 1u);
    else  // no valid message carries another device ID; name the byte for the log
        line.add("invalid channel 0x").addHex(deviceID, 2);
    return line.toString();
}

void addCategoriesText(KTextBuilder& line, uint8_t categories)
{
    // Indexed by the Protocol (bit 1), Profiles (bit 2) and PE (bit 3) bits.
    static const char* const texts[8] = {"none",         "Protocol",         "Profiles",     "Protocol, Profiles",
                                         "PE",           "Protocol, PE",     "Profiles, PE", "Protocol, Profiles, PE"};
    static_assert(MIDICICategory::ProtocolNegotiation == 0x02 && MIDICICategory::ProfileConfiguration == 0x04 &&
                      MIDICICategory::PropertyExchange == 0x08,
                  "the table above follows the category bits");
    line.add(texts[(categories >> 1) & 7]);
}

KString categoriesToText(uint8_t categories)
{
    KTextBuilder line;
    addCategoriesText(line, categories);
    return line.toString();
}

void addDiscoveryDataText(KTextBuilder& line, const DiscoveryData& data)
{
    char bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = (data.categories >> (7 - i)) & 1 ? '1' : '0';
    line.add("manufacturer=0x").addHex(data.manufacturer, 6);
    line.add(" family=0x").addHex(data.family, 4);
    line.add(" model=0x").addHex(data.model, 4);
    line.add(" version=0x").addHex(data.version, 8);
    line.add(" cats=b").add(bits, 8).add(" (", 2);
    addCategoriesText(line, data.categories);
    line.add(") receiveSize=").addUnsigned(data.receiveSize);
}

KString discoveryDataToText(const DiscoveryData& data)
{
    KTextBuilder line;
    addDiscoveryDataText(line, data);
    return line.toString();
}

}  // namespace Pk
