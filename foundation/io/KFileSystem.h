// File-system functions of the foundation: existence tests, deleting, copying,
// moving, directory creation, file times and temporary names. Paths are KStrings
// with "/" as the separator. Callable from any thread; nothing here is cached.
#pragma once

#include <ctime>

#include "foundation/core/KString.h"

namespace Kelo {

/** True for an existing entry that is not a directory. */
bool fileExists(const KString& path);
/** True for an existing directory. */
bool directoryExists(const KString& path);
/** True for any existing entry, a dangling symbolic link included. */
bool entryExists(const KString& path);
/** Removes the file; true on success. */
bool deleteFile(const KString& path);
/**
 * Copies from into to in blocks of 8192 bytes; to is created or truncated. True
 * when everything was read and written; copying a file onto itself does nothing.
 */
bool copyFile(const KString& from, const KString& to);
/**
 * Renames from to to, replacing an existing to in one step (the target is never
 * deleted first, so there is no moment without it). Up to 5 attempts, 1 ms apart.
 */
bool moveFile(const KString& from, const KString& to);
/** Creates the directory and missing parents (mode 0777 before the umask); "/" and existing directories succeed. */
bool makeDirectories(const KString& path);
/** Modification time as local broken-down time and the size (-1 when it does not fit 32 bits). */
bool fileTime(const KString& path, struct tm& localTime, int& size);
/** "/tmp". */
KString tempDirectory();
/**
 * A name for a temporary file that does not exist yet: in the given directory,
 * or beside the given file (its base name + "_tmp" + six random characters + its
 * extension); "/tmp/temp??????.tmp" for an empty argument.
 */
KString makeTempName(const KString& pathOrDirectory);
/** Flushes a directory's entries to the storage device (after a rename in it). */
bool syncDirectory(const KString& path);

}  // namespace Kelo
