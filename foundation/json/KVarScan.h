// Fast scans over the runs of plain text in JSON strings, sixteen bytes at a
// time where SSE2 is available (every x86-64), byte by byte elsewhere. The
// parser and writer copy such a run in one piece and handle the byte that
// ends it on their own.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kelo {

/**
 * First byte from p on that the writer cannot copy as it stands: below 0x20,
 * 0x7F and above, '"' or '\\'; end when there is none.
 */
inline const unsigned char* scanPlainForWriting(const unsigned char* p, const unsigned char* end)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: the bytes from 0x80 on are negative, so below 0x20 too.
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p >= 32 && *p <= 126 && *p != '"' && *p != '\\')
        ++p;
    return p;
}

/**
 * First byte from p on that is the closing quote, a backslash or 0x80 and
 * above (which the parser checks for well-formed UTF-8); end when there is none.
 */
inline const unsigned char* scanPlainForReading(const unsigned char* p, const unsigned char* end, char closingQuote)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8(closingQuote), backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), v);
        int mask = _mm_movemask_epi8(stop);  // the top bit: a match, or a byte from 0x80 on
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p != static_cast<unsigned char>(closingQuote) && *p != '\\' && *p < 0x80)
        ++p;
    return p;
}

}  // namespace Kelo
