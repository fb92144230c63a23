// The raw MIDI backend on a machine without sound cards (as the build machines
// are): it is registered with the MIDI manager, lists nothing, starts its
// start-up poll, refuses to open ports with the error text, leaves no reader
// thread behind, and asks for a rescan once a card appears. Skipped where sound
// cards exist; the VM tests cover that side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "AlsaTestSupport.h"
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

TEST(AlsaRawWithoutSound, RegisteredListsNothingAndPollsForACardThatComesLater)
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
    EXPECT_GE(factory->getStartupPolls(), 1);

    // The poll keeps going while there is no card; a card makes the list change.
    std::atomic<bool> cardThere{false};
    factory->setCardProbe([&] { return cardThere.load(); });
    if (factory->isStartupPolling()) {
        const int before = factory->getStartupPolls();
        factory->startupPollTick();
        EXPECT_GT(factory->getStartupPolls(), before);
        (void)factory->takeListChanged();
        cardThere.store(true);
        factory->startupPollTick();
        EXPECT_FALSE(factory->isStartupPolling());
        EXPECT_TRUE(factory->takeListChanged()) << "a card appeared but the list was not marked changed";
    }
    factory->setCardProbe(nullptr);
    delete manager;
    delete MIDIAliasManager::getInstance();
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
