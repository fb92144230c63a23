// The raw MIDI backend on a machine without sound cards (as the build machines
// are): it is registered with the MIDI manager, lists nothing, starts its
// start-up poll (on a stepped clock), refuses to open ports with the error
// text and leaves no reader thread behind. Skipped where sound
// cards exist; the VM tests cover that side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "AlsaTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/alsa_raw/AlsaMidiFactory.h"
#include "midi/alsa_raw/MidiInputAlsa.h"
#include "midi/alsa_raw/MidiOutputAlsa.h"

using Kelo::KString;
using Kelo::KStringList;
using namespace Pk;

namespace {

bool soundCardPresent()
{
    return ::access("/dev/snd", F_OK) == 0;
}

}  // namespace

TEST(AlsaRawWithoutSound, IsRegisteredAndListsNothing)
{
    if (soundCardPresent())
        GTEST_SKIP() << "this machine has sound cards";
    MidiManager* manager = MidiManager::getInstance();
    ASSERT_EQ(manager->findFactory(MidiDeviceFactory::typeAlsaRaw), AlsaMidiFactory::getInstance())
        << "backend not registered";
    AlsaMidiFactory* factory = AlsaMidiFactory::getInstance();
    EXPECT_STREQ(factory->getTypeName(1).c_str(), "MIDI Input");
    EXPECT_STREQ(factory->getTypeName(0).c_str(), "MIDI Output");
    factory->refreshNow();
    EXPECT_EQ(factory->getDeviceCount(1), 0);
    EXPECT_EQ(factory->getDeviceCount(0), 0);
    delete manager;
    delete MIDIAliasManager::getInstance();
}

TEST(AlsaRawWithoutSound, StartUpPollRunsOnceASecondForThirtySecondsOrUntilACardAppears)
{
    if (soundCardPresent())
        GTEST_SKIP() << "this machine has sound cards";
    Kelo::KTestClock clock;
    AlsaMidiFactory* factory = AlsaMidiFactory::getInstance();
    std::atomic<bool> cardThere{false};
    factory->setCardProbe([&] { return cardThere.load(); });

    factory->resetStartupPolling();
    factory->refreshNow();  // finds no card
    EXPECT_TRUE(factory->isStartupPolling());
    ASSERT_TRUE(clock.advance(29 * AlsaMidiFactory::startupPollIntervalMs));
    EXPECT_TRUE(factory->isStartupPolling()) << "stopped before the 30th tick";
    ASSERT_TRUE(clock.advance(AlsaMidiFactory::startupPollIntervalMs));
    EXPECT_FALSE(factory->isStartupPolling()) << "still polling after 30 s";
    factory->refreshNow();
    EXPECT_FALSE(factory->isStartupPolling()) << "the poll started a second time";

    // A card that appears ends the poll and makes the next query list again.
    factory->resetStartupPolling();
    factory->refreshNow();
    ASSERT_TRUE(clock.advance(3 * AlsaMidiFactory::startupPollIntervalMs));
    EXPECT_TRUE(factory->isStartupPolling());
    (void)factory->takeListChanged();
    cardThere.store(true);
    ASSERT_TRUE(clock.advance(AlsaMidiFactory::startupPollIntervalMs));
    EXPECT_FALSE(factory->isStartupPolling());
    EXPECT_TRUE(factory->takeListChanged()) << "a card appeared but the list was not marked changed";
    factory->setCardProbe(nullptr);
}

TEST(AlsaRawWithoutSound, PortsThatCannotOpenSayWhyAndLeaveNoThread)
{
    AlsaMidiFactory* factory = AlsaMidiFactory::getInstance();
    for (int isInput : {1, 0}) {
        SCOPED_TRACE(isInput);
        MidiDeviceDescriptor descriptor(factory, isInput, 0, "Pad", "SN", "hw:7,0,0", "", "", "");
        std::shared_ptr<MidiDeviceBase> port(factory->createDevice(&descriptor));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->isInput(), isInput);
        KStringList errors;
        EXPECT_EQ(port->open(&errors), 0);
        EXPECT_FALSE(port->isOpen());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(isInput ? "Cannot open MIDI input device \"Pad\". error code:-"
                                                 : "Cannot open MIDI output device \"Pad\". error code:-"))
            << errors[0].c_str();
        if (isInput)
            EXPECT_EQ(static_cast<MidiInputAlsa*>(port.get())->getThread(), nullptr);
        else {
            const uint8_t note[] = {0x90, 0x40, 0x7F};
            EXPECT_EQ(static_cast<MidiOutputAlsa*>(port.get())->send(MidiPacket(note, 3)), 0);
        }
    }
}
