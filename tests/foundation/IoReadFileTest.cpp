/*
 * Checks readFile, which returns a buffer the caller frees with free, together with the data
 * length, the allocated size and an error text on failure. readWhole wraps every call, copying the
 * data and the bytes between length and allocated size before freeing the buffer. The tests cover
 * a regular file with extra bytes, an empty file, failures, a pipe read in small chunks and a
 * /proc file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "IoScratchDirectory.h"
#include "foundation/io/KReadFile.h"

using namespace Kelo;

namespace {

// One call of readFile with its results, the buffer freed afterwards.
struct ReadResult {
    bool ok = false;
    std::string data;
    std::string extra;
    int length = -1;
    // The -1 defaults show whether readFile wrote the length and allocated size.
    int allocated = -1;
    std::string error;
};

ReadResult readWhole(const std::string& path, int extraBytes = 0, int chunkSize = 0)
{
    ReadResult r;
    KString error;
    char* buffer = readFile(KString(path.c_str()), r.length, r.allocated, error, extraBytes, chunkSize);
    r.ok = buffer != nullptr;
    r.error = error.c_str();
    if (buffer) {
        r.data.assign(buffer, static_cast<size_t>(r.length));
        // The extra part spans allocated minus length bytes: reading 10000 bytes with 3 extra
        // gives allocated 10003 and 3 extra bytes.
        r.extra.assign(buffer + r.length, static_cast<size_t>(r.allocated - r.length));
        std::free(buffer);
    }
    return r;
}

// Sets the size with ftruncate without writing any data. Returns false when open or ftruncate
// fails.
bool makeSparseFile(const std::string& path, long long size)
{
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok;
}

}  // namespace

TEST(IoReadFile, ReadsTheWholeFileFollowedByZeroedExtraBytes)
{
    IoScratchDirectory dir;
    std::string data(10000, 'x');
    // A NUL first byte shows the copy is bounded by length, not by the first zero byte.
    data[0] = '\0';
    data[9999] = 'z';
    ASSERT_TRUE(ioWriteFile(dir / "data", data));

    ReadResult r = readWhole(dir / "data", 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.length, 10000);
    EXPECT_EQ(r.allocated, 10003);
    EXPECT_EQ(r.extra, std::string(3, '\0'));
    EXPECT_EQ(r.error, "");
}

TEST(IoReadFile, EmptyFileGivesFourByteBuffer)
{
    IoScratchDirectory dir;
    ASSERT_TRUE(ioWriteFile(dir / "empty", ""));
    ReadResult r = readWhole(dir / "empty");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.allocated, 4);
}

TEST(IoReadFile, FailuresGiveTheirErrorTextAndNothingAllocated)
{
    IoScratchDirectory dir;
    // 2147483000 is below the largest int, 2147483647, but adding 1000 extra bytes gives
    // 2147484000, which passes it.
    bool sparse = makeSparseFile(dir / "huge", 3000000000LL) && makeSparseFile(dir / "nearly", 2147483000LL);
    struct Case {
        const char* description;
        std::string path;
        int extraBytes;
        std::string error;
    } cases[] = {
        {"missing file", dir / "missing", 0, "error opening file: : " + (dir / "missing")},
        {"directory", dir.path, 0, "error opening file: : " + dir.path},
        {"file above 2 GB", dir / "huge", 0, "file too large (2GB limit): " + (dir / "huge")},
        {"extra bytes cross 2 GB", dir / "nearly", 1000, "file too large (2GB limit): " + (dir / "nearly")},
    };
    for (const Case& c : cases) {
        // Without sparse files the two size cases are skipped, while the others still run.
        if (!sparse && c.error.rfind("file too large", 0) == 0)
            continue;
        ReadResult r = readWhole(c.path, c.extraBytes);
        EXPECT_FALSE(r.ok) << c.description;
        EXPECT_EQ(r.error, c.error) << c.description;
        EXPECT_EQ(r.allocated, 0) << c.description;
    }
}

TEST(IoReadFile, PipesAreReadInPieces)
{
    IoScratchDirectory dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>('a' + i % 26);
    std::thread writer([&] { ioWriteFile(fifo, data); });
    // Chunk size 7 makes the 5000 bytes arrive in many pieces. Only an allocated size of at least
    // length plus 2 is required, with those 2 bytes zeroed.
    ReadResult r = readWhole(fifo, 2, 7);
    writer.join();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data, data);
    EXPECT_GE(r.allocated, r.length + 2);
    EXPECT_EQ(r.extra.substr(0, 2), std::string(2, '\0'));
}

TEST(IoReadFile, ProcFilesThatReportSizeZeroAreStillRead)
{
    // The content is expected even though /proc files report a size of zero.
    ReadResult r = readWhole("/proc/self/status", 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.data.find("Name:"), std::string::npos);
    EXPECT_EQ(r.extra[0], '\0');
}
