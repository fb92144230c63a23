/*
 * Forwards a C string to write(), measuring it with strlen when the length is negative.
 */
#include "foundation/io/KOutputStream.h"

#include <cstring>

namespace Kelo {

bool KOutputStream::writeChars(const char* text, int length)
{
    if (!text)
        return length <= 0;
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    return write(text, length);
}

}  // namespace Kelo
