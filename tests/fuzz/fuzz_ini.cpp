// Fuzz target for the INI reader: any bytes are parsed as an INI file from
// memory. When they load, the content is written out, read again and written a
// second time; both texts must be identical, and the typed reads must cope with
// whatever values were found.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/io/KIniFile.h"
#include "foundation/io/KMemInputStream.h"
#include "foundation/io/KMemOutputStream.h"

using namespace Kelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // The low bits of the first byte pick the load flags; the bytes are parsed whole.
    int flags = size > 0 ? (data[0] & 3) : 0;

    KIniFile ini;
    ini.setString("Preset", "Key", "value");
    KMemInputStream in(data, static_cast<int>(size));
    if (!ini.load(in, flags)) {
        if (!ini.looksLikeXml() && !ini.looksLikeJson())
            __builtin_trap();  // from memory only a detected format can fail
        return 0;
    }

    KMemOutputStream first;
    if (!ini.write(first))
        __builtin_trap();

    KIniFile again;
    KMemInputStream back(first.getData(), first.getLength());
    if (!again.load(back))
        __builtin_trap();
    KMemOutputStream second;
    if (!again.write(second))
        __builtin_trap();
    if (first.getLength() != second.getLength() ||
        std::memcmp(first.getData(), second.getData(), static_cast<size_t>(first.getLength())) != 0)
        __builtin_trap();

    KStringList sections = again.sectionNames();
    for (int s = 0; s < sections.size(); ++s) {
        KStringList keys = again.keys(sections[s]);
        for (int k = 0; k < keys.size(); ++k) {
            if (!again.hasKey(sections[s], keys[k]))
                __builtin_trap();
            (void)again.getInt(sections[s], keys[k], 0);
            (void)again.getBool(sections[s], keys[k], false);
        }
    }
    return 0;
}
