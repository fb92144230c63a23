#include "midi/alsa_seq/AlsaSeqAddress.h"

namespace Pk {

namespace {

// Sequencer client and port numbers are bytes in the kernel's address record;
// anything larger cannot name a port.
constexpr long largestNumber = 255;

bool parseNumber(const char* begin, const char* end, int& value)
{
    if (begin == end)
        return false;
    long n = 0;
    // Checking after each digit stops a long digit run before n can overflow: "9999" fails at 999.
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
        if (n > largestNumber)
            return false;
    }
    value = static_cast<int>(n);
    return true;
}

}  // namespace

// Splits at the first colon and hands each side to parseNumber; any failure returns the default
// -1:-1, so one bad side invalidates both numbers.
AlsaSeqAddress AlsaSeqAddress::parse(const Kelo::KString& interfaceId)
{
    const char* text = interfaceId.c_str();
    const int colon = interfaceId.indexOf(':');
    if (colon < 0)
        return {};
    AlsaSeqAddress address;
    if (!parseNumber(text, text + colon, address.client) ||
        !parseNumber(text + colon + 1, text + interfaceId.length(), address.port))
        return {};
    return address;
}

Kelo::KString AlsaSeqAddress::interfaceId() const
{
    return Kelo::KString::formatted("%d:%d", client, port);
}

Kelo::KString AlsaSeqAddress::serial() const
{
    // Zero-padded to four digits each: client 14, port 0 gives "00140000".
    return Kelo::KString::formatted("%04d%04d", client, port);
}

}  // namespace Pk
