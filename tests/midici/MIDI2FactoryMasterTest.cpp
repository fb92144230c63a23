// The factory takes its commands out of the engine master's command line: run
// through the master's main pass, the "midi2" words are carried out, their
// errors reach the master's output at error level, and only the words of
// nobody are reported as unknown. At the first start they wait until the
// program runs, after the stored settings (and aliases) are applied, and are
// carried out there in order with the master's own words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/TPKMaster.h"
#include "foundation/io/KIniFile.h"
#include "midi/MIDIAliasManager.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"

using namespace Pk;

namespace {

struct RecordingHandler : TPKMaster::ShowMessageHandler {
    std::vector<std::pair<std::string, int>> lines;
    void showMessage(const Kelo::KString& text, int level) override { lines.emplace_back(text.c_str(), level); }
    bool has(const std::string& text, int level) const
    {
        for (const auto& line : lines)
            if (line.first == text && line.second == level)
                return true;
        return false;
    }
};

class MIDI2FactoryMasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        char tmpl[] = "/tmp/kelo-midi2-master-XXXXXX";
        dir = mkdtemp(tmpl);
        // The master first: a factory made after a master was destroyed and
        // before the next one exists would not hear the new master.
        master = getMaster();
        factory = MIDI2Factory::getInstance();
        master->setLogFilePath((dir + "/test.log").c_str(), (dir + "/fallback.log").c_str());
        master->setShowMessageHandler(&handler);
    }
    void TearDown() override
    {
        if (isMasterAlive()) {
            master->setShowMessageHandler(nullptr);
            quietly(destroyMaster);  // deletes the singletons, the factory and the alias manager among them
        }
        if (MIDI2Factory::exists())
            delete MIDI2Factory::getInstance();
        if (MIDIAliasManager::exists())
            delete MIDIAliasManager::getInstance();
        std::system(("rm -rf " + dir).c_str());
        Kelo::setTraceSink(nullptr);
    }
    std::string settingsPath() const { return dir + "/s.pkts"; }
    /** Runs work without the master's console lines. */
    template <typename Fn>
    void quietly(Fn work)
    {
        ::testing::internal::CaptureStdout();
        work();
        if (isMasterAlive())
            master->flushLog();
        ::testing::internal::GetCapturedStdout();
    }
    /** Carries out a command line (at the first start: the stages up to the main pass). */
    void carryOut(const std::string& commandLine)
    {
        quietly([&] {
            master->setCommandLine(commandLine.c_str());
            master->applyParameters();
        });
    }
    void startWith(const std::string& commandLine)
    {
        carryOut("-settings \"" + settingsPath() + "\" " + commandLine);
    }
    void run()
    {
        quietly([&] { master->advanceTo(TPKMaster::ProjectOpen); });
    }

    std::string dir;
    MIDI2Factory* factory = nullptr;
    TPKMaster* master = nullptr;
    RecordingHandler handler;
};

}  // namespace

TEST_F(MIDI2FactoryMasterTest, TheMainPassLeavesTheMidi2WordsToTheFactory)
{
    startWith("-midi2AddProxy \"My Synth\" \"Synth Out\" \"Synth In\" -midi2Remove Ghost -bogus");
    // The first start's words wait until the program runs.
    EXPECT_EQ(factory->findDeviceByName("My Synth"), nullptr);
    run();

    MIDI2Device* device = factory->findDeviceByName("My Synth");
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->getOutput()->getName().c_str(), "Synth In");
    EXPECT_TRUE(handler.has("remove MIDI 2.0 device: the given MIDI 2.0 definition 'Ghost' does not exist.", LogError));
    EXPECT_TRUE(handler.has("Unknown parameter: -bogus", LogError));
    for (const auto& line : handler.lines)
        EXPECT_EQ(line.first.find("Unknown parameter: -midi2"), std::string::npos) << line.first;

    // In the running program (a forwarded command line) they are carried out at once.
    carryOut("-midi2AddProxy Other \"Other Out\" \"Other In\"");
    EXPECT_NE(factory->findDeviceByName("Other"), nullptr);
}

TEST_F(MIDI2FactoryMasterTest, AStoredAliasSurvivesAFirstStartThatAddsAProxyOnIt)
{
    std::ofstream(settingsPath()) << "[Current]\nFirstTime=0\n[MIDI.alias]\nName0=Synth Out\nDevice0=1:USB Synth\n";
    startWith("-midi2AddProxy \"My Synth\" \"Synth Out\" \"Synth In\"");
    run();

    MIDI2Device* device = factory->findDeviceByName("My Synth");
    ASSERT_NE(device, nullptr);
    MIDIAlias* stored = MIDIAliasManager::getInstance()->find("Synth Out", MIDIAlias::Input);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->getTarget().c_str(), "USB Synth");
    EXPECT_EQ(device->getInput(), stored);

    master->setShowMessageHandler(nullptr);
    quietly(destroyMaster);  // saves the settings
    Kelo::KIniFile saved{Kelo::KString(settingsPath().c_str())};
    ASSERT_TRUE(saved.load());
    EXPECT_STREQ(saved.getString("MIDI.alias", "Name0").c_str(), "Synth Out");
    EXPECT_STREQ(saved.getString("MIDI.alias", "Device0").c_str(), "1:USB Synth");
}

TEST_F(MIDI2FactoryMasterTest, TheFirstStartCarriesOutTheWordsInTheOrderGiven)
{
    // "Keyb" names an alias only once the proxy made its input alias "Keyboard":
    // the assignment before the proxy finds nothing, the one after it finds it.
    startWith("-assignInAlias Early Keyb -midi2AddProxy P Keyboard \"Synth Out\" -assignInAlias Late Keyb");
    run();

    ASSERT_NE(factory->findDeviceByName("P"), nullptr);
    EXPECT_TRUE(handler.has("Device does not exist: Keyb", LogError));
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    MIDIAlias* early = aliases->find("Early", MIDIAlias::Input);
    EXPECT_TRUE(early == nullptr || early->getTarget().isEmpty());
    MIDIAlias* late = aliases->find("Late", MIDIAlias::Input);
    ASSERT_NE(late, nullptr);
    EXPECT_STREQ(late->getTarget().c_str(), "Keyboard");
}

TEST_F(MIDI2FactoryMasterTest, WithCloseTheMidi2WordsAreReportedAndNotCarriedOut)
{
    carryOut("-close -settings \"" + settingsPath() + "\" -midi2AddProxy A \"A Out\" \"A In\"");
    EXPECT_TRUE(handler.has("Parameter -midi2AddProxy is not carried out: the program closes at once.", LogError));
    EXPECT_EQ(factory->findDeviceByName("A"), nullptr);
    EXPECT_EQ(MIDIAliasManager::getInstance()->find("A Out", MIDIAlias::Input), nullptr);
}
