// A MIDI thru route between two real backends in the kernel rig: what a USB MIDI
// device (the gadget) plays arrives at its raw MIDI input and goes on, through
// the route, to a sequencer port of another client. Disabling the route lets
// both ports close.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "TestSeqClient.h"
#include "UsbGadgetEnd.h"
#include "UsbMidiGadget.h"
#include "VmManagerRun.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiManager.h"
#include "midi/alsa_raw/AlsaMidiFactory.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "tests/support/WaitUntil.h"

using namespace Pk;
using VmTest::Bytes;
using VmTest::cardNamed;
using VmTest::GadgetEnd;
using VmTest::hex;
using VmTest::sysExOfSize;

namespace {

// Generous: the guest runs on an emulated CPU, under the sanitizers.
constexpr int eventTimeoutMs = 10000;
constexpr int hotplugTimeoutMs = 20000;
const char* const gadgetProduct = "Kelo Route Gadget";

/** The present entry whose descriptor's interfaceId satisfies match, or -1 when none showed up in time. */
int presentEntry(MidiManager* manager, int isInput, const std::function<bool(const std::string&)>& match)
{
    int found = -1;
    waitUntil(
        [&] {
            manager->rescan(true, true);
            for (int i = 0; i < manager->getPortCount(isInput); ++i) {
                std::unique_ptr<MidiDeviceDescriptor> d = manager->getPort(i, isInput);
                if (d && match(d->interfaceId.c_str()) && manager->isPresent(i, isInput))
                    found = i;
            }
            return found >= 0;
        },
        hotplugTimeoutMs);
    return found;
}

}  // namespace

TEST(MIDIRouterVm, ARouteCarriesWhatAUsbDevicePlaysToASequencerPort)
{
    AlsaMidiFactory::getInstance();
    AlsaSeqMidiFactory::getInstance()->setHideKernelClients(true);
    UsbMidiGadget gadget("kelo-route", gadgetProduct);
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    int card = -1;
    ASSERT_TRUE(waitUntil([&] { return (card = cardNamed(gadgetProduct)) >= 0; }, hotplugTimeoutMs));
    GadgetEnd far(gadget);
    ASSERT_TRUE(far.isOpen());
    VmTest::TestSeqClient peer;
    ASSERT_TRUE(peer.isOpen()) << peer.error();
    const int sinkPort = peer.createMidiPort("Kelo Route Sink");
    ASSERT_GE(sinkPort, 0);

    VmTest::ManagerRun run;
    MidiManager* manager = run.start();
    const std::string cardPrefix = "hw:" + std::to_string(card) + ",";
    const int rawIn = presentEntry(manager, 1, [&](const std::string& id) { return id.rfind(cardPrefix, 0) == 0; });
    const int seqOut = presentEntry(manager, 0, [&](const std::string& id) { return id == peer.address(sinkPort); });
    ASSERT_GE(rawIn, 0);
    ASSERT_GE(seqOut, 0);

    MIDIRouter* router = MIDIRouter::getInstance();
    const int index = router->addRoute(manager->getOwnAlias(rawIn, 1), manager->getOwnAlias(seqOut, 0));
    ASSERT_EQ(index, 0);
    ASSERT_TRUE(waitUntil([&] { return manager->isOpen(rawIn, 1) && manager->isOpen(seqOut, 0); }, eventTimeoutMs))
        << "the route did not open its ports";

    const Bytes note = {0x90, 0x3C, 0x64};
    const Bytes sysEx = sysExOfSize(1024);
    for (const Bytes& played : {note, sysEx}) {
        ASSERT_TRUE(far.write(played));
        const Bytes arrived = peer.receive(eventTimeoutMs);
        EXPECT_TRUE(arrived == played) << "played " << hex(played) << " arrived " << hex(arrived);
    }

    router->setFlag(router->getRoute(index), MIDIRoute::Disabled, true);
    EXPECT_TRUE(waitUntil([&] { return !manager->isOpen(rawIn, 1) && !manager->isOpen(seqOut, 0); }, eventTimeoutMs))
        << "the disabled route kept its ports open";

    delete MIDIRouter::getInstance();
    run.stop();
    peer.deletePort(sinkPort);
}
