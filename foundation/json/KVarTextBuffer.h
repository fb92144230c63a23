// KVarTextBuffer: the growable byte buffer in which the JSON parser collects a
// string constant and the writer builds its text. Doubles its capacity when
// full, so building a long text stays linear.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/core/KString.h"

namespace Kelo {

class KVarTextBuffer {
public:
    explicit KVarTextBuffer(int initialCapacity = 64) { grow(initialCapacity); }
    ~KVarTextBuffer() { std::free(data); }
    KVarTextBuffer(const KVarTextBuffer&) = delete;
    KVarTextBuffer& operator=(const KVarTextBuffer&) = delete;

    void append(const char* bytes, int n)
    {
        if (n <= 0)
            return;
        if (n > capacity - length)
            grow(n);
        std::memcpy(data + length, bytes, static_cast<size_t>(n));
        length += n;
    }
    void append(const char* text) { append(text, static_cast<int>(std::strlen(text))); }
    void append(const KString& text) { append(text.c_str(), text.length()); }
    void append(char c)
    {
        if (length == capacity)
            grow(1);
        data[length++] = c;
    }

    int size() const { return length; }
    const char* bytes() const { return data; }
    void clear() { length = 0; }
    KString toString() const { return KString(data, length); }

private:
    char* data = nullptr;
    int length = 0;
    int capacity = 0;

    void grow(int extra)
    {
        long long wanted = static_cast<long long>(length) + extra;
        long long fresh = capacity > 0 ? capacity : 16;
        while (fresh < wanted)
            fresh *= 2;
        // Texts end at the first NUL and are indexed with int: 2 GB is the end.
        if (fresh > 0x7FFFFFF0LL) {
            if (wanted > 0x7FFFFFF0LL)
                throw std::bad_alloc();
            fresh = 0x7FFFFFF0LL;
        }
        char* grown = static_cast<char*>(std::realloc(data, static_cast<size_t>(fresh)));
        if (!grown)
            throw std::bad_alloc();
        data = grown;
        capacity = static_cast<int>(fresh);
    }
};

}  // namespace Kelo
