// Two local devices wired through internal port pairs, each the other's remote:
// "A" (Initiator and Responder, as the program's own device is set up) and "B"
// (Responder) with resources of its own. Discovery leads to the capability
// exchange and the automatic "ResourceList" and "DeviceInfo" fetches; a large
// resource arrives byte for byte at every receive size; stopping the serving
// device ends the request on both sides exactly once. Driven by the stepped
// clock, so a chunk interval costs no real time.
#include "PropertyExchangeTestSupport.h"
#include "midici/MIDICIText.h"

using namespace PE;
using Kelo::KString;
using Kelo::KVar;

namespace {

/** About 256 KiB of varied ASCII that JSON writes as it is. */
std::string largeText()
{
    std::string text;
    text.reserve(256 * 1024);
    uint32_t x = 777;
    while (text.size() < 256 * 1024 - 2) {
        x = x * 1664525u + 1013904223u;
        char c = static_cast<char>(' ' + (x >> 20) % 95);
        if (c != '"' && c != '\\' && c != '/')
            text.push_back(c);
    }
    return text;
}

class PETwoDevices : public MIDI2DeviceFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    using Handler = Pk::MIDICIPropertyExchangeHandler;

    void startDevices(uint32_t receiveSizeOfA)
    {
        a = addDevice("A", "BtoA", "AtoB", 1, receiveSizeOfA);
        b = addDevice("B", "AtoB", "BtoA", 2);
        Handler& initiator = a->propertyExchangeHandler();
        a->setIsInitiator(true);
        initiator.setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        initiator.setAutoInquire(true);
        initiator.setAutoGetDeviceInfo(true);
        initiator.addRequestListener(&requestsA);
        b->propertyExchangeHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        b->propertyExchangeHandler().addRequestListener(&requestsB);
        Pk::MIDICIPropertyExchangeData& own = b->identity().properties();
        own.setModelText("Model B");
        own.setManufacturerText("Maker B");
        own.setResource("X-Big", KVar(KString(text.c_str())));
        own.setMaxSimultaneousRequests(2);
    }
    void TearDown() override
    {
        if (a)
            a->propertyExchangeHandler().removeRequestListener(&requestsA);
        if (b)
            b->propertyExchangeHandler().removeRequestListener(&requestsB);
        MIDI2DeviceFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& done, int maxMs)
    {
        for (int t = 0; t < maxMs && !done(); t += 10)
            clock.advance(10);
        return done();
    }
    Pk::MIDI2DeviceInfo* bSeenByA() { return factory->findRemote(b->getMUID()); }

    Kelo::KTestClock clock;
    const std::string text = largeText();
    Pk::MIDI2Device* a = nullptr;
    Pk::MIDI2Device* b = nullptr;
    Recorder requestsA, requestsB;
};

TEST_P(PETwoDevices, DiscoveryFetchesCapabilitiesResourceListAndDeviceInfoThenALargeResourceArrivesWhole)
{
    startDevices(GetParam());
    // Discovery 50 ms after opening, the capability inquiry 10 ms after the
    // reply, then "ResourceList" and "DeviceInfo", one after the other.
    ASSERT_TRUE(runUntil([&] { return requestsA.endCount() == 2; }, 2000)) << log.text();
    std::vector<Recorder::End> ends = requestsA.ends();
    EXPECT_EQ("getReply", ends[0].kind);
    EXPECT_EQ("ResourceList", ends[0].resource);
    EXPECT_EQ("getReply", ends[1].kind);
    EXPECT_EQ("DeviceInfo", ends[1].resource);
    Pk::MIDI2DeviceInfo* remote = bSeenByA();
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(2, remote->properties().maxSimultaneousRequests());
    EXPECT_STREQ(R"([{"resource":"DeviceInfo"},{"resource":"X-Big"}])",
                 remote->properties().resource("ResourceList").toText(KVar::Compact).c_str());
    EXPECT_EQ("MUID: " + std::string(Pk::muidToText(b->getMUID()).c_str()) + " Model B (Maker B)",
              remote->displayText().c_str());
    EXPECT_TRUE(a->identity().discoveryData().categories & Pk::MIDICICategory::PropertyExchange);

    ASSERT_NE(nullptr, a->propertyExchangeHandler().getProperty(remote, "X-Big"));
    ASSERT_TRUE(runUntil([&] { return requestsA.endCount() == 3; }, 60000));
    EXPECT_EQ("getReply", requestsA.last().kind) << requestsA.last().status << " " << requestsA.last().text;
    const bool whole = "\"" + text + "\"" == remote->properties().resource("X-Big").toText(KVar::Compact).c_str();
    EXPECT_TRUE(whole) << "the resource arrives byte for byte";
    // Every request of B ended with its reply sent, once.
    ASSERT_EQ(3u, requestsB.endCount());
    for (const Recorder::End& end : requestsB.ends())
        EXPECT_EQ("replySent", end.kind);
    EXPECT_EQ(0, a->propertyExchangeHandler().activeRequestCount());
    EXPECT_EQ(0, b->propertyExchangeHandler().activeRequestCount());
}

INSTANTIATE_TEST_SUITE_P(ReceiveSizesOfA, PETwoDevices, ::testing::Values(128u, 512u, 4096u, 20000u));

class PETwoDevicesStop : public PETwoDevices {};

TEST_F(PETwoDevicesStop, StoppingTheServingDeviceMidReplyEndsTheRequestOnceOnBothSides)
{
    startDevices(512);
    ASSERT_TRUE(runUntil([&] { return requestsA.endCount() == 2; }, 2000));
    b->propertyExchangeHandler().setChunkInterval(10);  // paced, so that the reply is still going out
    a->propertyExchangeHandler().getProperty(bSeenByA(), "X-Big");
    clock.advance(200);
    ASSERT_EQ(1, a->propertyExchangeHandler().activeRequestCount());
    b->setEnabled(false);  // B cancels its reply (Notify 144), sends Invalidate MUID and stops
    clock.advance(5000);
    ASSERT_EQ(3u, requestsA.endCount());
    EXPECT_EQ("error", requestsA.last().kind);
    EXPECT_EQ(144, requestsA.last().status);
    EXPECT_EQ("Received Terminate request.", requestsA.last().text);
    ASSERT_EQ(3u, requestsB.endCount());
    EXPECT_EQ("error", requestsB.last().kind);
    EXPECT_EQ(0, a->propertyExchangeHandler().activeRequestCount());
    EXPECT_EQ(0, b->propertyExchangeHandler().activeRequestCount());
}

}  // namespace
