/*
 * Tests for the master object reached through Pk::getMaster. They cover how log lines are routed
 * by level and by the verbose and debug switches to the console, the log file and a show-message
 * handler, how command-line words set flags, how the start stages notify listeners, and what
 * destroyMaster does. Fixture tests get a fresh master per test, with its log file in a temporary
 * directory and a recording handler installed, and TearDown destroys it so the next test starts
 * from a new one. The master's output is written by a log writer that can lag behind the log
 * calls, so every check first calls flushLog through the helpers below.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/IoScratchDirectory.h"
#include "app/PkException.h"
#include "app/TPKMaster.h"
#include "foundation/core/AutoDelete.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"

using Kelo::KString;
using Pk::TPKMaster;

namespace {

// Console output captured so far, once the log writer has written every line.
std::string flushedStdout()
{
    // With no live master nothing is flushed, so this helper can also end a capture taken around
    // destroyMaster.
    if (Pk::isMasterAlive())
        Pk::getMaster()->flushLog();
    return ::testing::internal::GetCapturedStdout();
}

// Flushes first so the file holds every line logged so far, then returns the whole file, which
// keeps growing across the lines of one test.
std::string flushedLog(const std::string& path)
{
    if (Pk::isMasterAlive())
        Pk::getMaster()->flushLog();
    return ioReadFile(path);
}

// Show-message handler that keeps every text and level it is given, in order, so tests can check
// what reached the interface.
struct RecordingHandler : TPKMaster::ShowMessageHandler {
    std::vector<std::pair<std::string, int>> lines;
    void showMessage(const KString& text, int level) override { lines.emplace_back(text.c_str(), level); }
    // True only when both the text and the level match exactly; the same text at another level
    // does not count.
    bool has(const std::string& text, int level) const
    {
        for (const auto& l : lines)
            if (l.first == text && l.second == level)
                return true;
        return false;
    }
};

// Listener that records the name of each callback as it arrives, so the order of the stages can be
// compared against a list.
struct RecordingListener : Pk::PKMasterListener {
    std::vector<std::string> calls;
    std::string consume;  // a word this listener takes out of the parameters
    void masterInitialised() override { calls.push_back("masterInitialised"); }
    void parametersReceived(Kelo::KStringList&) override { calls.push_back("parametersReceived"); }
    // Removing the word here, before the master checks the remaining parameters, is what keeps it
    // out of the unknown-parameter report.
    void parametersStarting(Kelo::KStringList& p) override
    {
        calls.push_back("parametersStarting");
        if (!consume.empty())
            p.remove(consume.c_str());
    }
    void parametersDone() override { calls.push_back("parametersDone"); }
    void aboutToRun() override { calls.push_back("aboutToRun"); }
    void running() override { calls.push_back("running"); }
    void shuttingDown() override { calls.push_back("shuttingDown"); }
    void shutDown() override { calls.push_back("shutDown"); }
};

// Fixture that gives each test its own temporary directory for the log file and a RecordingHandler
// attached to the master.
class MasterTest : public ::testing::Test {
protected:
    std::string dir;
    RecordingHandler handler;

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/kelo-master-XXXXXX";
        dir = mkdtemp(tmpl);
        master = Pk::getMaster();
        // The second path, in a subdirectory that is never created here, is the fallback location
        // for the log file.
        master->setLogFilePath((dir + "/test.log").c_str(), (dir + "/fallback/test.log").c_str());
        master->setShowMessageHandler(&handler);
    }
    // Detaches the handler first, so the exit line that destroyMaster logs is not recorded into
    // it.
    void TearDown() override
    {
        // Guards against a test that has already destroyed the master itself.
        if (Pk::isMasterAlive())
            master->setShowMessageHandler(nullptr);
        ::testing::internal::CaptureStdout();
        // destroyMaster writes its exit line to the console. The capture started just before keeps
        // that line out of the test output, and flushedStdout ends the capture.
        Pk::destroyMaster();
        flushedStdout();
        std::string cmd = "rm -rf " + dir;
        // Fails the test if the temporary directory cannot be removed.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string logPath() const { return dir + "/test.log"; }

    TPKMaster* master = nullptr;
};

}  // namespace

TEST_F(MasterTest, LevelsReachConsoleFileAndInterfaceAsConfigured)
{
    // Each row gives the level logged, the two switches, and whether the line should reach the
    // console and the file. Level 0 appears nowhere unless debug is on. Level 1 goes to the file
    // only, unless verbose is on. Levels 2 and 3 reach both.
    struct Case {
        int level;
        bool verbose, debug;
        bool console, file;
    } cases[] = {
        {0, false, false, false, false}, {1, false, false, false, true}, {2, false, false, true, true},
        {3, false, false, true, true},   {1, true, false, true, true},   {0, false, true, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        master->setVerbose(c.verbose);
        master->setDebug(c.debug);
        // Numbered texts keep each case's line distinct from the earlier lines still in the log
        // file.
        std::string text = "line " + std::to_string(n++);
        ::testing::internal::CaptureStdout();
        master->log(text.c_str(), c.level);
        std::string out = flushedStdout();
        SCOPED_TRACE(text);
        EXPECT_EQ(out.find(text) != std::string::npos, c.console);
        if (c.console) {  // the millisecond clock leads every console line
            EXPECT_TRUE(std::regex_match(out, std::regex("[0-9]+: " + text + "\n")));
        }
        // The trailing newline makes the match end where the text ends, so one case's text cannot
        // be found inside a longer line.
        EXPECT_EQ(flushedLog(logPath()).find(text + "\n") != std::string::npos, c.file);
        // The handler receives every line at its own level, whatever the switches are.
        EXPECT_TRUE(handler.has(text, c.level));
    }
}

TEST_F(MasterTest, LogFileLinesCarryTheLocalDateAndTime)
{
    // Level 2 reaches the file with no switches set; file lines carry a date and time where
    // console lines carry a millisecond count.
    master->log("dated", 2);
    std::string content = flushedLog(logPath());
    EXPECT_TRUE(std::regex_match(content, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: dated\n")))
        << content;
}

TEST_F(MasterTest, ReportedKindsMapToLevels)
{
    master->start();
    ::testing::internal::CaptureStdout();
    // Format arguments are applied before the text reaches the handler, as "an error 1" and
    // "traced failure" show.
    Kelo::reportError("an error %d", 1);
    Kelo::reportWarning("a warning");
    Kelo::printMessage("a message");
    Kelo::printDebug("a debug line");
    Kelo::trace(2, "traced %s", "failure");
    flushedStdout();
    // Errors, warnings and a trace at level 2 all arrive at level 2, plain messages at 3 and debug
    // lines at 0.
    EXPECT_TRUE(handler.has("an error 1", 2));
    EXPECT_TRUE(handler.has("a warning", 2));
    EXPECT_TRUE(handler.has("a message", 3));
    EXPECT_TRUE(handler.has("a debug line", 0));
    EXPECT_TRUE(handler.has("traced failure", 2));
}

TEST_F(MasterTest, StagesRunInOrderAndNotifyListeners)
{
    RecordingListener listener;
    Pk::PKMasterListener::addMasterListener(&listener);
    ::testing::internal::CaptureStdout();
    // An empty command line, so no switch changes how the stages run.
    master->setCommandLine("");
    // advanceTo(6) brings the master to Running, as the check below expects.
    master->advanceTo(6);
    std::string out = flushedStdout();
    EXPECT_EQ(master->getState(), TPKMaster::Running);
    EXPECT_NE(out.find("Kelo Tessarin start."), std::string::npos);
    EXPECT_TRUE(handler.has("Kelo Tessarin start.", 3));
    // parametersReceived comes before masterInitialised; the rest follow the stages in order.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"parametersReceived", "masterInitialised",
                                                        "parametersStarting", "parametersDone", "aboutToRun",
                                                        "running"}));
    listener.calls.clear();
    master->shutdown();
    master->shutdown();  // a second shutdown does nothing
    // Only one pair of shutdown callbacks is expected, which shows that the second call notified
    // nobody.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"shuttingDown", "shutDown"}));
    EXPECT_EQ(master->getState(), TPKMaster::ShutDown);
}

TEST_F(MasterTest, EarlyParametersSwitchLoggingAndFlags)
{
    ::testing::internal::CaptureStdout();
    // Words are taken with a leading slash or dash and without regard to case, as /VERBOSE shows.
    // Each recognised switch is logged at level 0 and removed, so only "keep" is left in the
    // parameters.
    master->setCommandLine("/VERBOSE -debug -close -noshow -multiinstance keep");
    flushedStdout();
    EXPECT_TRUE(master->isVerbose());
    EXPECT_TRUE(master->isDebug());
    EXPECT_TRUE(master->isCloseRequested());
    EXPECT_TRUE(master->getFlags() & TPKMaster::NoShow);
    EXPECT_TRUE(handler.has("Verbose ON", 0));
    EXPECT_TRUE(handler.has("Debug ON", 0));
    EXPECT_TRUE(handler.has("will close immediately", 0));
    EXPECT_TRUE(handler.has("don't show main window", 0));
    ASSERT_EQ(master->getParameters().size(), 1);
    EXPECT_STREQ(master->getParameters()[0].c_str(), "keep");

    // A new command line clears every flag but MultiInstance.
    ::testing::internal::CaptureStdout();
    // -silent and -nodebug switch off what /VERBOSE and -debug switched on.
    master->setCommandLine("-silent -nodebug");
    flushedStdout();
    EXPECT_FALSE(master->isCloseRequested());
    EXPECT_FALSE(master->getFlags() & TPKMaster::NoShow);
    EXPECT_TRUE(master->getFlags() & TPKMaster::MultiInstance);
    EXPECT_FALSE(master->isVerbose());
    EXPECT_FALSE(master->isDebug());
}

TEST_F(MasterTest, UnknownWordsAreReportedAfterListenersTookTheirOwn)
{
    RecordingListener listener;
    listener.consume = "-mine";
    Pk::PKMasterListener::addMasterListener(&listener);
    ::testing::internal::CaptureStdout();
    // "verbose" without a prefix is not taken as the switch, so it is reported and leaves verbose
    // off. -noop is accepted without a report, and -mine is taken by the listener during
    // applyParameters.
    master->setCommandLine("verbose -mine -noop -bogus");
    master->applyParameters();
    std::string out = flushedStdout();
    // Unknown words are reported at level 2 with the word as it was typed.
    EXPECT_TRUE(handler.has("Unknown parameter: verbose", 2));
    EXPECT_TRUE(handler.has("Unknown parameter: -bogus", 2));
    EXPECT_FALSE(handler.has("Unknown parameter: -mine", 2));
    EXPECT_FALSE(handler.has("Unknown parameter: -noop", 2));
    EXPECT_FALSE(master->isVerbose());
}

TEST_F(MasterTest, CrashParameterEndsTheStartWithAnException)
{
    ::testing::internal::CaptureStdout();
    master->setCommandLine("-crash");
    // applyParameters throws for -crash; the capture is still ended afterwards.
    EXPECT_THROW(master->applyParameters(), Pk::Exception);
    flushedStdout();
}

TEST_F(MasterTest, CloseParameterKeepsTheMasterFromRunning)
{
    ::testing::internal::CaptureStdout();
    master->setCommandLine("-close");
    // With -close the stages stop at SettingsLoaded, even though stage 6 is asked for.
    master->advanceTo(6);
    flushedStdout();
    EXPECT_EQ(master->getState(), TPKMaster::SettingsLoaded);
}

TEST(MasterLifetime, DestructionLogsExitLastAndDeletesSingletonsNewestFirst)
{
    // Static, so the local class's destructor can reach it: a member function of a local class may
    // use the enclosing function's static locals but not its automatic variables.
    static std::vector<int> order;
    // Objects derived from AutoDelete are created with new and never deleted by the test itself;
    // destroyMaster is expected to delete them.
    struct Single : Kelo::AutoDelete {
        int id;
        explicit Single(int i) : id(i) {}
        ~Single() override { order.push_back(id); }
    };
    // Records 0 for the exit line, so its place among the destructor entries in order can be
    // checked.
    struct ExitWatcher : TPKMaster::ShowMessageHandler {
        void showMessage(const KString& text, int) override
        {
            if (text.equals("Kelo Tessarin exit."))
                order.push_back(0);
        }
    } watcher;

    // The static vector keeps its contents between runs of this test, hence the clear.
    order.clear();
    TPKMaster* master = Pk::getMaster();
    new Single(1);
    new Single(2);
    master->setShowMessageHandler(&watcher);
    ::testing::internal::CaptureStdout();
    master->advanceTo(6);
    Pk::destroyMaster();
    std::string out = flushedStdout();
    // Trace of {0, 2, 1}: the exit line comes first, then Single 2 is deleted, then Single 1,
    // newest first.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
    EXPECT_FALSE(Pk::isMasterAlive());
    // The $ anchor requires the exit line to be the last thing written to the console.
    EXPECT_TRUE(std::regex_search(out, std::regex("[0-9]+: Kelo Tessarin exit.\n$")));
}

TEST(MasterHandler, ReplacingTheHandlerWaitsForALineInProgress)
{
    struct SlowHandler : TPKMaster::ShowMessageHandler {
        std::promise<void> inside;
        std::atomic<bool> finished{false};
        void showMessage(const KString&, int) override
        {
            // A promise may be satisfied only once; the test logs a single line while this handler
            // is set.
            inside.set_value();
            Kelo::sleepMs(150);  // the line in progress that the replacement must wait for
            finished = true;
        }
    };
    TPKMaster* master = Pk::getMaster();
    // Allocated on the heap, so the test deletes it exactly when it has shown that no call is
    // running.
    auto* slow = new SlowHandler;
    std::future<void> entered = slow->inside.get_future();
    master->setShowMessageHandler(slow);
    // Logs from another thread so that the main thread can replace the handler while showMessage
    // is still sleeping.
    std::thread logger([&] { master->log("from another thread", 0); });
    // The 20-second limit makes a handler that is never called fail the test instead of hanging
    // it.
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Returns only after the running showMessage call has finished, which the finished flag then
    // confirms.
    master->setShowMessageHandler(nullptr);
    EXPECT_TRUE(slow->finished.load());
    delete slow;  // no call of it is running any more
    logger.join();
    ::testing::internal::CaptureStdout();
    Pk::destroyMaster();
    flushedStdout();
}
