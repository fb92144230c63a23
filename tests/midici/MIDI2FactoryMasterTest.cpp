// The factory takes its commands out of the engine master's command line: run
// through the master's main pass, the "midi2" words are carried out, their
// errors reach the master's output at error level, and only the words of
// nobody are reported as unknown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/TPKMaster.h"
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

}  // namespace

TEST(MIDI2FactoryMaster, TheMainPassLeavesTheMidi2WordsToTheFactory)
{
    Kelo::setTraceSink([](const Kelo::KString&) {});
    char tmpl[] = "/tmp/kelo-midi2-master-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    MIDI2Factory* factory = MIDI2Factory::getInstance();
    TPKMaster* master = getMaster();
    master->setLogFilePath((dir + "/test.log").c_str(), (dir + "/fallback.log").c_str());
    RecordingHandler handler;
    master->setShowMessageHandler(&handler);

    ::testing::internal::CaptureStdout();  // the master's console lines
    master->setCommandLine("-midi2AddProxy \"My Synth\" \"Synth Out\" \"Synth In\" -midi2Remove Ghost -bogus");
    master->applyParameters();

    MIDI2Device* device = factory->findDeviceByName("My Synth");
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->getOutput()->getName().c_str(), "Synth In");
    EXPECT_TRUE(handler.has("remove MIDI 2.0 device: the given MIDI 2.0 definition 'Ghost' does not exist.", LogError));
    EXPECT_TRUE(handler.has("Unknown parameter: -bogus", LogError));
    for (const auto& line : handler.lines)
        EXPECT_EQ(line.first.find("Unknown parameter: -midi2"), std::string::npos) << line.first;

    master->setShowMessageHandler(nullptr);
    destroyMaster();  // deletes the singletons, the factory and the alias manager among them
    ::testing::internal::GetCapturedStdout();
    if (MIDI2Factory::exists())
        delete MIDI2Factory::getInstance();
    if (MIDIAliasManager::exists())
        delete MIDIAliasManager::getInstance();
    std::system(("rm -rf " + dir).c_str());
    Kelo::setTraceSink(nullptr);
}
