/*
 * Tests TMasterLogFile, which appends lines to a primary log path and falls back to a second path
 * when the primary is unusable. The cases cover creating the file for the owner only, rotating
 * past a size limit into a sibling with 1 before the extension, refusing a symbolic link or a file
 * of another user, and recreating a file deleted while open. The fixture sets both paths and a
 * notice handler that collects announcements; the fallback's directories do not exist beforehand.
 * Each appended text shows up as ": text" plus a newline, which is what the checks look for.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/IoScratchDirectory.h"
#include "app/TMasterLogFile.h"

using Kelo::KString;
using Pk::TMasterLogFile;

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    // lstat so a symbolic link counts as existing even when it is not followed.
    return lstat(path.c_str(), &st) == 0;
}

class LogFileTest : public ::testing::Test {
protected:
    std::string dir, primary, fallback;
    std::vector<std::string> notices;
    TMasterLogFile file;

    void SetUp() override
    {
        char tmpl[] = "/tmp/kelo-logfile-XXXXXX";
        dir = mkdtemp(tmpl);
        primary = dir + "/prog.log";
        fallback = dir + "/home/.Kelo/prog.log";
        file.setPath(primary.c_str(), fallback.c_str());
        file.setNoticeHandler([this](const KString& n) { notices.emplace_back(n.c_str()); });
    }
    void TearDown() override
    {
        file.close();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
};

}  // namespace

TEST_F(LogFileTest, CreatesThePrimaryFileForTheUserOnly)
{
    file.append("first");
    struct stat st {};
    ASSERT_EQ(stat(primary.c_str(), &st), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ioReadFile(primary).find(": first\n"), std::string::npos);
    // Writing to the primary file announces nothing.
    EXPECT_TRUE(notices.empty());
}

TEST_F(LogFileTest, RotatesPastTheLimitAndReplacesTheOlderRotatedFile)
{
    std::string rotated = dir + "/prog1.log";
    { std::ofstream(rotated) << "ancient\n"; }
    file.setRotateSize(262144);
    std::string chunk(1000, 'x');
    struct stat st {};
    // stat fails until the first append creates the file; 1000-byte chunks are added until the
    // size exceeds the 262144-byte limit.
    while (stat(primary.c_str(), &st) != 0 || st.st_size <= 262144)
        file.append(chunk.c_str());
    // This append rotates: the full file replaces the older prog1.log and the fresh primary holds
    // only the new line.
    file.append("after rotation");
    std::string fresh = ioReadFile(primary);
    std::string old = ioReadFile(rotated);
    EXPECT_EQ(fresh.find(chunk), std::string::npos);
    EXPECT_NE(fresh.find(": after rotation\n"), std::string::npos);
    EXPECT_GT(old.size(), 262144u);
    EXPECT_EQ(old.find("ancient"), std::string::npos);
    // The digit 1 goes before the .log extension.
    EXPECT_EQ(TMasterLogFile::rotatedPath("/tmp/kelo-tessarin.log").c_str(), std::string("/tmp/kelo-tessarin1.log"));
}

TEST_F(LogFileTest, ASymbolicLinkIsNeverFollowedAndTheFallbackIsAnnouncedOnce)
{
    std::string victim = dir + "/victim";
    { std::ofstream(victim) << "precious\n"; }
    // The primary path is a link to another file, which must stay untouched.
    ASSERT_EQ(symlink(victim.c_str(), primary.c_str()), 0);
    file.append("one");
    file.append("two");
    EXPECT_EQ(ioReadFile(victim), "precious\n");
    std::string content = ioReadFile(fallback);
    EXPECT_NE(content.find(": one\n"), std::string::npos);
    EXPECT_NE(content.find(": two\n"), std::string::npos);
    // Two appends, one notice: the switch to the fallback is announced once, and currentPath
    // reports the fallback from then on.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("symbolic link"), std::string::npos);
    EXPECT_EQ(file.currentPath().c_str(), fallback);
}

TEST_F(LogFileTest, AFileOfAnotherUserIsNeitherWrittenNorRotated)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create a file owned by another user";
    { std::ofstream(primary) << "theirs\n"; }
    // Root is needed to give the file away; a rotate size of 1 would rotate at once if the file
    // were accepted.
    ASSERT_EQ(chown(primary.c_str(), 65534, 65534), 0);
    file.setRotateSize(1);
    file.append("mine");
    EXPECT_EQ(ioReadFile(primary), "theirs\n");
    // Neither written nor rotated: the line goes to the fallback with one notice.
    EXPECT_FALSE(exists(dir + "/prog1.log"));
    EXPECT_NE(ioReadFile(fallback).find(": mine\n"), std::string::npos);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(LogFileTest, AFileDeletedWhileOpenIsCreatedAgain)
{
    file.append("before");
    // The file is removed while the writer may still hold it open.
    ASSERT_EQ(unlink(primary.c_str()), 0);
    file.append("after");
    std::string content = ioReadFile(primary);
    EXPECT_NE(content.find(": after\n"), std::string::npos);
    // "before" went to the removed file, so the recreated one holds only "after".
    EXPECT_EQ(content.find("before"), std::string::npos);
}
