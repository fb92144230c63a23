/*
 * Looks up embedded resources by exact name. Only "midi_manufacturers.js" is known. A null or
 * unknown name gives false and leaves data and size untouched.
 */
#include "midi/MidiResources.h"

#include <cstring>

namespace Pk {

extern const unsigned char midiManufacturersData[];
extern const int midiManufacturersSize;

bool findMidiResource(const char* name, const char*& data, int& size)
{
    if (name && std::strcmp(name, "midi_manufacturers.js") == 0) {
        data = reinterpret_cast<const char*>(midiManufacturersData);
        size = midiManufacturersSize;
        return true;
    }
    return false;
}

}  // namespace Pk
