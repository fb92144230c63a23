// KMemInputStream: an input stream over a block of memory, either borrowed (the
// caller keeps it alive while the stream reads) or copied at construction.
#pragma once

#include "foundation/io/KInputStream.h"

namespace Kelo {

class KMemInputStream : public KInputStream {
public:
    /** With copy the bytes are copied; otherwise data must outlive the stream. */
    KMemInputStream(const void* data, int length, bool copy = false);
    ~KMemInputStream() override;

    int read(void* buffer, int length) override;
    int64_t available() const override { return total - at; }

    /** Back to the first byte. */
    void rewind() { at = 0; }

private:
    const char* bytes = nullptr;
    char* owned = nullptr;
    int total = 0;
    int at = 0;
};

}  // namespace Kelo
