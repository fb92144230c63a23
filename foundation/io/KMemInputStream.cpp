/*
 * Reads from a memory block through the position at, which advances up to total; a null or empty
 * block, or a failed copy, gives a stream that is at its end at once.
 */
#include "foundation/io/KMemInputStream.h"

#include <cstdlib>
#include <cstring>

namespace Kelo {

KMemInputStream::KMemInputStream(const void* data, int length, bool copy)
{
    if (!data || length <= 0)
        return;
    if (copy) {
        owned = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
        if (!owned)
            return;
        std::memcpy(owned, data, static_cast<size_t>(length));
        bytes = owned;
    } else
        bytes = static_cast<const char*>(data);
    total = length;
}

KMemInputStream::~KMemInputStream()
{
    std::free(owned);
}

int KMemInputStream::read(void* buffer, int length)
{
    if (!buffer || length <= 0 || at >= total)
        return 0;
    // n is the smaller of the bytes left and length.
    int n = total - at < length ? total - at : length;
    std::memcpy(buffer, bytes + at, static_cast<size_t>(n));
    at += n;
    return n;
}

}  // namespace Kelo
