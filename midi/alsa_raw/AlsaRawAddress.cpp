#include "midi/alsa_raw/AlsaRawAddress.h"

namespace Pk {

namespace {

// ALSA has at most 32 cards; devices and subdevices are small numbers too.
// The bound only keeps a malformed name from overflowing.
constexpr long largestNumber = 9999;

const char* parseNumber(const char* p, char terminator, int& value)
{
    long n = 0;
    const char* begin = p;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > largestNumber)
            return nullptr;
        ++p;
    }
    if (p == begin || *p != terminator)
        return nullptr;
    value = static_cast<int>(n);
    return terminator ? p + 1 : p;
}

}  // namespace

AlsaRawAddress AlsaRawAddress::parse(const Kelo::KString& interfaceId)
{
    if (!interfaceId.startsWith("hw:"))
        return {};
    AlsaRawAddress a;
    const char* p = interfaceId.c_str() + 3;
    if (!(p = parseNumber(p, ',', a.card)) || !(p = parseNumber(p, ',', a.device)) ||
        !parseNumber(p, '\0', a.subdevice))
        return {};
    return a;
}

Kelo::KString AlsaRawAddress::interfaceId() const
{
    return Kelo::KString::formatted("hw:%d,%d,%d", card, device, subdevice);
}

}  // namespace Pk
