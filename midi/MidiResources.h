// The device layer's embedded resources, looked up by exact name. The user
// interface's resource table can serve these too by asking here.
#pragma once

namespace Pk {

/** True and the bytes (NUL-terminated, size without the NUL) when name is embedded here. */
bool findMidiResource(const char* name, const char*& data, int& size);

}  // namespace Pk
