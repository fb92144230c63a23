// Text forms of MIDI-CI values for the log lines.
#include "midici/MIDICIText.h"

#include "midici/DiscoveryData.h"
#include "midici/MIDICIMessage.h"

using Kelo::KString;

namespace Pk {

KString muidToText(muid_t muid)
{
    if (muid == BroadcastMUID)
        return "broadcast MUID";
    return KString::formatted("0x%07X (%u)", muid, muid);
}

KString channelToText(uint8_t deviceID)
{
    if (deviceID == MIDICIHeader::WholePort)
        return "port channel";
    if (deviceID <= 0x0F)
        return KString::formatted("channel %d", deviceID + 1);
    // No valid message carries another device ID; name the byte for the log.
    return KString::formatted("invalid channel 0x%02X", deviceID);
}

KString categoriesToText(uint8_t categories)
{
    KString text;
    if (categories & MIDICICategory::ProtocolNegotiation)
        text += "Protocol, ";
    if (categories & MIDICICategory::ProfileConfiguration)
        text += "Profiles, ";
    if (categories & MIDICICategory::PropertyExchange)
        text += "PE, ";
    if (text.isEmpty())
        return "none";
    return text.left(text.length() - 2);
}

KString discoveryDataToText(const DiscoveryData& data)
{
    char bits[9];
    for (int i = 0; i < 8; ++i)
        bits[i] = (data.categories >> (7 - i)) & 1 ? '1' : '0';
    bits[8] = 0;
    return KString::formatted("manufacturer=0x%06X family=0x%04X model=0x%04X version=0x%08X cats=b%s (%s) receiveSize=%u",
                              data.manufacturer, data.family, data.model, data.version, bits,
                              categoriesToText(data.categories).c_str(), data.receiveSize);
}

}  // namespace Pk
