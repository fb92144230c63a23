// XmlByteBuffer: the growable byte buffer the XML reader and writer assemble
// their texts in. KString finds its length by scanning for the terminator, so
// appending to one piece by piece would cost time proportional to the square of
// the text; this buffer keeps its length and is turned into a KString once.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/core/KString.h"

namespace Kelo {

class XmlByteBuffer {
public:
    XmlByteBuffer() = default;
    XmlByteBuffer(const XmlByteBuffer&) = delete;
    XmlByteBuffer& operator=(const XmlByteBuffer&) = delete;
    ~XmlByteBuffer() { std::free(bytes); }

    int size() const { return used; }
    bool isEmpty() const { return used == 0; }
    const char* data() const { return bytes; }
    void clear() { used = 0; }

    void append(const char* text, int length)
    {
        if (length <= 0)
            return;
        reserve(length);
        std::memcpy(bytes + used, text, static_cast<size_t>(length));
        used += length;
    }
    void append(const char* text) { append(text, static_cast<int>(std::strlen(text))); }
    void append(const KString& text) { append(text.c_str(), text.length()); }
    void append(char c)
    {
        reserve(1);
        bytes[used++] = c;
    }
    void appendRepeated(char c, int count)
    {
        if (count <= 0)
            return;
        reserve(count);
        std::memset(bytes + used, c, static_cast<size_t>(count));
        used += count;
    }

    KString toString() const { return used > 0 ? KString(bytes, used) : KString(); }

private:
    char* bytes = nullptr;
    int used = 0;
    int allocated = 0;

    void reserve(int more)
    {
        if (more <= allocated - used)
            return;
        if (more > (1 << 30) - used)
            throw std::bad_alloc();
        int wanted = used + more;
        int grown = allocated < 64 ? 64 : allocated;
        while (grown < wanted)
            grown = grown < (1 << 29) ? grown * 2 : (1 << 30);
        char* fresh = static_cast<char*>(std::realloc(bytes, static_cast<size_t>(grown)));
        if (!fresh)
            throw std::bad_alloc();
        bytes = fresh;
        allocated = grown;
    }
};

}  // namespace Kelo
