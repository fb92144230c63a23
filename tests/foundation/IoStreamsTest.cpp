/*
 * Checks the stream classes: the memory output stream's text helpers and growth; the file output
 * stream's opening, appending, truncating, path changes and createNew; the file input stream's
 * reads and remaining count; and the memory input stream borrowing or copying its block. File
 * tests work in a scratch directory and read results back with ioReadFile.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "IoScratchDirectory.h"
#include "foundation/io/KFileInputStream.h"
#include "foundation/io/KFileOutputStream.h"
#include "foundation/io/KMemInputStream.h"
#include "foundation/io/KMemOutputStream.h"

using namespace Kelo;

TEST(IoStreams, TextHelpersWriteThroughTheStreamWithItsLineEnd)
{
    KMemOutputStream out(16);
    EXPECT_TRUE(out.writeText("ab"));
    EXPECT_TRUE(out.writeChar('c'));
    EXPECT_TRUE(out.writeChars("defgh", 2));
    EXPECT_TRUE(out.writeChars("xyz", -1));
    EXPECT_TRUE(out.writeLineEnd());
    out.setLineEnd("\n");
    EXPECT_TRUE(out.writeCharLine('!'));
    // The text is ab, c, the first 2 of defgh, all of xyz (since -1 takes the text up to its NUL),
    // the default line end \r\n, then ! with the new line end: 12 bytes in all.
    EXPECT_EQ(std::string(out.getData(), out.getLength()), "abcdexyz\r\n!\n");
    EXPECT_EQ(out.bytesWritten(), 12);
}

TEST(IoStreams, MemoryStreamGrowsAndStaysTerminated)
{
    KMemOutputStream out(16);
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_TRUE(out.write(piece.data(), static_cast<int>(piece.size())));
        expected += piece;
    }
    ASSERT_EQ(out.getLength(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(out.getData()), expected);  // NUL right after the data
    // Capacity stays above size, leaving room for the terminator.
    EXPECT_GT(out.capacity(), out.size());
    EXPECT_EQ(out.toString(), KString(expected.c_str()));

    out.reset();
    EXPECT_EQ(out.getLength(), 0);
    EXPECT_STREQ(out.getData(), "");
    // After reset, a zero-length write succeeds and a negative length is refused.
    EXPECT_TRUE(out.write("", 0));
    EXPECT_FALSE(out.write("x", -1));
}

TEST(IoStreams, FileOutputOpensTruncatesAndAppends)
{
    IoScratchDirectory dir;
    std::string path = dir / "out.bin";

    KFileOutputStream none;
    EXPECT_FALSE(none.open());  // empty path
    EXPECT_TRUE(none.write("x", 0));  // nothing to write touches nothing

    KFileOutputStream out(path.c_str());
    ASSERT_TRUE(out.open());
    EXPECT_TRUE(out.writeText("first"));
    EXPECT_TRUE(out.open(true));  // already open: no reopen, nothing lost
    EXPECT_TRUE(out.writeText("+more"));
    EXPECT_EQ(out.size(), 10);  // buffered bytes count
    EXPECT_EQ(out.position(), 10);
    EXPECT_TRUE(out.close());
    EXPECT_EQ(ioReadFile(path), "first+more");

    // open(true) appends to the closed file, while open() with no argument truncates it to empty.
    ASSERT_TRUE(out.open(true));
    EXPECT_TRUE(out.writeText("!"));
    out.close();
    EXPECT_EQ(ioReadFile(path), "first+more!");

    ASSERT_TRUE(out.open());
    out.close();
    EXPECT_EQ(ioReadFile(path), "");
}

TEST(IoStreams, FileOutputClosesWhenItsPathChanges)
{
    IoScratchDirectory dir;
    KFileOutputStream out(KString((dir / "a").c_str()));
    ASSERT_TRUE(out.open());
    // Setting the same path keeps the stream open. A different path closes it, and writes then
    // fail.
    out.setPath(KString((dir / "a").c_str()));
    EXPECT_TRUE(out.isOpen());
    out.setPath(KString((dir / "b").c_str()));
    EXPECT_FALSE(out.isOpen());
    EXPECT_FALSE(out.write("x", 1));
}

TEST(IoStreams, CreateNewRefusesAnExistingEntryAndLeavesItAlone)
{
    IoScratchDirectory dir;
    std::string existing = dir / "taken";
    ASSERT_TRUE(ioWriteFile(existing, "keep me"));
    std::string link = dir / "link";
    // The link points at a name that does not exist, so following it would create a file there.
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), link.c_str()), 0);

    KFileOutputStream out(existing.c_str());
    EXPECT_FALSE(out.createNew());
    EXPECT_EQ(ioReadFile(existing), "keep me");

    out.setPath(link.c_str());
    EXPECT_FALSE(out.createNew());  // a planted link is not followed
    EXPECT_EQ(ioReadFile(dir / "elsewhere"), "<missing>");

    out.setPath((dir / "fresh").c_str());
    ASSERT_TRUE(out.createNew());
    EXPECT_TRUE(out.writeText("new"));
    EXPECT_TRUE(out.sync());
    EXPECT_TRUE(out.close());
    EXPECT_EQ(ioReadFile(dir / "fresh"), "new");
}

TEST(IoStreams, FileInputReadsInPiecesAndCountsWhatIsLeft)
{
    IoScratchDirectory dir;
    std::string path = dir / "in.bin";
    ASSERT_TRUE(ioWriteFile(path, "0123456789"));

    KFileInputStream in(path.c_str());
    ASSERT_TRUE(in.isOpen());
    // available counts the bytes left. A read past the end returns the rest, then 0, and reaching
    // the end does not set failed.
    EXPECT_EQ(in.available(), 10);
    char buffer[8];
    EXPECT_EQ(in.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(in.available(), 6);
    EXPECT_EQ(in.read(buffer, 8), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(in.read(buffer, 8), 0);
    EXPECT_EQ(in.available(), 0);
    EXPECT_FALSE(in.failed());
}

TEST(IoStreams, FileInputRefusesMissingFilesAndDirectories)
{
    IoScratchDirectory dir;
    KFileInputStream missing(KString((dir / "none").c_str()));
    EXPECT_FALSE(missing.isOpen());
    KFileInputStream directory(KString(dir.path.c_str()));
    EXPECT_FALSE(directory.isOpen());
    char buffer[4];
    // A stream that failed to open reads nothing and reports nothing available.
    EXPECT_EQ(directory.read(buffer, 4), 0);
    EXPECT_EQ(directory.available(), 0);
}

TEST(IoStreams, MemoryInputBorrowsOrCopiesItsBlock)
{
    char data[] = "abcdef";
    KMemInputStream borrowed(data, 6);
    KMemInputStream copied(data, 6, true);
    // Changing the source after construction shows which stream borrows it: the borrowed one reads
    // X, the copied one keeps a.
    data[0] = 'X';

    char buffer[8];
    EXPECT_EQ(borrowed.read(buffer, 8), 6);
    EXPECT_EQ(std::string(buffer, 6), "Xbcdef");
    EXPECT_EQ(copied.available(), 6);
    EXPECT_EQ(copied.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(copied.available(), 2);
    EXPECT_EQ(copied.read(buffer, 4), 2);
    EXPECT_EQ(copied.read(buffer, 4), 0);
    // rewind makes all 6 bytes available again.
    copied.rewind();
    EXPECT_EQ(copied.available(), 6);

    // A null block with length 5 is treated as empty.
    KMemInputStream empty(nullptr, 5);
    EXPECT_EQ(empty.available(), 0);
    EXPECT_EQ(empty.read(buffer, 4), 0);
}
