// The sequencer backend on a machine without sound support (no /dev/snd, as on
// the build machines): the program must start, say once why there are no
// sequencer ports, list none, refuse opens and sends, and keep running. Skipped
// where a sequencer exists; the VM tests cover that side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "AlsaTestSupport.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "midi/alsa_seq/MidiInputAlsaSeq.h"
#include "midi/alsa_seq/MidiOutputAlsaSeq.h"
#include "midi/hotplug/HotplugWatcher.h"

using Kelo::KString;
using Kelo::KStringList;
using namespace Pk;

namespace {

// Only checks whether the sequencer device node exists. The first test is skipped when it does.
bool sequencerPresent()
{
    return ::access("/dev/snd/seq", F_OK) == 0;
}

// Every descriptor here gets the same serial; the port object reads its sequencer address from
// interfaceId, which the cases vary.
std::unique_ptr<MidiDeviceDescriptor> seqDescriptor(int isInput, const char* name, const char* interfaceId)
{
    return std::make_unique<MidiDeviceDescriptor>(AlsaSeqMidiFactory::getInstance(), isInput, 0, name, "00200000",
                                                  interfaceId, "", "", "");
}

// Matches whole entries exactly, not parts of them.
bool contains(const KStringList& list, const std::string& text)
{
    for (const KString& s : list)
        if (text == s.c_str())
            return true;
    return false;
}

}  // namespace

TEST(AlsaSeqWithoutSound, StartsListsNothingAndSaysWhyOnceWithoutLibraryNoise)
{
    if (sequencerPresent())
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    AlsaTest::ReportCapture reports;
    // Stderr is captured from before the start, so the check at the end sees any library message
    // printed while the backend fails to initialize.
    testing::internal::CaptureStderr();

    MidiManager* manager = MidiManager::getInstance();
    // The manager is started before anything else, and the ASSERT then requires the sequencer
    // backend to be registered with it.
    manager->setStopped(false, false);
    AlsaSeqMidiFactory* factory = AlsaSeqMidiFactory::getInstance();
    ASSERT_NE(manager->findFactory(MidiDeviceFactory::typeAlsaSeq), nullptr) << "backend not registered";

    // Three refreshes in a row each list nothing, and the report count at the end requires that
    // the initialization failure is reported only once over all of them.
    for (int round = 0; round < 3; ++round) {
        factory->refreshNow();
        EXPECT_EQ(factory->getDeviceCount(1), 0);
        EXPECT_EQ(factory->getDeviceCount(0), 0);
    }
    // A full rescan through the manager must also show no entry of the sequencer type in either
    // direction.
    manager->rescan(true, true);
    for (int isInput = 0; isInput <= 1; ++isInput)
        for (int i = 0; i < manager->getPortCount(isInput); ++i)
            EXPECT_NE(manager->getEntryTypeCode(i, isInput), MidiDeviceFactory::typeAlsaSeq);
    // Without a sequencer there is no own client, which reads as -1, and the backend does not
    // poll.
    EXPECT_EQ(factory->getOwnClient(), -1);
    EXPECT_FALSE(factory->isPolling());

    // Port objects for a port remembered from an earlier run refuse to open and to send.
    auto inDescriptor = seqDescriptor(1, "Keys", "20:0");
    auto outDescriptor = seqDescriptor(0, "Synth", "20:0");
    // Port objects are still made for remembered ports. Each open returns 0 and adds a message
    // naming the port and its address to the shared error list.
    std::shared_ptr<MidiDeviceBase> input(factory->createDevice(inDescriptor.get()));
    std::shared_ptr<MidiDeviceBase> output(factory->createDevice(outDescriptor.get()));
    KStringList errors;
    EXPECT_EQ(input->open(&errors), 0);
    EXPECT_EQ(output->open(&errors), 0);
    EXPECT_TRUE(contains(errors, "\"Keys\" (20:0): seq interface does not exist.")) << errors.size();
    EXPECT_TRUE(contains(errors, "\"Synth\" (20:0): seq interface does not exist."));
    // A note-on; send returns 0 because the port never opened.
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(static_cast<MidiOutputBase*>(output.get())->send(MidiPacket(note, 3)), 0);

    // The manager is stopped before stderr is read, so messages from the way down are checked too.
    manager->setStopped(true, true);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reports.count("MIDI SEQ factory: cannot initialize ("), 1);
    EXPECT_EQ(stderrText.find("ALSA lib"), std::string::npos) << stderrText;
    // The watcher need not exist here, but if it does, the stopped manager must have left it with
    // no listeners.
    EXPECT_FALSE(HotplugWatcher::exists() && HotplugWatcher::getInstance()->getListenerCount() > 0)
        << "the stopped manager still listens for hot-plug events";
    // The singletons are deleted so that later tests start with fresh ones.
    delete manager;
    delete MIDIAliasManager::getInstance();
}

// Addresses that are not "client:port" are rejected when the port is opened: a hardware-style
// name, an empty one, and a client without a port. The message names the direction and quotes the
// interfaceId as given.
TEST(AlsaSeqWithoutSound, PortsWithABadAddressNameItWhenTheyFailToOpen)
{
    struct Case {
        int isInput;
        const char* interfaceId;
        const char* message;
    } cases[] = {
        {1, "hw:1,0,0",
         "Cannot open MIDI input device \"Keys\": cannot find interface client and ports ID: 'hw:1,0,0'"},
        {0, "", "Cannot open MIDI output device \"Keys\": cannot find interface client and ports ID: ''"},
        {0, "20", "Cannot open MIDI output device \"Keys\": cannot find interface client and ports ID: '20'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interfaceId);
        auto descriptor = seqDescriptor(c.isInput, "Keys", c.interfaceId);
        std::shared_ptr<MidiDeviceBase> port(AlsaSeqMidiFactory::getInstance()->createDevice(descriptor.get()));
        KStringList errors;
        // open returns 0, leaves the port closed and adds exactly one error.
        EXPECT_EQ(port->open(&errors), 0);
        EXPECT_FALSE(port->isOpen());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_STREQ(errors[0].c_str(), c.message);
    }
}

TEST(AlsaSeqWithoutSound, FactoryMakesPortObjectsOfTheDescriptorsDirection)
{
    AlsaSeqMidiFactory* factory = AlsaSeqMidiFactory::getInstance();
    EXPECT_EQ(factory->getTypeCode(), 0x41536571u);
    EXPECT_STREQ(factory->getTypeName(1).c_str(), "MIDI Seq IN");
    EXPECT_STREQ(factory->getTypeName(0).c_str(), "MIDI Seq OUT");
    // A null descriptor gives no port object.
    EXPECT_EQ(factory->createDevice(nullptr), nullptr);
    auto inDescriptor = seqDescriptor(1, "Keys", "24:1");
    auto outDescriptor = seqDescriptor(0, "Keys", "24:1");
    std::unique_ptr<MidiDeviceBase> input(factory->createDevice(inDescriptor.get()));
    std::unique_ptr<MidiDeviceBase> output(factory->createDevice(outDescriptor.get()));
    // The casts show that the descriptor's direction picks the class: an input descriptor gives
    // MidiInputAlsaSeq and an output descriptor gives MidiOutputAlsaSeq.
    auto* seqInput = dynamic_cast<MidiInputAlsaSeq*>(input.get());
    auto* seqOutput = dynamic_cast<MidiOutputAlsaSeq*>(output.get());
    ASSERT_NE(seqInput, nullptr);
    ASSERT_NE(seqOutput, nullptr);
    // "24:1" is parsed into client 24 and port 1.
    EXPECT_EQ(seqInput->getSource().client, 24);
    EXPECT_EQ(seqInput->getSource().port, 1);
    EXPECT_EQ(seqOutput->getDestination().client, 24);
    // The port object works on its own copy of the descriptor.
    EXPECT_NE(input->getDescriptor(), inDescriptor.get());
}
