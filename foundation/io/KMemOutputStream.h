// KMemOutputStream: an output stream into a growable heap buffer, used to build
// texts (INI, XML, JSON) in memory. The buffer always ends in a NUL after the
// written bytes, so getData() can be read as C text. Not synchronised.
#pragma once

#include "foundation/io/KOutputStream.h"

namespace Kelo {

class KMemOutputStream : public KOutputStream {
public:
    /** initialCapacity bytes are reserved at the first write (at least 16). */
    explicit KMemOutputStream(int initialCapacity = 1024);
    ~KMemOutputStream() override;

    bool write(const void* data, int length) override;
    int64_t size() const override { return length; }
    int64_t position() const override { return length; }
    int64_t bytesWritten() const override { return length; }
    int64_t capacity() const override { return allocated; }

    /** The bytes written, NUL-terminated; never null. */
    const char* getData() const { return buffer ? buffer : ""; }
    int getLength() const { return length; }
    /** The bytes written as a string (up to the first NUL, if one was written). */
    KString toString() const { return KString(getData(), length); }
    /** Forgets the data; the buffer is kept for reuse. */
    void reset();

private:
    char* buffer = nullptr;
    int length = 0;
    int allocated = 0;
    int initial;

    bool reserve(int needed);
};

}  // namespace Kelo
