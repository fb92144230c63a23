#include "foundation/io/KMemOutputStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Kelo {

KMemOutputStream::KMemOutputStream(int initialCapacity) : initial(initialCapacity < 16 ? 16 : initialCapacity) {}

KMemOutputStream::~KMemOutputStream()
{
    std::free(buffer);
}

// Grows to hold needed bytes plus the terminator, doubling so that appends stay
// linear. Texts above 2 GB are refused: lengths are int throughout.
bool KMemOutputStream::reserve(int needed)
{
    if (needed < allocated)
        return true;
    int64_t next = allocated > 0 ? allocated : initial;
    while (next <= needed)
        next *= 2;
    if (next > INT_MAX)
        next = INT_MAX;
    if (next <= needed)
        return false;
    char* grown = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(next)));
    if (!grown)
        return false;
    buffer = grown;
    allocated = static_cast<int>(next);
    return true;
}

bool KMemOutputStream::write(const void* data, int count)
{
    if (count <= 0)
        return count == 0;
    if (!data || count > INT_MAX - 1 - length)
        return false;
    if (!reserve(length + count))
        return false;
    std::memcpy(buffer + length, data, static_cast<size_t>(count));
    length += count;
    buffer[length] = 0;
    return true;
}

void KMemOutputStream::reset()
{
    length = 0;
    if (buffer)
        buffer[0] = 0;
}

}  // namespace Kelo
