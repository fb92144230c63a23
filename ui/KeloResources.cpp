/*
 * Looks up compiled-in files by exact name with a binary search over the generated table. The
 * table must stay sorted in strcmp order for find to hit.
 */
#include "ui/KeloResources.h"

#include <cstring>

namespace KeloUI {

// Generated from ui/resources (see ui/resources/EmbedResources.cmake).
namespace KeloResourceData {
extern const KeloResources::Entry entries[];
extern const int entryCount;
}  // namespace KeloResourceData

namespace KeloResources {

const unsigned char* find(const char* name, std::size_t& size)
{
    // size is zeroed first, so it reads 0 on every miss, including a null name.
    size = 0;
    if (name == nullptr)
        return nullptr;
    // The generated table is sorted by name.
    int low = 0, high = KeloResourceData::entryCount - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int order = std::strcmp(KeloResourceData::entries[middle].name, name);
        if (order == 0) {
            size = KeloResourceData::entries[middle].size;
            return KeloResourceData::entries[middle].data;
        }
        // An entry that sorts before the name means the match can only lie in the upper half.
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

int count()
{
    return KeloResourceData::entryCount;
}

const Entry& entry(int index)
{
    return KeloResourceData::entries[index];
}

}  // namespace KeloResources

}  // namespace KeloUI
