/*
 * Checks the file-system helpers in a fresh scratch directory per test: existence tests, directory
 * creation, copying, moving and deleting, temporary names and file times. Inputs are written with
 * ioWriteFile, and results are read back with ioReadFile or the helpers themselves. Paths are
 * built as std::string with the directory's operator/ and passed through k.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "IoScratchDirectory.h"
#include "foundation/io/KFileSystem.h"

using namespace Kelo;

namespace {

// Converts through c_str, so a path holding a NUL byte would be cut there.
KString k(const std::string& s)
{
    return KString(s.c_str());
}

}  // namespace

TEST(IoFileSystem, ExistenceTestsTellFilesFromDirectories)
{
    IoScratchDirectory dir;
    ASSERT_TRUE(ioWriteFile(dir / "file", "x"));
    struct Case {
        std::string path;
        bool file, directory;
    } cases[] = {
        {dir / "file", true, false},
        {dir.path, false, true},
        {dir / "missing", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileExists(k(c.path)), c.file) << c.path;
        EXPECT_EQ(directoryExists(k(c.path)), c.directory) << c.path;
    }
}

TEST(IoFileSystem, MakeDirectoriesCreatesMissingParents)
{
    IoScratchDirectory dir;
    // Creates all three levels in one call. Calling again on the existing tree, with doubled or
    // trailing slashes, or on the root still succeeds.
    EXPECT_TRUE(makeDirectories(k(dir / "a/b/c")));
    EXPECT_TRUE(directoryExists(k(dir / "a/b/c")));
    EXPECT_TRUE(makeDirectories(k(dir / "a/b/c")));  // existing
    EXPECT_TRUE(makeDirectories(k(dir / "x//y/")));
    EXPECT_TRUE(directoryExists(k(dir / "x/y")));
    EXPECT_TRUE(makeDirectories("/"));

    ASSERT_TRUE(ioWriteFile(dir / "blocker", ""));
    // Fails when a part of the path is a regular file, and on an empty path.
    EXPECT_FALSE(makeDirectories(k(dir / "blocker/sub")));
    EXPECT_FALSE(makeDirectories(""));
}

TEST(IoFileSystem, CopyFileCopiesEveryByteAndFailsWithoutSource)
{
    IoScratchDirectory dir;
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>(i * 7);  // more than two blocks, NUL bytes included
    ASSERT_TRUE(ioWriteFile(dir / "from", data));
    // The target holds different, shorter content, so the comparison shows it is fully replaced.
    ASSERT_TRUE(ioWriteFile(dir / "to", "old content"));

    EXPECT_TRUE(copyFile(k(dir / "from"), k(dir / "to")));
    EXPECT_EQ(ioReadFile(dir / "to"), data);

    // A missing source fails without creating the target.
    EXPECT_FALSE(copyFile(k(dir / "missing"), k(dir / "new")));
    EXPECT_FALSE(fileExists(k(dir / "new")));

    // Copying a file onto itself must not truncate it.
    EXPECT_TRUE(copyFile(k(dir / "from"), k(dir.path + "/./from")));
    EXPECT_EQ(ioReadFile(dir / "from"), data);
}

TEST(IoFileSystem, MoveFileReplacesTheTargetAndKeepsItWhenTheSourceIsMissing)
{
    IoScratchDirectory dir;
    ASSERT_TRUE(ioWriteFile(dir / "new", "new"));
    ASSERT_TRUE(ioWriteFile(dir / "target", "old"));

    EXPECT_TRUE(moveFile(k(dir / "new"), k(dir / "target")));
    EXPECT_EQ(ioReadFile(dir / "target"), "new");
    EXPECT_FALSE(fileExists(k(dir / "new")));

    // The source is gone now, so a second move fails and leaves the target as it was. deleteFile
    // likewise succeeds only once.
    EXPECT_FALSE(moveFile(k(dir / "new"), k(dir / "target")));
    EXPECT_EQ(ioReadFile(dir / "target"), "new");

    EXPECT_TRUE(deleteFile(k(dir / "target")));
    EXPECT_FALSE(deleteFile(k(dir / "target")));
}

TEST(IoFileSystem, TempNamesFollowTheirArgument)
{
    IoScratchDirectory dir;
    ASSERT_TRUE(ioWriteFile(dir / "settings.pkts", ""));
    struct Case {
        const char* description;
        std::string argument, prefix, suffix;
    } cases[] = {
        {"empty argument", "", "/tmp/temp", ".tmp"},
        {"existing directory", dir.path, dir / "temp", ".tmp"},
        {"existing directory with slash", dir.path + "/", dir / "temp", ".tmp"},
        {"existing file", dir / "settings.pkts", dir / "settings_tmp", ".pkts"},
        {"file not yet there", dir / "later.ini", dir / "later_tmp", ".ini"},
        {"no extension", dir / "plain", dir / "plain_tmp", ".tmp"},
        {"no directory", "name.ini", "/tmp/name_tmp", ".ini"},
        {"dot only in a directory name", dir / "v1.2/file", dir / "v1.2/file_tmp", ".tmp"},
        {"name that is all extension", dir / ".hidden", dir / "temp", ".hidden"},
    };
    for (const Case& c : cases) {
        // Each name is prefix, six upper-case letters or digits, then suffix: the existing
        // dir/settings.pkts gives dir/settings_tmp, six characters, .pkts. A directory argument
        // gives temp inside it, and an empty or bare argument uses /tmp. A dot in a directory name
        // is no extension, and .hidden gives the stem temp with suffix .hidden.
        std::string name = makeTempName(k(c.argument)).c_str();
        // Checked with ASSERT so the substr calls below stay in range.
        ASSERT_EQ(name.size(), c.prefix.size() + 6 + c.suffix.size()) << c.description << ": " << name;
        EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix) << c.description;
        EXPECT_EQ(name.substr(name.size() - c.suffix.size()), c.suffix) << c.description;
        for (size_t i = c.prefix.size(); i < c.prefix.size() + 6; ++i)
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(name[i])) || std::isdigit(static_cast<unsigned char>(name[i])))
                << c.description << ": " << name;
        EXPECT_FALSE(fileExists(k(name))) << c.description;
    }
    EXPECT_EQ(tempDirectory(), "/tmp");
}

TEST(IoFileSystem, FileTimeGivesLocalModificationTimeAndSize)
{
    IoScratchDirectory dir;
    std::string path = dir / "timed";
    ASSERT_TRUE(ioWriteFile(path, "12345"));
    // utime sets both access and modification time. The expected fields come from localtime_r of
    // the same value, so the check holds in any time zone.
    time_t when = 1700000000;
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);

    struct tm local = {};
    int size = 0;
    ASSERT_TRUE(fileTime(k(path), local, size));
    struct tm expected = {};
    localtime_r(&when, &expected);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(local.tm_year, expected.tm_year);
    EXPECT_EQ(local.tm_mon, expected.tm_mon);
    EXPECT_EQ(local.tm_mday, expected.tm_mday);
    EXPECT_EQ(local.tm_hour, expected.tm_hour);
    EXPECT_EQ(local.tm_min, expected.tm_min);
    EXPECT_EQ(local.tm_sec, expected.tm_sec);

    EXPECT_FALSE(fileTime(k(dir / "missing"), local, size));
}

TEST(IoFileSystem, FileTimeReportsSizesBeyond32BitsAsMinusOne)
{
    IoScratchDirectory dir;
    std::string path = dir / "sparse";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 5000000000 bytes is more than an int can hold, so fileTime is expected to give -1 as the
    // size.
    int truncated = ftruncate(fd, 5000000000LL);  // sparse: takes no disk space
    close(fd);
    if (truncated != 0)
        GTEST_SKIP() << "file system refuses sparse files";
    struct tm local = {};
    int size = 0;
    ASSERT_TRUE(fileTime(k(path), local, size));
    EXPECT_EQ(size, -1);
}
