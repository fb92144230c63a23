// A Proxy defined from the command line on a real sequencer port pair (inside
// the test VM): "midi2AddProxy" and "midi2SetCiIds" put it on the peer's ports,
// then the program's own initiator, a Myself device on the same two ports,
// finds it by Discovery. The proxy stands for a device behind the output: it
// hears what the initiator sends to that port and feeds its replies into the
// input, so the Reply to Discovery reaches the initiator without the peer
// taking part.
#include <gtest/gtest.h>

#include <string>

#include "MIDI2DeviceTestSupport.h"
#include "VmPeerRig.h"

using namespace Pk;

namespace {

constexpr int eventTimeoutMs = 10000;  // the guest runs on an emulated CPU, under the sanitizers

}  // namespace

TEST(MIDI2ProxyCommandVm, AProxyAddedByCommandIsDiscoveredByTheInitiatorOnTheSamePorts)
{
    VmTest::SeqPeerRig rig;
    ASSERT_TRUE(rig.start("Kelo Proxy Peer", eventTimeoutMs)) << rig.error;
    LogCapture log;
    RecordingDeviceListener listener;

    Kelo::KStringList words;
    for (const Kelo::KString& word :
         {Kelo::KString("-midi2AddProxy"), Kelo::KString("VM Proxy"), rig.deviceInput->getName(),
          rig.deviceOutput->getName(), Kelo::KString("/MIDI2SETCIIDS"), Kelo::KString("VM Proxy"),
          Kelo::KString("0x410000"), Kelo::KString("0x0123"), Kelo::KString("0x0645"),
          Kelo::KString("0x04030201")})
        words.add(word);
    rig.factory->parametersStarting(words);
    EXPECT_EQ(words.size(), 0);
    MIDI2Device* proxy = rig.factory->findDeviceByName("VM Proxy");
    ASSERT_NE(proxy, nullptr) << log.text();
    EXPECT_EQ(proxy->getType(), MIDI2Device::Proxy);
    EXPECT_EQ(proxy->getInput(), rig.deviceInput);
    EXPECT_EQ(proxy->getOutput(), rig.deviceOutput);
    ASSERT_TRUE(waitUntil([&] { return proxy->isOpen(); }, eventTimeoutMs)) << log.text();

    // The initiator as the program makes its own: Myself, configured while disabled.
    auto* initiator = new MIDI2Device("VM Initiator", rig.deviceInput, rig.deviceOutput);
    initiator->setEnabled(false);
    initiator->setType(MIDI2Device::Myself);
    initiator->setIsInitiator(true);
    initiator->setDiscoveryFollowUp(false);
    DiscoveryData own = initiator->identity().discoveryData();
    own.model = 1;
    own.version = 1;
    initiator->setDiscoveryData(own);
    initiator->addListener(&listener);
    rig.factory->addDevice(initiator);
    initiator->setEnabled(true);

    auto replyFromProxy = [&] {
        for (const auto& found : listener.discoveredList())
            if (found.isReply && found.muid == proxy->getMUID())
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(replyFromProxy, eventTimeoutMs)) << log.text();
    MIDI2DeviceInfo* remote = rig.factory->findRemote(proxy->getMUID());
    ASSERT_NE(remote, nullptr);
    DiscoveryData seen = remote->discoveryData();
    EXPECT_EQ(seen.manufacturer, 0x410000u);
    EXPECT_EQ(seen.family, 0x0123u);
    EXPECT_EQ(seen.model, 0x0645u);
    EXPECT_EQ(seen.version, 0x04030201u);
    EXPECT_EQ(remote->inputPort(), rig.deviceInput) << "the reply came in on the input the proxy feeds";

    initiator->removeListener(&listener);
    rig.stop();
}
