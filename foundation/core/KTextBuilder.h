// A line of text put together piece by piece in a buffer on the stack. Log lines
// on hot paths (every MIDI-CI message writes one) use it instead of printf-style
// formatting: no format to parse, no intermediate strings, and a single
// allocation when the finished line becomes a KString. The common cases are
// inline so that literal pieces cost a few moves.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/core/KString.h"

namespace Kelo {

class KTextBuilder {
public:
    KTextBuilder() = default;
    ~KTextBuilder();
    KTextBuilder(const KTextBuilder&) = delete;
    KTextBuilder& operator=(const KTextBuilder&) = delete;

    KTextBuilder& add(const char* text) { return text ? add(text, static_cast<int>(__builtin_strlen(text))) : *this; }
    KTextBuilder& add(const KString& text) { return add(text.c_str()); }
    KTextBuilder& add(const char* text, int length)
    {
        if (length > 0 && hasRoom(length) && text) {
            std::memcpy(data + used, text, static_cast<size_t>(length));
            used += length;
        }
        return *this;
    }
    KTextBuilder& add(char c)
    {
        if (hasRoom(1))
            data[used++] = c;
        return *this;
    }
    /** Upper-case hexadecimal with at least minDigits digits, zero-padded (printf "%0*X"). */
    KTextBuilder& addHex(uint32_t value, int minDigits)
    {
        if (hasRoom(minDigits > 8 ? minDigits : 8))
            used += writeHex(data + used, value, minDigits);
        return *this;
    }
    /** Decimal (printf "%u" and "%d"). */
    KTextBuilder& addUnsigned(uint32_t value)
    {
        if (hasRoom(10))
            used += writeUnsigned(data + used, value);
        return *this;
    }
    KTextBuilder& addInt(int32_t value);

    // The digit writers, also for callers that fill a buffer of their own. They
    // work on locals: stores through char pointers could otherwise alias the
    // builder's members and make the compiler reload them for every digit.

    /** Upper-case hex digits of value (printf "%0*X") written to out; returns their count (at least minDigits). */
    static int writeHex(char* out, uint32_t value, int minDigits)
    {
        int digits = value == 0 ? 1 : (35 - __builtin_clz(value)) / 4;
        int width = minDigits > digits ? minDigits : digits;
        // The padding zeros come out of the value itself (its high nibbles are
        // zero); only widths beyond the eight digits of 32 bits need extra zeros.
        int n = width;
        for (; n > 8; --n)
            *out++ = '0';
        char* p = out + n;
        for (; n >= 2; n -= 2, value >>= 8) {
            const char* pair = hexPairs + 2 * (value & 0xFF);
            p[-1] = pair[1];
            p[-2] = pair[0];
            p -= 2;
        }
        if (n > 0)
            p[-1] = hexPairs[2 * (value & 0xF) + 1];
        return width;
    }
    /** The digits of value (printf "%u") written to out; returns their count (at most 10). */
    static int writeUnsigned(char* out, uint32_t value)
    {
        static constexpr uint32_t powers[10] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
        // log10 from the bit length (1233 / 4096 is just above log10(2)), then one correction.
        int bits = 32 - __builtin_clz(value | 1);
        int digits = (bits * 1233) >> 12;
        digits += value >= powers[digits] || value == 0 ? 1 : 0;
        char* p = out + digits;
        while (value >= 100) {
            const char* pair = decimalPairs + 2 * (value % 100);
            value /= 100;
            p[-1] = pair[1];
            p[-2] = pair[0];
            p -= 2;
        }
        if (value >= 10) {
            p[-1] = decimalPairs[2 * value + 1];
            p[-2] = decimalPairs[2 * value];
        } else {
            p[-1] = static_cast<char>('0' + value);
        }
        return digits;
    }

    int length() const { return used; }
    /** The text so far, terminated; valid until the next add. */
    const char* c_str()
    {
        data[used] = 0;  // there is always room for the terminator
        return data;
    }
    KString toString() const { return KString::fromBytes(data, used); }
    /** The text so far into target, reusing target's block where it can (KString::assign). */
    void copyTo(KString& target) const { target.assign(data, used); }

private:
    // "000102...FEFF" and "000102...9899": two digits per look-up.
    static constexpr char hexPairs[] =
        "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F"
        "303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
        "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D8E8F"
        "909192939495969798999A9B9C9D9E9FA0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
        "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF"
        "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
    static constexpr char decimalPairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
        "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

    /** Room for n more characters plus the terminator; false when memory ran out. */
    bool hasRoom(int n) { return n < capacity - used || grow(n); }
    bool grow(int n);

    static constexpr int InlineCapacity = 512;
    char inlineBuffer[InlineCapacity];
    char* data = inlineBuffer;
    int used = 0;
    int capacity = InlineCapacity;
};

}  // namespace Kelo
