/*
 * Turns System Exclusive manufacturer IDs into names, using one process-wide table that is created
 * on first use and guarded by its mutex. The setters change the source and drop the loaded names.
 * The next manufacturerName or manufacturerCount then parses the source under the lock, reading
 * one key and one quoted name per line: a line "MM3[b1][b2]" gives the key (b1 << 8) | b2, and a
 * line with a single number b0 gives b0 << 16. Lookups pack three 7-bit bytes the same way and can
 * fall back to the hex form that formatManufacturerId produces.
 */
#include "midi/MidiManufacturers.h"

#include <mutex>

#include "foundation/core/KList.h"
#include "foundation/core/KMap.h"
#include "foundation/log/KLog.h"
#include "midi/MidiResources.h"

using Kelo::KString;
using Kelo::KStringList;

namespace Pk {

namespace {

// Every field is read and written only under the mutex. When loaded is false, the next lookup
// parses the source again.
struct ManufacturerTable {
    std::mutex mutex;
    Kelo::KMap<uint32_t, KString> names;
    KString source = "midi_manufacturers.js";  // the embedded table until a caller names another
    bool fromResource = true;
    bool loaded = false;
};

ManufacturerTable& table()
{
    static auto* t = new ManufacturerTable;  // lives until program end
    return *t;
}

// Reads a decimal number, or a hexadecimal one after "0x"; false when none is there.
bool readNumber(const char*& p, int& value)
{
    const char* s = p;
    long v = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        const char* start = s;
        while (true) {
            char c = *s;
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0)
                break;
            // Digits past the cap are consumed but not added, so a long run cannot overflow: a hex
            // value stays below 0x100000 and a decimal value below 655360. Callers reject anything
            // from 128 up.
            if (v < 0x10000)
                v = v * 16 + d;
            ++s;
        }
        // "0x" with no digits after it fails and leaves p unchanged.
        if (s == start)
            return false;
    } else {
        const char* start = s;
        while (*s >= '0' && *s <= '9') {
            if (v < 0x10000)
                v = v * 10 + (*s - '0');
            ++s;
        }
        if (s == start)
            return false;
    }
    p = s;
    value = static_cast<int>(v);
    return true;
}

// The text between the first quote at or after from and the last quote of the line.
KString quoted(const KString& line, int from, char quote)
{
    int first = line.indexOf(quote, from);
    // Because the last quote of the line is used, the name may contain the quote character itself.
    // With fewer than two quotes, or two adjacent ones, the result is empty.
    int last = line.lastIndexOf(quote);
    if (first < 0 || last <= first + 1)
        return KString();
    return line.mid(first + 1, last - first - 1);
}

void parseLine(const KString& line, Kelo::KMap<uint32_t, KString>& names)
{
    const char* start = line.c_str();
    const char* p = start;
    // Commas and bytes below '!' are skipped, but bytes from 0x80 up are not, because the
    // comparison is unsigned.
    while (*p && (static_cast<unsigned char>(*p) < '!' || *p == ','))
        ++p;
    uint32_t key;
    if (p[0] == 'M' && p[1] == 'M' && p[2] == '3' && p[3] == '[') {
        p += 4;
        int b1, b2;
        if (!readNumber(p, b1) || b1 >= 128)
            return;
        // Any run of brackets between the two numbers is skipped, so "MM3[0][0x21]" gives b1 0, b2
        // 0x21 and the key 0x0021.
        while (*p == '[' || *p == ']')
            ++p;
        if (!readNumber(p, b2) || b2 >= 128)
            return;
        key = (static_cast<uint32_t>(b1) << 8) | static_cast<uint32_t>(b2);
    } else {
        int b0;
        if (!readNumber(p, b0) || b0 >= 128)
            return;
        key = static_cast<uint32_t>(b0) << 16;
    }
    int after = static_cast<int>(p - start);
    // Single quotes are tried first, and double quotes only when that finds nothing. A line
    // without a name is dropped.
    KString name = quoted(line, after, '\'');
    if (name.isEmpty())
        name = quoted(line, after, '"');
    if (name.isEmpty())
        return;
    names.set(key, name);
}

void loadLocked(ManufacturerTable& t)
{
    // loaded is set before reading, so a source that fails is not tried again until a setter names
    // a source. Meanwhile the table stays empty.
    t.loaded = true;
    t.names.clear();
    KStringList lines;
    if (t.fromResource) {
        const char* data = nullptr;
        int size = 0;
        if (!findMidiResource(t.source.c_str(), data, size)) {
            Kelo::reportError("cannot load MIDI manufacturer resource: %s", t.source.c_str());
            return;
        }
        if (!data || size <= 0) {
            Kelo::reportError("cannot load MIDI manufacturer names from resource: %s", t.source.c_str());
            return;
        }
        lines.setLines(data, size);
    } else if (!lines.loadFile(t.source.c_str())) {
        Kelo::reportError("cannot load MIDI manufacturer names from file: %s", t.source.c_str());
        return;
    }
    for (const KString& line : lines)
        parseLine(line, t.names);
}

}  // namespace

void setManufacturerResource(const KString& name)
{
    ManufacturerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Naming the resource that is already in use keeps the loaded names, whereas setting a file
    // path always resets them.
    if (t.fromResource && t.source == name)
        return;
    t.source = name;
    t.fromResource = true;
    t.loaded = false;
    t.names.clear();
}

void setManufacturerFile(const KString& path)
{
    ManufacturerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.source = path;
    t.fromResource = false;
    t.loaded = false;
    t.names.clear();
}

KString manufacturerName(uint8_t b0, uint8_t b1, uint8_t b2, bool fallback)
{
    // Each byte is masked to 7 bits before packing, so 0xC1 0 0 looks up the same key as 0x41 0 0.
    uint32_t packed = (static_cast<uint32_t>(b0 & 0x7F) << 16) | (static_cast<uint32_t>(b1 & 0x7F) << 8) |
                      static_cast<uint32_t>(b2 & 0x7F);
    {
        ManufacturerTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.loaded)
            loadLocked(t);
        if (const KString* name = t.names.find(packed))
            return *name;
    }
    if (!fallback)
        return KString();
    return "MfrId:" + formatManufacturerId(packed, false);
}

KString manufacturerName(uint32_t packedId, bool fallback)
{
    return manufacturerName(static_cast<uint8_t>((packedId >> 16) & 0x7F), static_cast<uint8_t>((packedId >> 8) & 0x7F),
                            static_cast<uint8_t>(packedId & 0x7F), fallback);
}

KString formatManufacturerId(uint32_t packedId, bool withPrefix)
{
    unsigned b0 = (packedId >> 16) & 0x7F, b1 = (packedId >> 8) & 0x7F, b2 = packedId & 0x7F;
    // Only a nonzero b0 with both other bytes zero takes the one-byte form; 0 0 0 prints as "00 00
    // 00".
    if (b0 != 0 && b1 == 0 && b2 == 0)
        return KString::formatted(withPrefix ? "0x%02X" : "%02X", b0);
    return KString::formatted(withPrefix ? "0x%02X 0x%02X 0x%02X" : "%02X %02X %02X", b0, b1, b2);
}

int manufacturerCount()
{
    ManufacturerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.loaded)
        loadLocked(t);
    return t.names.size();
}

}  // namespace Pk
