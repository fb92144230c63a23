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
    KTextBuilder& addHex(uint32_t value, int minDigits);
    /** Decimal (printf "%u" and "%d"). */
    KTextBuilder& addUnsigned(uint32_t value);
    KTextBuilder& addInt(int32_t value);

    /** The digits of value (printf "%u") written to out; returns their count (at most 10). */
    static int writeUnsigned(char* out, uint32_t value);

    int length() const { return used; }
    /** The text so far, terminated; valid until the next add. */
    const char* c_str()
    {
        data[used] = 0;  // there is always room for the terminator
        return data;
    }
    KString toString() const { return KString::fromBytes(data, used); }

private:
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
