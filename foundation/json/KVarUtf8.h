// UTF-8 helpers shared by the JSON parser and writer. Both read a byte that is
// not part of a well-formed sequence as the character of the same number (as
// Latin-1 would), so that what the writer escapes and what the parser stores
// agree and a text survives being written and read again unchanged.
#pragma once

#include <cstdint>

namespace Kelo {

/**
 * Length of the UTF-8 sequence at p (1 to 4) with its code point, or 0 when
 * the bytes are not a well-formed sequence. Encoded surrogates are accepted,
 * so that a lone surrogate read from a "\u" escape is written back the same.
 */
inline int decodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t& cp)
{
    unsigned char b = p[0];
    int n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        unsigned char c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF))
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

}  // namespace Kelo
