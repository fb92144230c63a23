/*
 * Tests how the master loads and saves its settings file: creating it at exit when missing,
 * keeping five rotating backups, falling back to the newest readable backup while keeping the
 * broken file, writing nothing with -close, timing saves against a test clock, switching files
 * while running, and saving on another thread while the store is written. SettingsFileTest points
 * -settings at a file in a subdirectory that does not yet exist, and startMaster brings a master
 * up to its loaded settings. stop destroys the master, which is where the settings file is written
 * at exit. Results are read back through KIniFile, ioReadFile and backupPath.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/IoScratchDirectory.h"
#include "app/TPKMaster.h"
#include "foundation/core/KTestClock.h"
#include "foundation/core/KTime.h"
#include "foundation/io/KFileSystem.h"
#include "foundation/io/KIniFile.h"

using Kelo::KIniFile;
using Kelo::KString;
using Pk::TPKMaster;

namespace {

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads it; the directory must already exist, which is why tests create "sub"
// first.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

struct Recorder : TPKMaster::ShowMessageHandler {
    std::vector<std::string> lines;
    // Only the text is kept; saw matches by prefix so messages with a varying tail, such as a
    // modification time, can still be checked.
    void showMessage(const KString& text, int) override { lines.emplace_back(text.c_str()); }
    bool saw(const std::string& prefix) const
    {
        for (const auto& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
};

class SettingsFileTest : public ::testing::Test {
protected:
    std::string dir, path;
    Recorder recorder;
    TPKMaster* master = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/kelo-settings-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/sub/kelo.pkts";
    }
    void TearDown() override
    {
        stop();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Backup names come from TPKMaster::backupPath so the tests follow the master's own naming.
    std::string backup(int n) const { return TPKMaster::backupPath(path.c_str(), n).c_str(); }

    // Starts a master on the settings file up to its loaded settings.
    void startMaster(const std::string& extra = "")
    {
        master = Pk::getMaster();
        master->setShowMessageHandler(&recorder);
        ::testing::internal::CaptureStdout();
        master->setCommandLine(("-settings \"" + path + "\" " + extra).c_str());
        master->advanceTo(5);
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
    }
    void stop()
    {
        // The null check makes stop safe to call twice, as TearDown does after tests that already
        // stopped.
        if (!master)
            return;
        ::testing::internal::CaptureStdout();
        master->setShowMessageHandler(nullptr);
        Pk::destroyMaster();
        ::testing::internal::GetCapturedStdout();
        master = nullptr;
    }
};

}  // namespace

// While the file is missing the master reports FirstTime 1; the file written at exit stores
// FirstTime 0, has CurrentProject but no project-docs keys, and backup 1 is byte-identical to it.
// The second start then reads that file and reports 0.
TEST_F(SettingsFileTest, AMissingFileAndDirectoryAreCreatedAtExitWithTheMastersKeys)
{
    startMaster();
    EXPECT_TRUE(recorder.saw("load settings: file does not exist. filename:" + path));
    EXPECT_EQ(master->getFirstTime(), 1);
    stop();
    KIniFile ini(path.c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_STREQ(ini.getString("Current", "FirstTime").c_str(), "0");
    EXPECT_TRUE(ini.hasKey("Current", "CurrentProject"));
    EXPECT_FALSE(ini.hasKey("Current", "ConfirmProjectDocs"));
    EXPECT_FALSE(ini.hasKey("Current", "ShowProjectDocs"));
    EXPECT_EQ(ioReadFile(backup(1)), ioReadFile(path));

    startMaster();
    EXPECT_TRUE(recorder.saw("load settings OK: last modified="));
    EXPECT_EQ(master->getFirstTime(), 0);
}

TEST_F(SettingsFileTest, SixSavesKeepExactlyFiveBackupsNewestFirst)
{
    startMaster();
    // With Save set to 0 through 5, backup n ends up holding the save with i = 6 − n: backup 1
    // equals the file (Save=5), backup 2 has Save=4, backup 5 has Save=1, and Save=0 is gone
    // because no sixth backup is made.
    for (int i = 0; i < 6; ++i) {
        Kelo::ApplicationSettings::getInstance()->setInt("Test", "Save", i);
        ASSERT_TRUE(master->saveSettings(true));
    }
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(Kelo::fileExists(backup(n).c_str())) << n;
    EXPECT_FALSE(Kelo::fileExists((dir + "/sub/kelo_Backup6.pkts").c_str()));
    EXPECT_EQ(ioReadFile(backup(1)), ioReadFile(path));
    EXPECT_NE(ioReadFile(backup(2)).find("Save=4"), std::string::npos);
    EXPECT_NE(ioReadFile(backup(5)).find("Save=1"), std::string::npos);
}

TEST_F(SettingsFileTest, BrokenFilesFallBackToTheNewestReadableBackupAndAreKept)
{
    // A file without FirstTime counts as broken just as XML, JSON, binary or empty content does;
    // backup1Good picks whether backup 1 or backup 2 must supply the loaded value.
    struct Case {
        const char* what;
        std::string newest;
        bool backup1Good;
    } cases[] = {
        {"no FirstTime", "[Current]\nOther=1\n", true},
        {"XML", "<?xml version=\"1.0\"?><settings/>", true},
        {"JSON", "{\"Current\": {}}", true},
        {"binary", std::string("\x01\x02\xff\x00garbage", 11), true},
        {"empty", "", true},
        {"backup 1 broken too", "[Current]\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Kelo::makeDirectories((dir + "/sub").c_str());
        writeFile(path, c.newest);
        writeFile(backup(1), c.backup1Good ? "[Current]\nFirstTime=0\n[Test]\nFrom=one\n" : "[Current]\n");
        writeFile(backup(2), "[Current]\nFirstTime=0\n[Test]\nFrom=two\n");
        startMaster();
        EXPECT_TRUE(recorder.saw("load settings ERROR:"));
        EXPECT_TRUE(recorder.saw("overriding settings file with backup."));
        EXPECT_STREQ(Kelo::ApplicationSettings::getInstance()->getString("Test", "From").c_str(),
                     c.backup1Good ? "one" : "two");
        // The broken file must be kept unchanged under the _Broken name, whichever backup replaced
        // it.
        EXPECT_EQ(ioReadFile(dir + "/sub/kelo_Broken.pkts"), c.newest);
        stop();
        recorder.lines.clear();
        // Removing the subdirectory after stop makes each case start without the files the
        // previous one wrote.
        std::string cmd = "rm -rf " + dir + "/sub";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
}

// Backup 1 has no sections and backups 2 to 5 lack FirstTime, so nothing is usable; the master
// still reaches SettingsLoaded with defaults, the save at exit writes those defaults, and backups
// 1 and 5 are left exactly as they were.
TEST_F(SettingsFileTest, NothingReadableStartsWithDefaultsAndKeepsTheBackups)
{
    Kelo::makeDirectories((dir + "/sub").c_str());
    writeFile(path, "[Current]\n");
    writeFile(backup(1), "junk without sections");
    for (int n = 2; n <= 5; ++n)
        writeFile(backup(n), "[Current]\nSomething=" + std::to_string(n) + "\n");
    startMaster();
    EXPECT_TRUE(recorder.saw("--> cannot use backup:"));
    EXPECT_EQ(master->getState(), TPKMaster::SettingsLoaded);
    stop();  // saves the defaults
    EXPECT_NE(ioReadFile(path).find("FirstTime=0"), std::string::npos);
    EXPECT_EQ(ioReadFile(backup(1)), "junk without sections");
    EXPECT_EQ(ioReadFile(backup(5)), "[Current]\nSomething=5\n");
}

TEST_F(SettingsFileTest, CloseParameterWritesNoSettings)
{
    startMaster("-close");
    stop();
    // With -close not even the missing file is created at exit.
    EXPECT_FALSE(Kelo::fileExists(path.c_str()));
}

TEST_F(SettingsFileTest, ChangesSoonAfterLoadingScheduleNoSaveLaterOnesDo)
{
    // The test clock moves time only through advance, so the delays below are exact.
    Kelo::KTestClock clock;
    startMaster();
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    store->setInt("T", "early", 1);
    ASSERT_TRUE(clock.advance(100));  // the store's notification (20 ms) arrives within the quiet 300 ms
    // A change 100 ms after loading falls in the first 300 ms, so no save is scheduled; the later
    // change, made at 400 ms, is scheduled once its 20 ms notification has arrived.
    EXPECT_FALSE(master->isSaveScheduled());
    ASSERT_TRUE(clock.advance(300));
    store->setInt("T", "late", 2);
    ASSERT_TRUE(clock.advance(20));
    EXPECT_TRUE(master->isSaveScheduled());
    ASSERT_TRUE(clock.advance(4900));
    // Only 4920 ms have passed since the save was scheduled, so the file still does not exist.
    EXPECT_FALSE(Kelo::fileExists(path.c_str()));  // due after 5 s, not before
}

TEST_F(SettingsFileTest, AnAliasChangeSavesAfterAboutOneSecond)
{
    Kelo::KTestClock clock;
    startMaster();
    ASSERT_TRUE(clock.advance(350));
    // Made at 350 ms, after the quiet period; the file is missing at +900 ms and present at +1100
    // ms, so the save falls between those two points.
    master->scheduleSaveSoon();
    ASSERT_TRUE(clock.advance(900));
    EXPECT_FALSE(Kelo::fileExists(path.c_str()));
    ASSERT_TRUE(clock.advance(200));
    EXPECT_TRUE(Kelo::fileExists(path.c_str()));
}

TEST_F(SettingsFileTest, SettingsParameterWhileRunningSwitchesTheFile)
{
    startMaster();
    std::string other = dir + "/other.pkts";
    writeFile(other, "[Current]\nFirstTime=0\n[Test]\nFrom=other\n");
    ::testing::internal::CaptureStdout();
    // setCommandLine alone, without applyParameters, carries out -settings on the running master:
    // the path switches and the other file's values are loaded.
    master->setCommandLine(("-settings " + other).c_str());
    master->flushLog();
    ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(master->getSettingsPath().c_str(), other.c_str());
    EXPECT_STREQ(Kelo::ApplicationSettings::getInstance()->getString("Test", "From").c_str(), "other");

    ::testing::internal::CaptureStdout();
    master->setCommandLine("-settings");
    master->flushLog();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(recorder.saw("Parameter -settings requires a filename argument."));
}

TEST_F(SettingsFileTest, AutomaticSaveOnTheTimerThreadRacesNoInterfaceWrite)
{
    Kelo::KTestClock clock;
    startMaster();
    // Moving past the first 300 ms after loading lets the writes below count as changes.
    ASSERT_TRUE(clock.advance(350));
    // Atomic because this thread polls the flag the other thread sets.
    std::atomic<bool> done{false};
    // Runs the save callback 20 times on another thread while this thread keeps writing seven
    // reused keys until it ends; the file must still load afterwards with FirstTime=0.
    std::thread timerLike([&] {
        for (int i = 0; i < 20; ++i)
            master->timerCallback(nullptr);  // what the save timer runs
        done = true;
    });
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    for (int i = 0; !done; ++i)
        store->setString("UI", KString("k") + KString::fromInt(i % 7), KString::fromInt(i));
    timerLike.join();
    KIniFile ini(path.c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_STREQ(ini.getString("Current", "FirstTime").c_str(), "0");
}
