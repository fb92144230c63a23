/*
 * Checks KIniFile::save, which the tests show writing a temporary file beside the target and
 * renaming it into place. Each test works in a scratch directory. It checks the file's text, that
 * only the target remains, and for failures the trace lines captured through setTraceSink. The
 * write-failure and kill tests fork children, so a file-size limit or a SIGKILL hits only the
 * child while the parent checks that an old or new file is left whole.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IoScratchDirectory.h"
#include "foundation/io/KFileSystem.h"
#include "foundation/io/KIniFile.h"
#include "foundation/io/KMemOutputStream.h"
#include "foundation/log/KLog.h"

using namespace Kelo;

namespace {

KString k(const std::string& s)
{
    return KString(s.c_str());
}

// Serialises the settings in memory, giving text to compare with what a loaded file writes back.
std::string written(const KIniFile& ini)
{
    KMemOutputStream out;
    EXPECT_TRUE(ini.write(out));
    return std::string(out.getData(), out.getLength());
}

// A settings-like file: one marker key and count keys whose values carry tag.
void fill(KIniFile& ini, const std::string& tag, int count)
{
    ini.setString("Current", "FirstTime", "0");
    // Keys spread over seven sections by i % 7 with four-digit names: i = 8 gives Key0008 in
    // Section1.
    for (int i = 0; i < count; ++i)
        ini.setString(KString::formatted("Section%d", i % 7), KString::formatted("Key%04d", i),
                      KString::formatted("%s value %d with some length to it", tag.c_str(), i));
}

// Captures trace lines for one test.
std::string traced;
// Appends to the global traced, which TraceCapture clears on construction.
void captureTrace(const KString& line)
{
    traced += line.c_str();
}

struct TraceCapture {
    TraceCapture()
    {
        traced.clear();
        setTraceSink(captureTrace);
    }
    // Removing the sink keeps later tests from writing into traced.
    ~TraceCapture() { setTraceSink(nullptr); }
};

}  // namespace

TEST(KIniFileSave, WritesTheTextAndCreatesMissingDirectories)
{
    IoScratchDirectory dir;
    std::string path = dir / "deeper/still/settings.pkts";
    KIniFile ini(k(path));
    ini.setHeader("; header");
    ini.setString("s", "k", "v");
    // save creates the two missing directory levels first.
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ioReadFile(path), "; header\n[s]\nk=v\n\n");
    EXPECT_EQ(ioListDirectory(dir / "deeper/still").size(), 1u);  // no temporary file left

    KIniFile back(k(path));
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.getString("s", "k"), "v");
}

TEST(KIniFileSave, ReplacesTheOldFileAndKeepsItsPermissions)
{
    IoScratchDirectory dir;
    std::string path = dir / "settings.pkts";
    ASSERT_TRUE(ioWriteFile(path, "[old]\nk=1\n"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    KIniFile ini(k(path));
    ini.setString("new", "k", "2");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ioReadFile(path), "[new]\nk=2\n\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The replacement keeps the 0640 mode set on the old file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ioListDirectory(dir.path).size(), 1u);
}

TEST(KIniFileSave, BareFileNameIsSavedInTheWorkingDirectory)
{
    IoScratchDirectory dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    KIniFile ini("bare.ini");
    ini.setString("s", "k", "v");
    bool saved = ini.save();
    bool savedAgain = ini.save();  // now the file exists: its temporary name is derived from it
    // The working directory is restored before any check, so a failing check cannot leave the
    // process inside the scratch directory, which is removed afterwards.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(savedAgain);
    EXPECT_EQ(ioReadFile(dir / "bare.ini"), "[s]\nk=v\n\n");
    EXPECT_EQ(ioListDirectory(dir.path).size(), 1u);
}

TEST(KIniFileSave, TakenTemporaryNamesGetACounter)
{
    IoScratchDirectory dir;
    std::string candidate = dir / "settings_tmpABC123.pkts";
    // A free candidate is returned unchanged. A taken one gets a counter before its extension,
    // skipping any existing entry: with ...1231 a file and ...1232 a directory, ...1233 comes
    // next.
    EXPECT_EQ(KIniFile::uniqueTempName(k(candidate), k(dir / "settings.pkts")), k(candidate));

    ASSERT_TRUE(ioWriteFile(candidate, ""));
    EXPECT_EQ(KIniFile::uniqueTempName(k(candidate), k(dir / "settings.pkts")), k(dir / "settings_tmpABC1231.pkts"));
    ASSERT_TRUE(ioWriteFile(dir / "settings_tmpABC1231.pkts", ""));
    ASSERT_EQ(mkdir((dir / "settings_tmpABC1232.pkts").c_str(), 0700), 0);  // any kind of entry counts
    EXPECT_EQ(KIniFile::uniqueTempName(k(candidate), k(dir / "settings.pkts")), k(dir / "settings_tmpABC1233.pkts"));

    // The file's own path is never used, even when it does not exist yet.
    std::string own = dir / "own.ini";
    EXPECT_EQ(KIniFile::uniqueTempName(k(own), k(own)), k(dir / "own1.ini"));
}

TEST(KIniFileSave, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile)
{
    IoScratchDirectory dir;
    // A non-empty directory in the file's place: the rename cannot replace it.
    std::string path = dir / "settings.pkts";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_TRUE(ioWriteFile(path + "/inside", "still here"));

    TraceCapture capture;
    KIniFile ini(k(path));
    ini.setString("s", "k", "v");
    // save fails, the directory and its file stay untouched, and the temporary file is removed.
    EXPECT_FALSE(ini.save());
    EXPECT_NE(traced.find("ERROR: inifile: could not rename temp file to: " + path), std::string::npos) << traced;
    EXPECT_EQ(ioReadFile(path + "/inside"), "still here");
    EXPECT_EQ(ioListDirectory(dir.path).size(), 1u);
}

TEST(KIniFileSave, FailedWriteKeepsTheOldFile)
{
    IoScratchDirectory dir;
    std::string path = dir / "settings.pkts";
    ASSERT_TRUE(ioWriteFile(path, "[old]\nk=1\n"));

    // The child may write only 4 KB per file, so the temporary file overflows.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the
        // child. 1000 keys of this length exceed the 4096-byte limit.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TraceCapture capture;
        KIniFile ini(k(path));
        fill(ini, "big", 1000);
        bool saved = ini.save();
        bool reported = traced.find("ERROR: inifile: cannot write to temp file: " + dir.path + "/settings_tmp") !=
                        std::string::npos;
        // _exit reports through the exit status, 0 when save failed and the trace was written,
        // skipping atexit handlers and stdio flushing in the child.
        _exit(!saved && reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "save must fail with the write error trace";
    EXPECT_EQ(ioReadFile(path), "[old]\nk=1\n");
    EXPECT_EQ(ioListDirectory(dir.path).size(), 1u);
}

TEST(KIniFileSave, KilledSaveAlwaysLeavesTheOldOrTheNewFile)
{
    IoScratchDirectory dir;
    std::string path = dir / "settings.pkts";
    KIniFile versionA(k(path)), versionB(k(path));
    fill(versionA, "old", 400);
    fill(versionB, "new", 400);
    // Both versions have the same keys with different values. Their texts are kept for comparing
    // after each kill.
    const std::string textA = written(versionA), textB = written(versionB);
    ASSERT_TRUE(versionA.save());

    // Kill moments spread over about two saves.
    auto start = std::chrono::steady_clock::now();
    // Ten saves give the average time of one save, which sets the range of kill delays.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE((i % 2 ? versionA : versionB).save());
    long saveMicros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 10);

    // A fixed seed makes the delays repeat from run to run.
    std::mt19937 random(20240611);
    int leftovers = 0;
    for (int iteration = 0; iteration < 200; ++iteration) {
        int ready[2];
        // The child writes a byte once it runs, so the delay is counted from when saving starts
        // rather than from the fork.
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            if (write(ready[1], "r", 1) != 1)
                _exit(2);
            // Alternates B and A until killed. It exits with 3 on a failed save, which the
            // WIFSIGNALED check below turns into a test failure.
            for (int n = 0;; ++n)
                if (!(n % 2 ? versionA : versionB).save())
                    _exit(3);
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // The delay is drawn from 0 to 2 * saveMicros microseconds.
        usleep(static_cast<useconds_t>(random() % (2 * saveMicros + 1)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself, status " << status;

        KIniFile check(k(path));
        ASSERT_TRUE(check.load()) << "iteration " << iteration << ": the file does not load";
        std::string text = written(check);
        // The loaded file must write exactly one version's text. Anything else is a mix of both.
        ASSERT_TRUE(text == textA || text == textB) << "iteration " << iteration << ": torn file";

        for (const std::string& name : ioListDirectory(dir.path))
            if (name != "settings.pkts") {
                ++leftovers;
                deleteFile(k(dir / name));
            }
    }
    // Kills that hit a save before its rename leave the temporary file behind.
    std::printf("interrupted saves that left a temporary file: %d of 200\n", leftovers);
}

TEST(KIniFileSave, PathsWithControlCharactersRoundTrip)
{
    IoScratchDirectory dir;
    std::string sub = dir / "ctl\x01\t\n dir";
    // The directory and file names hold \x01, a tab, line feeds and DEL. Saving twice also covers
    // a temporary name derived from the existing file.
    std::string path = sub + "/se\nttings\x7f.pkts";
    KIniFile ini(k(path));
    ini.setString("s", "path", k(path));
    ASSERT_TRUE(ini.save());
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(ioListDirectory(sub).size(), 1u);

    KIniFile back(k(path));
    ASSERT_TRUE(back.load());
    // The line feed inside the stored value was turned into a blank; the file
    // structure is intact.
    std::string expected = path;
    for (char& c : expected)
        if (c == '\n')
            c = ' ';
    EXPECT_EQ(back.getString("s", "path"), k(expected));
    EXPECT_EQ(back.keys("s").size(), 1);
}
