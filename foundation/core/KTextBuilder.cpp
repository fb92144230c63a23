#include "foundation/core/KTextBuilder.h"

#include <cstdlib>

namespace Kelo {

KTextBuilder::~KTextBuilder()
{
    if (data != inlineBuffer)
        std::free(data);
}

bool KTextBuilder::grow(int n)
{
    if (n < 0 || n > (1 << 30) - used)
        return false;
    int wanted = used + n + 1;
    int grown = capacity * 2 > wanted ? capacity * 2 : wanted;
    char* bigger = static_cast<char*>(data == inlineBuffer ? std::malloc(static_cast<size_t>(grown))
                                                           : std::realloc(data, static_cast<size_t>(grown)));
    if (!bigger)
        return false;
    if (data == inlineBuffer)
        std::memcpy(bigger, inlineBuffer, static_cast<size_t>(used));
    data = bigger;
    capacity = grown;
    return true;
}

// The digit loops below work on locals: stores through char pointers could
// otherwise alias the members and force the compiler to reload them per digit.

KTextBuilder& KTextBuilder::addHex(uint32_t value, int minDigits)
{
    static const char pairs[] =
        "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
        "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
        "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
        "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
    int digits = value == 0 ? 1 : (35 - __builtin_clz(value)) / 4;
    int width = minDigits > digits ? minDigits : digits;
    if (!hasRoom(width))
        return *this;
    char* start = data + used;
    used += width;
    // The padding zeros come out of the value itself (its high nibbles are
    // zero); only widths beyond the eight digits of 32 bits need extra zeros.
    int n = width;
    for (; n > 8; --n)
        *start++ = '0';
    char* p = start + n;
    for (; n >= 2; n -= 2, value >>= 8) {
        const char* pair = pairs + 2 * (value & 0xFF);
        p[-1] = pair[1];
        p[-2] = pair[0];
        p -= 2;
    }
    if (n > 0)
        p[-1] = "0123456789ABCDEF"[value & 0xF];
    return *this;
}

int KTextBuilder::writeUnsigned(char* out, uint32_t value)
{
    static const char pairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
        "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
    static const uint32_t powers[10] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};
    // log10 from the bit length (1233 / 4096 is just above log10(2)), then one correction.
    int bits = 32 - __builtin_clz(value | 1);
    int digits = (bits * 1233) >> 12;
    digits += value >= powers[digits] || value == 0 ? 1 : 0;
    char* p = out + digits;
    while (value >= 100) {
        const char* pair = pairs + 2 * (value % 100);
        value /= 100;
        p[-1] = pair[1];
        p[-2] = pair[0];
        p -= 2;
    }
    if (value >= 10) {
        p[-1] = pairs[2 * value + 1];
        p[-2] = pairs[2 * value];
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    return digits;
}

KTextBuilder& KTextBuilder::addUnsigned(uint32_t value)
{
    if (hasRoom(10))
        used += writeUnsigned(data + used, value);
    return *this;
}

KTextBuilder& KTextBuilder::addInt(int32_t value)
{
    if (value >= 0)
        return addUnsigned(static_cast<uint32_t>(value));
    add('-');
    return addUnsigned(0u - static_cast<uint32_t>(value));
}

}  // namespace Kelo
