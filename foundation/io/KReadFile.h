// readFile: reads a whole file (or a pipe or device) into one heap buffer.
#pragma once

#include "foundation/core/KString.h"

namespace Kelo {

/**
 * Reads the file at path into a buffer from malloc that the caller frees with
 * free(). The buffer holds length bytes of data followed by extraBytes zero bytes
 * (room for a terminator, say); allocated is the buffer's size. Files that can be
 * positioned are read in one call; pipes, devices and files that report a size of
 * 0 (those of /proc) are read in pieces of chunkSize bytes (1024 when 0 or less).
 * Files above 2147483646 bytes with the extra bytes are refused.
 *
 * On failure the result is null, allocated is 0 and error holds one of:
 * "error opening file: : <path>", "file too large (2GB limit): <path>",
 * "error reading file into buffer : <path>",
 * "out of memory (trying to allocate <n> bytes)."
 */
char* readFile(const KString& path, int& length, int& allocated, KString& error, int extraBytes = 0,
               int chunkSize = 0);

}  // namespace Kelo
