/*
 * Grows the builder from its 512-byte inline buffer onto the heap, frees that memory, and writes
 * signed decimals.
 */
#include "foundation/core/KTextBuilder.h"

#include <cstdlib>

namespace Kelo {

KTextBuilder::~KTextBuilder()
{
    if (data != inlineBuffer)
        std::free(data);
}

bool KTextBuilder::grow(int n)
{
    if (n < 0 || n > (1 << 30) - used)
        return false;
    int wanted = used + n + 1;
    // Capacity doubles, or grows further when needed: with capacity 512, used 500 and n 20, wanted
    // is 521 and the new capacity is 1024.
    int grown = capacity * 2 > wanted ? capacity * 2 : wanted;
    // The inline buffer cannot go to realloc, so the first growth mallocs and then copies the used
    // bytes.
    char* bigger = static_cast<char*>(data == inlineBuffer ? std::malloc(static_cast<size_t>(grown))
                                                           : std::realloc(data, static_cast<size_t>(grown)));
    if (!bigger)
        return false;
    if (data == inlineBuffer)
        std::memcpy(bigger, inlineBuffer, static_cast<size_t>(used));
    data = bigger;
    capacity = grown;
    return true;
}

KTextBuilder& KTextBuilder::addInt(int32_t value)
{
    if (value >= 0)
        return addUnsigned(static_cast<uint32_t>(value));
    add('-');
    // 0u minus the value gives the magnitude even for INT32_MIN, which becomes 2147483648.
    return addUnsigned(0u - static_cast<uint32_t>(value));
}

}  // namespace Kelo
