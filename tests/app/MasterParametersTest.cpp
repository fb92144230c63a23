// The main pass of the command-line parameters without the MIDI layer: the
// argument checks, the words that need the translation engine, the accepted
// words, the final report, the help text and the signal hand-over.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/QuitSignals.h"
#include "app/TPKMaster.h"

using Kelo::KString;
using Pk::TPKMaster;

namespace {

// Stores each message with its level in arrival order while installed as the master's show-message
// handler; errors() keeps only the lines whose level equals Pk::LogError, so informational lines
// such as "Installing autostart" drop out of that view.
struct LineRecorder : TPKMaster::ShowMessageHandler {
    std::vector<std::pair<std::string, int>> lines;
    void showMessage(const KString& text, int level) override { lines.emplace_back(text.c_str(), level); }
    std::vector<std::pair<std::string, int>> errors() const
    {
        std::vector<std::pair<std::string, int>> result;
        for (const auto& line : lines)
            if (line.second == Pk::LogError)
                result.push_back(line);
        return result;
    }
};

// Each test gets a master from Pk::getMaster, advanced with a settings file inside a fresh
// temporary directory so that loading and the save at exit never touch another settings file;
// TearDown destroys it so the next test starts from nothing.
class MainPassTest : public ::testing::Test {
protected:
    std::string dir;
    LineRecorder recorder;
    TPKMaster* master = nullptr;

    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a writable
        // char array and not a string literal.
        char tmpl[] = "/tmp/kelo-params-XXXXXX";
        dir = mkdtemp(tmpl);
        master = Pk::getMaster();
        master->setShowMessageHandler(&recorder);
        ::testing::internal::CaptureStdout();
        master->setCommandLine(("-settings \"" + dir + "/s.pkts\"").c_str());
        master->advanceTo(TPKMaster::ProjectOpen);  // runs: the settings are loaded
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // Detached before destruction so lines logged while the master shuts down no longer reach
        // the recorder.
        master->setShowMessageHandler(nullptr);
        ::testing::internal::CaptureStdout();
        Pk::destroyMaster();
        ::testing::internal::GetCapturedStdout();
        // Removes the directory together with the settings file written when the master was
        // destroyed.
        ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    }
    /** The lines (text, level) that carrying out commandLine logs, in order. */
    std::vector<std::pair<std::string, int>> carryOut(const char* commandLine)
    {
        // Cleared so the result holds only the lines of this command line, not those of SetUp or
        // an earlier case.
        recorder.lines.clear();
        ::testing::internal::CaptureStdout();
        master->setCommandLine(commandLine);
        master->applyParameters();
        // Flushed before the lines are read so everything applyParameters logged has reached the
        // recorder.
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
        return recorder.lines;
    }
};

using Lines = std::vector<std::pair<std::string, int>>;

// Each case compares the whole list exactly, order and level included; level 2 is what every
// reported problem is expected to carry. The cases show that names match in any letter case and
// with a leading slash, that a word given twice logs twice, and that -NOOP and -hang log nothing.
TEST_F(MainPassTest, EachWordGivesItsTextAndTheRestIsReportedLast)
{
    const char* const engine = " is not available in this version: it needs the translation engine.";
    const struct {
        const char* commandLine;
        Lines expected;
    } cases[] = {
        {"-assignInAlias", {{"Parameter -assignInAlias requires an alias argument.", 2}}},
        {"-ASSIGNOUTALIAS Keys", {{"Parameter -ASSIGNOUTALIAS requires a device argument.", 2}}},
        {"/delInAlias", {{"Parameter /delInAlias requires an alias argument.", 2}}},
        {"-addRoute Keys", {{"Parameter -addRoute requires an alias argument.", 2}}},
        {"-disableRouteIndex", {{"Parameter -disableRouteIndex requires a number argument.", 2}}},
        {"-install -autostart", {{"Installing autostart", 0}, {"Installing autostart", 0}}},
        {"-uninstall /noautostart -NOOP -hang", {}},
        {"-project my.pktp -setVar Ab 5 -closeProject",
         {{std::string("Parameter -project") + engine, 2},
          {std::string("Parameter -setVar") + engine, 2},
          {std::string("Parameter -closeProject") + engine, 2}}},
        {"-noop song.PKTP", {{"Project file song.PKTP: projects are not available in this version.", 2}}},
        // Only the last word is taken as a project file; the rest of the line
        // is reported after everything else was carried out.
        {"a.pktp -bogus -install stray",
         {{"Installing autostart", 0},
          {"Unknown parameter: a.pktp", 2},
          {"Unknown parameter: -bogus", 2},
          {"Unknown parameter: stray", 2}}},
        // Arguments are taken as they are, even when they look like parameters.
        {"-delRouteIndex -install", {{"Parameter -delRouteIndex: MIDI is not available in this program.", 2}}},
    };
    // The command line is streamed into any failure message so a failing case can be told apart
    // from the others.
    for (const auto& c : cases) {
        Lines got = carryOut(c.commandLine);
        EXPECT_EQ(got, c.expected) << c.commandLine;
    }
}

// Each name must follow a newline and two spaces and be followed by a space, so it has to start
// its own indented line as a whole word; entries such as "-settings FILE" check the argument
// placeholder too.
TEST_F(MainPassTest, HelpListsEveryParameterOnItsOwnLine)
{
    const std::string help = TPKMaster::parameterHelp().c_str();
    for (const char* name :
         {"--help", "--version", "-verbose", "-settings FILE", "-close", "-rescanmidi", "-assignInAlias ALIAS DEVICE",
          "-delOutAlias ALIAS", "-addRoute SOURCE DESTINATION", "-enableRouteIndex N", "-routeTest"})
        EXPECT_NE(help.find(std::string("\n  ") + name + " "), std::string::npos) << name;
    // Words that do nothing yet, or only for diagnostics, are not offered.
    for (const char* hidden : {"-crash", "-hang", "-setVar", "-project"})
        EXPECT_EQ(help.find(std::string("\n  ") + hidden + " "), std::string::npos) << hidden;
}

// Unlike MainPassTest, no master exists before the test body; each test creates one and calls
// applyParameters without advancing it, which is the state at the start of the program. TearDown
// destroys whatever master the test created.
class StartTest : public ::testing::Test {
protected:
    std::string dir;
    LineRecorder recorder;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kelo-params-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        ::testing::internal::CaptureStdout();
        Pk::destroyMaster();
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    }
};

// -settings is handled now and is not kept; "USB Keys" stays one argument internally but appears
// as two words here because join puts spaces between all kept words.
TEST_F(StartTest, AliasAndRouteWordsOfTheStartWaitUntilTheProgramRuns)
{
    TPKMaster* master = Pk::getMaster();
    master->setShowMessageHandler(&recorder);
    ::testing::internal::CaptureStdout();
    master->setCommandLine(
        ("-settings \"" + dir + "/s.pkts\" -assignInAlias Keys \"USB Keys\" -delRouteIndex 2 -delOutAlias").c_str());
    master->applyParameters();
    master->flushLog();
    ::testing::internal::GetCapturedStdout();
    // Kept in order with their arguments; a broken one is reported at once.
    KString deferred = master->getDeferredParameters().join(" ");
    EXPECT_STREQ(deferred.c_str(), "-assignInAlias Keys USB Keys -delRouteIndex 2");
    Lines expected = {{"Parameter -delOutAlias requires an alias argument.", 2}};
    EXPECT_EQ(recorder.errors(), expected);
    master->setShowMessageHandler(nullptr);
}

// -close comes first on the line and still affects -addRoute after it: the waiting word is
// reported instead of being kept.
TEST_F(StartTest, WithCloseTheWaitingWordsAreReportedAndNothingIsKept)
{
    TPKMaster* master = Pk::getMaster();
    master->setShowMessageHandler(&recorder);
    ::testing::internal::CaptureStdout();
    master->setCommandLine(("-close -settings \"" + dir + "/s.pkts\" -addRoute A B").c_str());
    master->applyParameters();
    master->flushLog();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(master->getDeferredParameters().isEmpty());
    Lines expected = {{"Parameter -addRoute is not carried out: the program closes at once.", 2}};
    EXPECT_EQ(recorder.errors(), expected);
    master->setShowMessageHandler(nullptr);
}

// raise returns 0 and the test goes on because the installed handler replaces the default action,
// which would end the process for SIGTERM. take returns the signals in the order they were raised,
// and 0 without blocking when the pipe is empty.
TEST(QuitSignalsTest, ASignalIsHandedOverThroughThePipeInOrder)
{
    ASSERT_TRUE(Kelo::QuitSignals::install({SIGTERM, SIGINT}));
    ASSERT_GE(Kelo::QuitSignals::readFd(), 0);
    EXPECT_EQ(Kelo::QuitSignals::take(), 0);  // nothing waiting: never blocks
    ASSERT_EQ(std::raise(SIGTERM), 0);        // the process lives on
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(Kelo::QuitSignals::take(), SIGTERM);
    EXPECT_EQ(Kelo::QuitSignals::take(), SIGINT);
    EXPECT_EQ(Kelo::QuitSignals::take(), 0);
    EXPECT_STREQ(Kelo::QuitSignals::name(SIGTERM), "SIGTERM");
    Kelo::QuitSignals::uninstall();
    EXPECT_EQ(Kelo::QuitSignals::readFd(), -1);
    // sigaction with a null new action only reads the current disposition, here to confirm that
    // uninstall restored the default handler.
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
