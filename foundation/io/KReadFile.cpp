/*
 * Loads a whole file into one malloc buffer whose data is followed by zeroed extra bytes. readFile
 * opens the path and refuses directories. A regular file with a known positive size gets a buffer
 * of size plus extra bytes, filled by a single fread. Anything else (a pipe, a device, a reported
 * size of 0 or a failed seek) goes to readInPieces, which grows the buffer one chunk at a time
 * until fread comes up short. Every failure goes through fail, and FileCloser closes the FILE on
 * every return after it was opened.
 */
#include "foundation/io/KReadFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Kelo {

namespace {

// The largest buffer accepted, data plus extra bytes together; it stays below INT_MAX, so length
// and allocated always fit in an int.
const int64_t maxBufferSize = 2147483646;

struct FileCloser {
    FILE* file;
    ~FileCloser() { std::fclose(file); }
};

// Common failure exit: frees whatever buffer was built (free accepts null) and leaves length and
// allocated at 0.
char* fail(char* buffer, int& length, int& allocated, KString& error, const KString& text)
{
    std::free(buffer);
    length = 0;
    allocated = 0;
    error = text;
    return nullptr;
}

// Every caller checks the size against maxBufferSize first, so the int cast in the message keeps
// the value.
char* outOfMemory(int& length, int& allocated, KString& error, int64_t size)
{
    return fail(nullptr, length, allocated, error,
                KString::formatted("out of memory (trying to allocate %d bytes).", static_cast<int>(size)));
}

// Reads until the end in pieces of chunk bytes, growing the buffer by one piece
// at a time; used where the size cannot be known in advance.
char* readInPieces(FILE* file, const KString& path, int& length, int& allocated, KString& error, int extraBytes,
                   int chunk)
{
    char* buffer = nullptr;
    int64_t capacity = 0;
    int64_t used = 0;
    for (;;) {
        // The buffer grows by one chunk per step: with chunk 1024, a 1500-byte pipe fills 1024
        // bytes, grows to 2048, reads 476 and stops because fread fell short.
        if (used + chunk > capacity) {
            int64_t grown = capacity + chunk;
            if (grown > maxBufferSize)
                return fail(buffer, length, allocated, error, "file too large (2GB limit): " + path);
            char* next = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(grown)));
            if (!next) {
                std::free(buffer);
                return outOfMemory(length, allocated, error, grown);
            }
            buffer = next;
            capacity = grown;
        }
        size_t wanted = static_cast<size_t>(capacity - used);
        size_t n = std::fread(buffer + used, 1, wanted, file);
        used += static_cast<int64_t>(n);
        // A short read ends the loop; only ferror tells a read error from the end of input.
        if (n < wanted) {
            if (std::ferror(file))
                return fail(buffer, length, allocated, error, "error reading file into buffer : " + path);
            break;
        }
    }
    // Room for the extra bytes. An empty result gets just the extra bytes, and at
    // least 4, like an empty file read in one call.
    int64_t needed = used + extraBytes;
    if (needed < 4)
        needed = 4;
    if (needed > maxBufferSize)
        return fail(buffer, length, allocated, error, "file too large (2GB limit): " + path);
    // When nothing was read, the chunk-sized buffer is also reallocated, so it ends up exactly
    // needed bytes long.
    if (needed > capacity || used == 0) {
        char* next = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(needed)));
        if (!next) {
            std::free(buffer);
            return outOfMemory(length, allocated, error, needed);
        }
        buffer = next;
        capacity = needed;
    }
    // Zeroes all the slack, not only the extra bytes: in the 1500-byte example with extraBytes 1,
    // bytes 1500 to 2047 are zeroed and allocated is 2048.
    std::memset(buffer + used, 0, static_cast<size_t>(capacity - used));
    length = static_cast<int>(used);
    allocated = static_cast<int>(capacity);
    return buffer;
}

}  // namespace

char* readFile(const KString& path, int& length, int& allocated, KString& error, int extraBytes, int chunkSize)
{
    length = 0;
    allocated = 0;
    error.clear();
    if (extraBytes < 0)
        extraBytes = 0;
    // An empty path fails the same way as a path that cannot be opened.
    FILE* file = path.isEmpty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "error opening file: : " + path;
        return nullptr;
    }
    FileCloser closer{file};
    struct stat st;
    // fopen can succeed on a directory, so fstat is what refuses it.
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        error = "error opening file: : " + path;
        return nullptr;
    }

    int64_t size = -1;
    // Only regular files are seeked; a failed seek leaves size at -1, and the file is then read in
    // pieces.
    if (S_ISREG(st.st_mode) && fseeko(file, 0, SEEK_END) == 0)
        size = static_cast<int64_t>(ftello(file));
    if (size > 0) {
        if (size + extraBytes > maxBufferSize)
            return fail(nullptr, length, allocated, error, "file too large (2GB limit): " + path);
        int64_t total = size + extraBytes;
        char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(total)));
        if (!buffer)
            return outOfMemory(length, allocated, error, total);
        if (fseeko(file, 0, SEEK_SET) != 0 ||
            std::fread(buffer, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size))
            return fail(buffer, length, allocated, error, "error reading file into buffer : " + path);
        std::memset(buffer + size, 0, static_cast<size_t>(extraBytes));
        length = static_cast<int>(size);
        allocated = static_cast<int>(total);
        return buffer;
    }
    // A pipe, a device, or a file reporting size 0 (a real empty file, or one of
    // /proc whose size is only known by reading it).
    if (size == 0)
        fseeko(file, 0, SEEK_SET);
    return readInPieces(file, path, length, allocated, error, extraBytes, chunkSize > 0 ? chunkSize : 1024);
}

}  // namespace Kelo
