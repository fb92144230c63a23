// Text forms of MIDI-CI values for the log lines.
#include "midici/MIDICIText.h"

#include <cstring>

#include "midici/DiscoveryData.h"
#include "midici/MIDICIMessage.h"

using Kelo::KString;
using Kelo::KTextBuilder;

namespace Pk {

void addMUIDText(KTextBuilder& line, muid_t muid)
{
    if (muid == BroadcastMUID) {
        line.add("broadcast MUID", 14);
        return;
    }
    if (muid > MUIDMask) {  // not a MUID; printed the long way
        line.add("0x", 2).addHex(muid, 7).add(" (", 2).addInt(static_cast<int32_t>(muid)).add(')');
        return;
    }
    // "0x%07X (%d)" in one piece: seven hex digits and at most nine decimal ones.
    static const char hex[] = "0123456789ABCDEF";
    char text[24] = {'0', 'x'};
    text[2] = hex[(muid >> 24) & 0xF];
    text[3] = hex[(muid >> 20) & 0xF];
    text[4] = hex[(muid >> 16) & 0xF];
    text[5] = hex[(muid >> 12) & 0xF];
    text[6] = hex[(muid >> 8) & 0xF];
    text[7] = hex[(muid >> 4) & 0xF];
    text[8] = hex[muid & 0xF];
    text[9] = ' ';
    text[10] = '(';
    int n = KTextBuilder::writeUnsigned(text + 11, muid);
    text[11 + n] = ')';
    line.add(text, 12 + n);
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

namespace {

const char hexPairs[] =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
    "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
    "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
    "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";

const char* categoriesText(uint8_t categories)
{
    // Indexed by the Protocol (bit 1), Profiles (bit 2) and PE (bit 3) bits.
    static const char* const texts[8] = {"none",         "Protocol",         "Profiles",     "Protocol, Profiles",
                                         "PE",           "Protocol, PE",     "Profiles, PE", "Protocol, Profiles, PE"};
    static_assert(MIDICICategory::ProtocolNegotiation == 0x02 && MIDICICategory::ProfileConfiguration == 0x04 &&
                      MIDICICategory::PropertyExchange == 0x08,
                  "the table above follows the category bits");
    return texts[(categories >> 1) & 7];
}

}  // namespace

void addCategoriesText(KTextBuilder& line, uint8_t categories)
{
    line.add(categoriesText(categories));
}

KString categoriesToText(uint8_t categories)
{
    KTextBuilder line;
    addCategoriesText(line, categories);
    return line.toString();
}

void addDiscoveryDataText(KTextBuilder& line, const DiscoveryData& data)
{
    // Written into one local buffer: every Discovery from a new device logs
    // this. The buffer holds the longest form (eight-digit manufacturer).
    char text[192];
    char* p = text;
    auto put = [&p](const char* piece, size_t length) {
        std::memcpy(p, piece, length);
        p += length;
    };
    auto hex = [&p](uint32_t value, int minDigits) {  // printf "%0*X"
        int digits = value == 0 ? 1 : (35 - __builtin_clz(value)) / 4;
        int width = digits > minDigits ? digits : minDigits;
        int i = width;
        for (; i >= 2; i -= 2, value >>= 8) {
            const char* pair = hexPairs + 2 * (value & 0xFF);
            p[i - 1] = pair[1];
            p[i - 2] = pair[0];
        }
        if (i > 0)
            p[0] = hexPairs[2 * (value & 0xF) + 1];
        p += width;
    };
    put("manufacturer=0x", 15);
    hex(data.manufacturer, 6);
    put(" family=0x", 10);
    hex(data.family, 4);
    put(" model=0x", 9);
    hex(data.model, 4);
    put(" version=0x", 11);
    hex(data.version, 8);
    put(" cats=b", 7);
    for (int i = 7; i >= 0; --i)
        *p++ = (data.categories >> i) & 1 ? '1' : '0';
    put(" (", 2);
    const char* categories = categoriesText(data.categories);
    put(categories, std::strlen(categories));
    put(") receiveSize=", 14);
    p += KTextBuilder::writeUnsigned(p, data.receiveSize);
    line.add(text, static_cast<int>(p - text));
}

KString discoveryDataToText(const DiscoveryData& data)
{
    KTextBuilder line;
    addDiscoveryDataText(line, data);
    return line.toString();
}

}  // namespace Pk
