// The engine master's alias and route parameters on the real device layer (a
// fake backend with two inputs and one output): their texts, what they change,
// the save of the MIDI settings right after a change, the save one second after
// other alias changes, and the start's alias words, which wait for the stored
// aliases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeMidiFactory.h"
#include "app/PKMasterListener.h"
#include "app/TPKMaster.h"
#include "foundation/IoScratchDirectory.h"
#include "foundation/core/KTestClock.h"
#include "foundation/io/KFileSystem.h"
#include "foundation/io/KIniFile.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiManager.h"

using Kelo::KString;
using Pk::MIDIAlias;
using Pk::TPKMaster;
using PkTest::FakeMidiFactory;

namespace {

using Lines = std::vector<std::pair<std::string, int>>;

// Keeps every message the master shows, as text and level, in arrival order. errors() returns only
// the lines at Pk::LogError, so a test can compare the whole error output exactly. saw() needs an
// exact match of the whole text.
struct LineRecorder : TPKMaster::ShowMessageHandler {
    Lines lines;
    void showMessage(const KString& text, int level) override { lines.emplace_back(text.c_str(), level); }
    Lines errors() const
    {
        Lines result;
        for (const auto& line : lines)
            if (line.second == Pk::LogError)
                result.push_back(line);
        return result;
    }
    bool saw(const std::string& text) const
    {
        for (const auto& line : lines)
            if (line.first == text)
                return true;
        return false;
    }
};

// Each call adds one report with the names in the order given, so a test checks both how many
// reports came and which names each held.
struct UnresolvedRecorder : Pk::PKMasterListener {
    std::vector<std::vector<std::string>> reports;
    void unresolvedAliases(const Kelo::KStringList& aliases) override
    {
        std::vector<std::string> names;
        for (const KString& name : aliases)
            names.emplace_back(name.c_str());
        reports.push_back(names);
    }
};

// Each test gets its own temporary directory and settings path. start() must run before carryOut,
// alias, target or savedAliases. TearDown only shuts the master down when start() set it.
class MasterMidiParameters : public ::testing::Test {
protected:
    std::string dir, path;
    LineRecorder recorder;
    std::unique_ptr<FakeMidiFactory> fake;
    TPKMaster* master = nullptr;
    // An empty requester whose only use is to put an alias in use.
    struct Requester : Pk::MIDIDeviceRequester {};
    Requester requester;

    void SetUp() override
    {
        // Trace output goes to a sink that drops it; TearDown resets the sink to nullptr.
        Kelo::setTraceSink([](const KString&) {});
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kelo-midi-params-XXXXXX";
        dir = mkdtemp(tmpl);
        // The settings file is not created here; a test can tell that nothing was saved from the
        // file being missing.
        path = dir + "/s.pkts";
    }
    void TearDown() override
    {
        if (master) {
            // The requester is a member of the fixture, so it is withdrawn from the alias manager
            // before the master is destroyed, and only if the manager still exists.
            if (Pk::MIDIAliasManager::exists())
                Pk::MIDIAliasManager::getInstance()->withdrawRequester(&requester);
            master->setShowMessageHandler(nullptr);
            ::testing::internal::CaptureStdout();
            Pk::destroyMaster();
            ::testing::internal::GetCapturedStdout();
            (void)fake.release();  // a factory is a singleton: the master's end deleted it
        }
        Kelo::setTraceSink(nullptr);
        // An ASSERT here still fails the test when the directory cannot be removed.
        ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    }

    /** Starts the program's master up to running, with the ports listed. */
    void start(const std::string& extra = "")
    {
        fake = std::make_unique<FakeMidiFactory>();
        // The boolean marks an input, so Keyboard and Keyboard 2 are inputs and Synth A is the
        // only output.
        fake->setPorts({{"Keyboard", true, "1", "1:0"}, {"Keyboard 2", true, "2", "2:0"}, {"Synth A", false, "3", "3:0"}});
        master = Pk::getMaster();
        master->setShowMessageHandler(&recorder);
        // The factory is added before advanceTo, so its ports are there when the master starts up.
        Pk::MidiManager::getInstance()->addFactory(fake.get(), false);
        ::testing::internal::CaptureStdout();
        // The path is quoted so that a directory name with spaces stays one word. Extra words
        // follow the settings, which lets a test give alias words at startup.
        master->setCommandLine(("-settings \"" + path + "\" " + extra).c_str());
        master->advanceTo(TPKMaster::ProjectOpen);
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
    }
    Lines carryOut(const std::string& commandLine)
    {
        // Clearing first makes both the returned lines and recorder.errors() cover only this
        // command line.
        recorder.lines.clear();
        ::testing::internal::CaptureStdout();
        master->setCommandLine(commandLine.c_str());
        master->applyParameters();
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
        return recorder.lines;
    }
    MIDIAlias* alias(const char* name, int direction)
    {
        // Gives nullptr when no alias of that name and direction exists; the tests compare against
        // nullptr to show that an alias is absent.
        return Pk::MIDIAliasManager::getInstance()->find(name, direction, false);
    }
    std::string target(const char* name, int direction)
    {
        MIDIAlias* a = alias(name, direction);
        // "<no alias>" keeps a missing alias apart from one with an empty target, which the (NONE)
        // case expects as "".
        return a ? a->getTarget().c_str() : "<no alias>";
    }
    /** The saved aliases: name -> "direction:target". */
    std::map<std::string, std::string> savedAliases()
    {
        std::map<std::string, std::string> result;
        Kelo::KIniFile ini(path.c_str());
        if (!ini.load())
            return result;
        // The read stops at the first empty name, so a gap in the numbering hides every later
        // entry.
        for (int i = 0;; ++i) {
            KString name = ini.getString("MIDI.alias", KString("Name") + KString::fromInt(i));
            if (name.isEmpty())
                break;
            result[name.c_str()] = ini.getString("MIDI.alias", KString("Device") + KString::fromInt(i)).c_str();
        }
        return result;
    }
};

TEST_F(MasterMidiParameters, RefusedWordsReportTheirTextAndChangeNothing)
{
    start();
    const struct {
        const char* commandLine;
        const char* error;
    } cases[] = {
        {"-assignInAlias Keys Nowhere", "Device does not exist: Nowhere"},
        // "Keyboard" and "Keyboard 2" both start with "Key": no unique device.
        {"-assignInAlias Keys Key", "Device does not exist: Key"},
        {"-delInAlias Ghost", "Cannot remove MIDI port (alias): 'Ghost' does not exist"},
        {"-delInAlias keyboard", "Cannot remove existing device alias: INPUT 'Keyboard'"},
        {"-addRoute Nobody \"Synth A\"", "Source alias does not exist: Nobody"},
        {"-addRoute Keyboard Nobody", "Destination alias does not exist: Nobody"},
        {"-addRoute \">Keyboard\" \"Synth A\"", "Source alias does not exist: Keyboard"},
        {"-delRoute Keyboard \"Synth A\"", "Route cannot be deleted: does not exist: IN  \"Keyboard\" --> OUT \"Synth A\""},
        {"-delRouteIndex 99", "Route #99 cannot be deleted: does not exist"},
        {"-enableRouteIndex x", "Route #-1 cannot be enabled: does not exist"},
        {"-disableRouteIndex 0", "Route #0 cannot be disabled: does not exist"},
    };
    // Each word is applied alone and must give exactly one error line with that text. A
    // non-numeric index such as x appears as #-1.
    for (const auto& c : cases) {
        carryOut(c.commandLine);
        Lines expected = {{c.error, Pk::LogError}};
        EXPECT_EQ(recorder.errors(), expected) << c.commandLine;
    }
    // The refused assignments of Keys leave no such alias behind.
    EXPECT_EQ(alias("Keys", MIDIAlias::Input), nullptr);
    EXPECT_FALSE(Kelo::fileExists(path.c_str()));  // nothing changed, nothing saved
}

TEST_F(MasterMidiParameters, AliasesFollowNamesAndChainsAndAreSavedAtOnce)
{
    start();
    // Names match without regard to case: "keys" finds the alias Keys, and Player then follows
    // Keys on to its port.
    carryOut("-assignInAlias Keys \"Keyboard 2\" -assignInAlias Player keys -assignOutAlias Main synth");
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(target("Keys", MIDIAlias::Input), "Keyboard 2");
    EXPECT_EQ(target("Player", MIDIAlias::Input), "Keyboard 2");  // through the alias Keys to its port
    EXPECT_EQ(target("Main", MIDIAlias::Output), "Synth A");      // a unique abbreviation of the port
    // The save message comes in the same carryOut as the change, not after a delay.
    EXPECT_TRUE(recorder.saw("Saved MIDI and alias settings to " + path));
    // The number before the colon is the direction: 1 for an input, 2 for an output.
    std::map<std::string, std::string> saved = {
        {"Keys", "1:Keyboard 2"}, {"Player", "1:Keyboard 2"}, {"Main", "2:Synth A"}};
    EXPECT_EQ(savedAliases(), saved);

    // "(none)" leaves an alias without a device (and out of the file); "(none
    // persistent)" keeps the explicit none.
    carryOut("-assignInAlias Keys (NONE) -assignOutAlias Main \"(none persistent)\"");
    // The capitalised "(NONE)" is accepted too, and it leaves the target empty.
    EXPECT_EQ(target("Keys", MIDIAlias::Input), "");
    EXPECT_FALSE(alias("Keys", MIDIAlias::Input)->hasFlag(MIDIAlias::NonePersistent));
    EXPECT_TRUE(alias("Main", MIDIAlias::Output)->hasFlag(MIDIAlias::NonePersistent));
    // Keys drops out of the file, while Main keeps "(none persistent)" as its device text.
    saved = {{"Player", "1:Keyboard 2"}, {"Main", "2:(none persistent)"}};
    EXPECT_EQ(savedAliases(), saved);

    carryOut("-delInAlias Player");
    EXPECT_TRUE(recorder.saw("Removing MIDIAlias IN  \"Player\" --> \"Keyboard 2\""));
    EXPECT_EQ(alias("Player", MIDIAlias::Input), nullptr);
    saved = {{"Main", "2:(none persistent)"}};
    EXPECT_EQ(savedAliases(), saved);

    // An alias that something uses stays.
    Pk::MIDIAliasManager::getInstance()->addRequester(alias("Main", MIDIAlias::Output), &requester);
    carryOut("-delOutAlias Main");
    Lines expected = {{"Cannot remove alias which is currently in use: OUTPUT 'Main'", Pk::LogError}};
    EXPECT_EQ(recorder.errors(), expected);
    EXPECT_NE(alias("Main", MIDIAlias::Output), nullptr);
}

TEST_F(MasterMidiParameters, RoutesAreAddedSwitchedAndRemovedByNameOrNumber)
{
    start();
    carryOut("-addRoute Keyboard \"Synth A\"");
    Pk::MIDIRouter* router = Pk::MIDIRouter::getInstance();
    MIDIAlias* keyboard = alias("Keyboard", MIDIAlias::Input);
    MIDIAlias* synth = alias("Synth A", MIDIAlias::Output);
    // findRoute gives a negative index when no such route exists.
    const int index = router->findRoute(keyboard, synth);
    ASSERT_GE(index, 0);
    Pk::MIDIRoute* route = router->getRoute(index);
    EXPECT_TRUE(route->isActive());
    Kelo::KIniFile ini(path.c_str());
    ASSERT_TRUE(ini.load());
    // The routes are saved under the key Routes of routesSection; this only checks that the
    // output's name appears there.
    EXPECT_NE(std::string(ini.getString(Pk::MIDIRouter::routesSection, "Routes").c_str()).find("Synth A"),
              std::string::npos);

    // Back from the output to the input closes a loop: the route listed first is blocked.
    carryOut("-addRoute \">Synth A\" \"<Keyboard\"");
    // The reverse route has the output alias as its source. Its index is greater, so it comes
    // after the first route.
    const int back = router->findRoute(synth, keyboard);
    ASSERT_GT(back, index);
    // Only the earlier route is blocked, and the one error line names it by its index.
    EXPECT_TRUE(route->isBlocked());
    EXPECT_FALSE(router->getRoute(back)->isBlocked());
    Lines expected = {{KString::formatted("Route #%d is blocked, it would close a loop: IN  \"Keyboard\" --> OUT \"Synth A\"",
                                          index).c_str(),
                       Pk::LogError}};
    EXPECT_EQ(recorder.errors(), expected);
    // Removing the reverse route breaks the loop, so the first route becomes active again.
    carryOut(KString::formatted("-delRouteIndex %d", back).c_str());
    EXPECT_TRUE(route->isActive());

    carryOut(KString::formatted("-disableRouteIndex %d", index).c_str());
    EXPECT_TRUE(route->isDisabled());
    // Lower-case names find the same aliases when enabling a route.
    carryOut("-enableRoute keyboard \"synth a\"");
    EXPECT_TRUE(route->isActive());
    carryOut("-delRoute Keyboard \"Synth A\"");
    EXPECT_FALSE(route->isComplete());
    EXPECT_TRUE(recorder.errors().empty());

    // The word sets up two routes between aliases named Test Alias In and Out, numbered 1 and 2.
    carryOut("-routeTest");
    EXPECT_GE(router->findRoute(alias("Test Alias In 1", MIDIAlias::Input), alias("Test Alias Out 1", MIDIAlias::Output)),
              0);
    EXPECT_GE(router->findRoute(alias("Test Alias In 2", MIDIAlias::Input), alias("Test Alias Out 2", MIDIAlias::Output)),
              0);
}

TEST_F(MasterMidiParameters, AliasWordsOfTheStartKeepTheStoredAliases)
{
    // Before startup the file already holds one alias, Old, and has FirstTime=0.
    ioWriteFile(path, "[Current]\nFirstTime=0\n[MIDI.alias]\nName0=Old\nDevice0=1:Keyboard\n");
    // The alias word given at startup is added to the stored aliases, and the saved file keeps
    // both.
    start("-assignInAlias New \"Keyboard 2\"");
    EXPECT_EQ(target("Old", MIDIAlias::Input), "Keyboard");
    EXPECT_EQ(target("New", MIDIAlias::Input), "Keyboard 2");
    std::map<std::string, std::string> saved = {{"Old", "1:Keyboard"}, {"New", "1:Keyboard 2"}};
    EXPECT_EQ(savedAliases(), saved);
}

TEST_F(MasterMidiParameters, AChangeOfTheKeptAliasesIsSavedOneSecondLater)
{
    // The clock exists before start(), so the waits below are counted from the startup.
    Kelo::KTestClock clock;
    start();
    ASSERT_TRUE(clock.advance(400));  // past the quiet time after loading
    EXPECT_FALSE(master->isSaveScheduled());
    // A new port only brings a device alias, which the file does not keep.
    fake->addPort({"Late", false, "4", "4:0"});
    // A rescan with the new port creates the device alias Late but schedules no save.
    Pk::MidiManager::getInstance()->rescan(true, true);
    ASSERT_NE(alias("Late", MIDIAlias::Output), nullptr);
    EXPECT_FALSE(master->isSaveScheduled());

    ::testing::internal::CaptureStdout();
    // An assignment made directly on the manager schedules a save instead of saving at once.
    Pk::MIDIAliasManager::getInstance()->assign("Direct", "Keyboard", MIDIAlias::Input);
    EXPECT_TRUE(master->isSaveScheduled());
    ASSERT_TRUE(clock.advance(900));
    // 900 ms after the change the file still holds no aliases; after 200 ms more (1100 in total)
    // it holds Direct.
    EXPECT_TRUE(savedAliases().empty());
    ASSERT_TRUE(clock.advance(200));
    master->flushLog();
    ::testing::internal::GetCapturedStdout();
    std::map<std::string, std::string> saved = {{"Direct", "1:Keyboard"}};
    EXPECT_EQ(savedAliases(), saved);
}

TEST_F(MasterMidiParameters, AliasesInUseWithoutADeviceAreReportedAfterAChange)
{
    start();
    UnresolvedRecorder unresolved;
    Pk::PKMasterListener::addMasterListener(&unresolved);
    Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
    // Ghost is in use but has no device, so it is the one alias to report.
    aliases->addRequester(aliases->find("Ghost", MIDIAlias::Output, true), &requester);
    // Quiet is in use too, but its lack of a device is explicit, so it is left out of the report.
    aliases->assign("Quiet", MIDIAlias::nonePersistentText, MIDIAlias::Output);  // explicitly no device
    aliases->addRequester(aliases->find("Quiet", MIDIAlias::Output), &requester);
    // An unrelated alias change triggers the report: exactly one report, naming only Ghost.
    carryOut("-assignInAlias Keys Keyboard");
    std::vector<std::vector<std::string>> expected = {{"Ghost"}};
    EXPECT_EQ(unresolved.reports, expected);
    // The listener is removed before the recorder on the stack goes away.
    Pk::PKMasterListener::removeMasterListener(&unresolved);
}

}  // namespace
