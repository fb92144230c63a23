// Text forms of MIDI-CI values for the log lines.
#include "midici/MIDICIText.h"

#include <cstring>

#include "midici/DiscoveryData.h"
#include "midici/MIDICIWire.h"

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
    // The same few MUIDs come back in line after line (the own one, the peer's):
    // the last four texts used on this thread are kept, whatever their MUIDs;
    // the one unused for longest makes room for a new one.
    struct Made {
        muid_t muid;
        uint32_t used;
        int length;
        char text[24];
    };
    static thread_local Made made[4] = {{~0u, 0, 0, {}}, {~0u, 0, 0, {}}, {~0u, 0, 0, {}}, {~0u, 0, 0, {}}};
    static thread_local uint32_t uses = 0;
    Made* found = nullptr;
    Made* leastUsed = &made[0];
    for (Made& place : made) {
        if (place.muid == muid) {
            found = &place;
            break;
        }
        if (place.used < leastUsed->used)
            leastUsed = &place;
    }
    if (!found) {
        found = leastUsed;
        // "0x%07X (%d)" in one piece: seven hex digits and at most nine decimal ones.
        char* text = found->text;
        text[0] = '0';
        text[1] = 'x';
        KTextBuilder::writeHex(text + 2, muid, 7);
        text[9] = ' ';
        text[10] = '(';
        int n = KTextBuilder::writeUnsigned(text + 11, muid);
        text[11 + n] = ')';
        found->length = 12 + n;
        found->muid = muid;
    }
    found->used = ++uses;
    const Made& slot = *found;
    line.add(slot.text, slot.length);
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
    auto hex = [&p](uint32_t value, int minDigits) { p += KTextBuilder::writeHex(p, value, minDigits); };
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
