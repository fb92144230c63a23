// Property Exchange through a raw MIDI port (inside the test VM,
// tools/vm/run-in-vm.sh): the local device sits on the USB MIDI gadget's
// host-side port of the raw MIDI backend, the peer writes and reads the
// gadget's far end, so long SysEx crosses the USB MIDI packets and the kernel
// hands it over in pieces. A multi-chunk Get both ways, and a 256 KiB reply
// written at full speed, timed against the pacing limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "MIDI2DeviceTestSupport.h"
#include "TestSeqClient.h"
#include "PropertyExchangeWire.h"
#include "UsbGadgetEnd.h"
#include "UsbMidiGadget.h"
#include "VmManagerRun.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "midici/MIDICIPropertyExchangeHandler.h"

using namespace Pk;
using namespace PEWire;

namespace {

// Generous: the guest runs on an emulated CPU, under the sanitizers.
constexpr int eventTimeoutMs = 10000;
constexpr int hotplugTimeoutMs = 20000;
constexpr uint32_t peerMUID = 0x0101C305;  // groups 05 06 07 08
const char* const gadgetProduct = "Kelo PE Gadget";

class PropertyExchangeRawVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        gadget = std::make_unique<UsbMidiGadget>("kelo-pe", gadgetProduct);
        ASSERT_TRUE(gadget->plug()) << gadget->lastError();
        ASSERT_TRUE(VmTest::waitForCondition([] { return VmTest::cardNamed(gadgetProduct) >= 0; }, hotplugTimeoutMs))
            << "the gadget's card did not appear";
        far = std::make_unique<VmTest::GadgetEnd>(*gadget);
        ASSERT_TRUE(far->isOpen());
        // The gadget's sequencer client is a kernel client: only the raw MIDI port is listed.
        AlsaSeqMidiFactory::getInstance()->setHideKernelClients(true);
        managerRun.start();
        factory = MIDI2Factory::getInstance();
        factory->startAll();
        MIDIAlias* in = managerRun.portAlias(gadgetProduct, MIDIAlias::Input, hotplugTimeoutMs);
        MIDIAlias* out = managerRun.portAlias(gadgetProduct, MIDIAlias::Output, hotplugTimeoutMs);
        ASSERT_TRUE(in && out) << "the gadget's raw MIDI port is not listed";
        device = new MIDI2Device("VM PE Raw", in, out);
        device->setEnabled(false);
        device->setDiscoverOnOpen(false);
        device->setType(MIDI2Device::Myself);
        device->setDiscoveryFollowUp(false);
        device->setIsInitiator(true);
        DiscoveryData data = device->identity().discoveryData();
        data.model = 1;
        data.version = 1;
        device->setDiscoveryData(data);  // receive size 512
        device->propertyExchangeHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        device->propertyExchangeHandler().addRequestListener(&ends);
        factory->addDevice(device);
        device->setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return device->isOpen(); }, eventTimeoutMs)) << log.text();
        own = device->getMUID();
        // The peer announces itself: Property Exchange, 1024 bytes receivable.
        const Bytes identity = {0x41, 0x00, 0x00, 0x23, 0x01, 0x45, 0x06, 0x01,
                                0x02, 0x03, 0x04, 0x08, 0x00, 0x08, 0x00, 0x00};
        ASSERT_TRUE(far->write(ScriptedResponder::ciMessage(0x70, 0x01, peerMUID, 0x0FFFFFFF, identity)));
        const Bytes reply = far->readSysEx();
        ASSERT_EQ(31u, reply.size()) << "no Reply to Discovery\n" << log.text();
        ASSERT_EQ(0x71, reply[4]);
    }
    void TearDown() override
    {
        if (device)
            device->propertyExchangeHandler().removeRequestListener(&ends);
        if (MIDI2Factory::exists())
            delete MIDI2Factory::getInstance();
        managerRun.stop();
        far.reset();
        gadget.reset();
        Kelo::setTraceSink(nullptr);
    }

    /** Sends the device's open inquiry its reply of body in chunks that fit 512 bytes, back to back. */
    bool answer(const Bytes& inquiry, const std::string& body, int& chunks)
    {
        const uint8_t requestID = inquiry[14];
        const size_t room = 512 - 24 - 14;  // 24 bytes of framing; the first chunk has a 14-byte header
        chunks = static_cast<int>((body.size() + room - 1) / room);
        for (int n = 1; n <= chunks; ++n)
            if (!far->write(peChunk(0x35, peerMUID, own, requestID, n == 1 ? R"({"status":200})" : "", chunks, n,
                                    body.substr((n - 1) * room, room))))
                return false;
        return true;
    }

    std::unique_ptr<UsbMidiGadget> gadget;
    std::unique_ptr<VmTest::GadgetEnd> far;
    VmTest::ManagerRun managerRun;
    MIDI2Factory* factory = nullptr;
    MIDI2Device* device = nullptr;
    muid_t own = 0;
    RequestEnds ends;
    LogCapture log;
};

}  // namespace

TEST_F(PropertyExchangeRawVm, DeviceGetsAMultiChunkReplyThroughTheGadget)
{
    ASSERT_NE(nullptr, device->propertyExchangeHandler().getPropertyByMUID(peerMUID, "X-Text"));
    std::string header, payload;
    int count = 0, number = 0;
    const Bytes inquiry = far->readSysEx();
    ASSERT_TRUE(readChunk(inquiry, 0x34, header, count, number, payload)) << VmTest::hex(inquiry) << log.text();
    EXPECT_EQ(R"({"resource":"X-Text"})", header);
    const std::string body = "\"" + letters() + "\"";
    int chunks = 0;
    ASSERT_TRUE(answer(inquiry, body, chunks));
    EXPECT_EQ(7, chunks);
    ASSERT_TRUE(waitUntil([&] { return ends.ended() > 0; }, eventTimeoutMs)) << log.text();
    EXPECT_EQ(1, ends.ok.load()) << log.text();
    EXPECT_STREQ(body.c_str(),
                 factory->findRemote(peerMUID)->properties().resource("X-Text").toText(Kelo::KVar::Compact).c_str());
}

TEST_F(PropertyExchangeRawVm, PeerGetsAMultiChunkReplyThroughTheGadget)
{
    const std::string text = letters();
    device->identity().properties().setResource("X-Text", Kelo::KVar(Kelo::KString(text.c_str())));
    ASSERT_TRUE(far->write(peChunk(0x34, peerMUID, own, 9, R"({"resource":"X-Text"})", 1, 1, "")));
    std::string body;
    int expected = 0;
    for (int n = 1; expected == 0 || n <= expected; ++n) {
        const Bytes m = far->readSysEx();
        std::string header, payload;
        int count = 0, number = 0;
        ASSERT_TRUE(readChunk(m, 0x35, header, count, number, payload)) << "chunk " << n << " " << log.text();
        EXPECT_LE(m.size(), 1024u) << "fits the peer's receive size";
        EXPECT_EQ(n, number);
        EXPECT_EQ(9, m[14]);
        if (n == 1) {
            expected = count;
            EXPECT_NE(std::string::npos, header.find(R"("status":200)")) << header;
        }
        body += payload;
    }
    EXPECT_EQ(4, expected);
    EXPECT_EQ("\"" + text + "\"", body);
}

// The far end writes as fast as the gadget takes the bytes. The reply arrives
// whole, or a loss ends the request with an error; it never ends twice or
// with a changed body.
TEST_F(PropertyExchangeRawVm, A256KiBReplyWrittenAtFullSpeedArrivesWholeOrEndsWithAnError)
{
    ASSERT_NE(nullptr, device->propertyExchangeHandler().getPropertyByMUID(peerMUID, "X-Big"));
    std::string header, payload;
    int count = 0, number = 0;
    const Bytes inquiry = far->readSysEx();
    ASSERT_TRUE(readChunk(inquiry, 0x34, header, count, number, payload)) << log.text();
    const std::string body = "\"" + lettersOfSize(256 * 1024) + "\"";
    const uint32_t start = Kelo::nowMs();
    int chunks = 0;
    ASSERT_TRUE(answer(inquiry, body, chunks));
    ASSERT_TRUE(waitUntil([&] { return ends.ended() > 0; }, 6 * eventTimeoutMs)) << log.text();
    const int32_t tookMs = Kelo::msSince(start);
    const int pacedMs = (chunks - 1) * 10;
    std::printf("raw MIDI (USB gadget): 256 KiB reply in %d chunks: %d ms at full speed, %s; paced at one chunk per "
                "10 ms it takes %d ms\n",
                chunks, static_cast<int>(tookMs), ends.ok.load() == 1 ? "arrived whole" : "ended with an error",
                pacedMs);
    RecordProperty("fullSpeedMs", static_cast<int>(tookMs));
    RecordProperty("pacedMs", pacedMs);
    Kelo::sleepMs(200);  // time for a second, wrong end to show
    EXPECT_EQ(1, ends.ended()) << "the request ends exactly once";
    if (ends.ok.load() == 1) {
        MIDI2DeviceInfo* remote = factory->findRemote(peerMUID);
        ASSERT_NE(nullptr, remote);
        EXPECT_TRUE(body == remote->properties().resource("X-Big").toText(Kelo::KVar::Compact).c_str())
            << "the reply arrived changed";
    } else {
        EXPECT_NE(0, ends.lastStatus.load()) << log.text();
    }
}
