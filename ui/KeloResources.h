// KeloResources: the table of files compiled into the program (images and data
// files), looked up by exact file name. The table itself is generated at build
// time from the files in ui/resources. Any thread.
#pragma once

#include <cstddef>

namespace KeloUI::KeloResources {

struct Entry {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

/** The data of the named file, or null (and size 0) for a name that is not in the table. */
const unsigned char* find(const char* name, std::size_t& size);
/** Number of entries and entry i (0 … count − 1), in name order. */
int count();
const Entry& entry(int index);

}  // namespace KeloUI::KeloResources
