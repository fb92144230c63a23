// The engine words of the master's command line with the engine linked:
// "setVar" with numbers and other variables and its two error texts, projects
// opened from the command line (also as the last word), added to and closed,
// broken or missing files that leave the open project as it was, and the words
// of the first start that wait until the program runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/PKMasterListener.h"
#include "app/TPKMaster.h"
#include "engine/EngineContext.h"
#include "engine/EngineMasterLink.h"
#include "engine/TTransEngine.h"

using Kelo::KString;
using Pk::TPKMaster;

namespace {

using Lines = std::vector<std::pair<std::string, int>>;

// Keeps every line the master shows as a (text, level) pair in arrival order, so expected lines
// can be compared as a whole list.
struct LineRecorder : TPKMaster::ShowMessageHandler {
    Lines lines;
    void showMessage(const KString& text, int level) override { lines.emplace_back(text.c_str(), level); }
};

// Counts project-closed notices so a close can be checked to fire exactly once.
struct ClosedCounter : Pk::PKMasterListener {
    int closed = 0;
    void projectClosed() override { ++closed; }
};

// Two small projects written by hand in the file format.
const char* const liveProject =
    "[Project]\n"
    "Version=2\n"
    "Author=Ann Example\n"
    "\n"
    "[Preset.0]\n"
    "Name=Live\n"
    "Active=1\n"
    "\n"
    "[Preset.1]\n"
    "Name=Rehearsal\n"
    "Active=0\n";

// Holds one inactive preset, "Extra", which -addproject appends after the two presets of
// liveProject as index 2.
const char* const extraProject =
    "[Project]\n"
    "Version=2\n"
    "\n"
    "[Preset.0]\n"
    "Name=Extra\n"
    "Active=0\n";

class EngineParametersTest : public ::testing::Test {
protected:
    std::string dir;
    LineRecorder recorder;
    TPKMaster* master = nullptr;

    // Each test gets a fresh temporary directory and the master with the recorder installed;
    // TearDown destroys the master, so no engine state carries over between tests.
    void SetUp() override
    {
        // Trace output is dropped for the test's duration; TearDown restores the default sink with
        // nullptr.
        Kelo::setTraceSink([](const KString&) {});
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/kelo-engine-params-XXXXXX";
        dir = mkdtemp(tmpl);
        master = Pk::getMaster();
        master->setShowMessageHandler(&recorder);
    }
    void TearDown() override
    {
        // The recorder is detached before the master goes, so lines logged while destroying the
        // master no longer reach it.
        master->setShowMessageHandler(nullptr);
        ::testing::internal::CaptureStdout();
        Pk::destroyMaster();
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
        Kelo::setTraceSink(nullptr);
    }
    /** Brings the master up to running with its settings file in the test directory. */
    void startRunning()
    {
        // The settings file is kept inside the test directory, which TearDown removes.
        carryOut("-settings \"" + dir + "/s.pkts\"");
        ::testing::internal::CaptureStdout();
        // Engine words given before the program runs are held back and carried out when this state
        // is reached, as the first-start test shows.
        master->advanceTo(TPKMaster::ProjectOpen);
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
    }
    /** The lines (text, level) that carrying out commandLine logs, in order. */
    Lines carryOut(const std::string& commandLine)
    {
        // Cleared first, so the returned list holds only the lines of this command line; flushLog
        // below delivers them before it returns.
        recorder.lines.clear();
        ::testing::internal::CaptureStdout();
        master->setCommandLine(commandLine.c_str());
        master->applyParameters();
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
        return recorder.lines;
    }
    std::string write(const char* name, const char* text)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    static int32_t variable(const char* name)
    {
        return Pk::getMasterEngine()->getContext().getVariable(Pk::parseVariableName(name), nullptr);
    }
    static Pk::TPresetHandler& handler() { return Pk::getMasterEngine()->getHandler(); }
};

TEST_F(EngineParametersTest, SetVarTakesANumberOrAnotherVariableAndNamesWhatIsWrong)
{
    startRunning();
    const std::string variableText = "Parameter -setVar requires a variable argument.";
    const std::string numberText = "Parameter -setVar requires a number argument.";
    // The cases share one master and run in order, so a rejected case is checked against an
    // earlier value: "-setVar gab 1" leaves ga at 40 from the "gc ga" case. 2147483647 is accepted
    // but 2147483648 exceeds 32 bits and is refused with the number text at level 2.
    const struct {
        const char* commandLine;
        const char* name;  // the variable looked at afterwards
        int32_t value;
        Lines expected;
    } cases[] = {
        {"-setVar ga 5", "ga", 5, {}},
        {"/SETVAR GB -12", "gb", -12, {}},
        {"-setVar z9 2147483647", "z9", 2147483647, {}},
        // From another variable: its value at the time, also from one just set.
        {"-setVar ga 40 -setVar gc ga", "gc", 40, {}},
        // Names: only the global variables, with exactly two characters.
        {"-setVar oo 1", "oo", 0, {{variableText, 2}}},
        {"-setVar gab 1", "ga", 40, {{variableText, 2}}},
        {"-setVar 7a 1", "ga", 40, {{variableText, 2}}},
        {"-setVar", "ga", 40, {{variableText, 2}}},
        // Values: a decimal number within 32 bits, or a global variable's name.
        {"-setVar ga 12abc", "ga", 40, {{numberText, 2}}},
        {"-setVar ga 2147483648", "ga", 40, {{numberText, 2}}},
        {"-setVar ga -", "ga", 40, {{numberText, 2}}},
        {"-setVar ga xx", "ga", 40, {{numberText, 2}}},
        {"-setVar ga", "ga", 40, {{numberText, 2}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(carryOut(c.commandLine), c.expected) << c.commandLine;
        EXPECT_EQ(variable(c.name), c.value) << c.commandLine;
    }
}

TEST_F(EngineParametersTest, AProjectOpensFromTheCommandLineTakesMorePresetsAndCloses)
{
    startRunning();
    ClosedCounter counter;
    Pk::PKMasterListener::addMasterListener(&counter);
    const std::string live = write("live.pktp", liveProject);
    const std::string extra = write("extra.pktp", extraProject);

    // Opening logs a single level-0 line naming the path, and the project's first preset keeps its
    // saved active state.
    Lines expected = {{"Opening project from command line: " + live, 0}};
    EXPECT_EQ(carryOut("-project \"" + live + "\""), expected);
    ASSERT_EQ(handler().getPresetCount(), 2);
    EXPECT_STREQ(handler().getPreset(0)->name.c_str(), "Live");
    EXPECT_TRUE(handler().getPreset(0)->isActive());
    EXPECT_STREQ(master->getProjectPath().c_str(), live.c_str());
    EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);

    carryOut("-addproject \"" + extra + "\"");
    ASSERT_EQ(handler().getPresetCount(), 3);
    EXPECT_STREQ(handler().getPreset(2)->name.c_str(), "Extra");

    // Closing logs the same text twice, at levels 0 and 1, and empties the presets, clears the
    // path and returns the master to Running.
    expected = {{"Closing project.", 0}, {"Closing project.", 1}};
    EXPECT_EQ(carryOut("-closeProject"), expected);
    EXPECT_EQ(handler().getPresetCount(), 0);
    EXPECT_TRUE(master->getProjectPath().isEmpty());
    EXPECT_EQ(master->getState(), TPKMaster::Running);
    EXPECT_EQ(counter.closed, 1);

    // A last word naming a project file opens it the same way.
    carryOut("-noop \"" + extra + "\"");
    EXPECT_EQ(handler().getPresetCount(), 1);
    EXPECT_STREQ(master->getProjectPath().c_str(), extra.c_str());
    Pk::PKMasterListener::removeMasterListener(&counter);
}

TEST_F(EngineParametersTest, AMissingOrBrokenFileIsReportedWithItsPathAndTheOpenProjectStays)
{
    startRunning();
    const std::string live = write("live.pktp", liveProject);
    carryOut("-project \"" + live + "\"");
    ASSERT_EQ(handler().getPresetCount(), 2);

    const std::string missing = dir + "/missing.pktp";
    // The broken file has no Version line; both it and the missing path must be refused.
    const std::string broken = write("broken.pktp", "[Project]\nAuthor=no version\n\n[Preset.0]\nName=A\n");
    // All four combinations of file and word must end with the same level-2 report as the last
    // line, while the two presets, the path and the state stay as they were.
    for (const std::string& path : {missing, broken}) {
        for (const char* word : {"-project", "-addproject"}) {
            Lines got = carryOut(std::string(word) + " \"" + path + "\"");
            const std::pair<std::string, int> report = {
                "Loading project from '" + path + "': Error loading project file:\n" + path, 2};
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back(), report) << word << " " << path;
            EXPECT_EQ(handler().getPresetCount(), 2) << word << " " << path;
            EXPECT_STREQ(master->getProjectPath().c_str(), live.c_str());
            EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);
        }
    }
    Lines expected = {{"Parameter -project requires a filename argument.", 2}};
    EXPECT_EQ(carryOut("-project"), expected);
    EXPECT_EQ(handler().getPresetCount(), 2);
}

TEST_F(EngineParametersTest, TheEngineWordsOfTheFirstStartWaitInOrderUntilTheProgramRuns)
{
    const std::string live = write("live.pktp", liveProject);
    // Before the master runs, -project and -setVar are deferred: no presets are loaded, ga is
    // still 0 and the project flag is raised.
    carryOut("-settings \"" + dir + "/s.pkts\" -project \"" + live + "\" -setVar ga 7");
    EXPECT_EQ(handler().getPresetCount(), 0);
    EXPECT_EQ(variable("ga"), 0);
    EXPECT_NE(master->getFlags() & TPKMaster::ProjectFromParameters, 0u);

    ::testing::internal::CaptureStdout();
    master->advanceTo(TPKMaster::ProjectOpen);
    master->flushLog();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(handler().getPresetCount(), 2);
    // Set after the project started (which clears the variables), as written.
    EXPECT_EQ(variable("ga"), 7);
    EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);
}

TEST_F(EngineParametersTest, WithCloseTheEngineWordsAreReportedAndNothingIsLoaded)
{
    const std::string live = write("live.pktp", liveProject);
    Lines got;
    // Only error lines are kept; the last word is a project file and is reported as the -project
    // word that cannot run because -close ends the program at once.
    for (const auto& line : carryOut("-close -settings \"" + dir + "/s.pkts\" \"" + live + "\""))
        if (line.second == Pk::LogError)
            got.push_back(line);
    Lines expected = {{"Parameter -project is not carried out: the program closes at once.", 2}};
    EXPECT_EQ(got, expected);
    // Nothing is kept for later either, so no project is loaded afterwards.
    EXPECT_TRUE(master->getDeferredParameters().isEmpty());
    EXPECT_EQ(handler().getPresetCount(), 0);
}

}  // namespace
