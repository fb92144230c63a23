// Threads meeting in the Property Exchange code (run under ThreadSanitizer in
// the tsan stage): a Get in progress while the user cancels it, the remote
// device invalidates its MUID and the device is stopped, each on its own
// thread; and the Discovery data read-modify-write from several threads.
#include <thread>

#include "PropertyExchangeTestSupport.h"

using namespace PE;
using Kelo::KString;
using Kelo::KVar;

namespace {

class PEThreads : public MIDI2DeviceFixture {
protected:
    void TearDown() override
    {
        if (a)
            a->propertyExchangeHandler().removeRequestListener(&requests);
        MIDI2DeviceFixture::TearDown();
    }
    Kelo::KTestClock clock;
    Pk::MIDI2Device* a = nullptr;
    Pk::MIDI2Device* b = nullptr;
    Recorder requests;
};

TEST_F(PEThreads, GetEndsOnceWhileCancelInvalidationAndStopRaceIt)
{
    a = addDevice("A", "BtoA", "AtoB", 1, 512);
    b = addDevice("B", "AtoB", "BtoA", 2);
    a->setIsInitiator(true);
    Pk::MIDICIPropertyExchangeHandler& pe = a->propertyExchangeHandler();
    pe.setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
    pe.addRequestListener(&requests);
    b->propertyExchangeHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
    b->identity().properties().setResource("X-Big", KVar(KString(std::string(60000, 'k').c_str())));
    b->propertyExchangeHandler().setChunkInterval(10);  // the reply is still going out when the threads meet

    size_t started = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // B (re)discovered under its current MUID.
        for (int t = 0; t < 400 && !factory->hasRemote(b->getMUID()); t += 10)
            clock.advance(10);
        ASSERT_TRUE(factory->hasRemote(b->getMUID()));
        Pk::MIDICIPropertyExchangeHandler::PERequest* slot = pe.getPropertyByMUID(b->getMUID(), "X-Big");
        ASSERT_NE(nullptr, slot);
        ++started;
        clock.advance(50);
        std::atomic<bool> go{false};
        std::thread user([&] {
            while (!go.load()) {
            }
            pe.cancelRequest(slot);
        });
        std::thread remote([&] {
            while (!go.load()) {
            }
            b->invalidateOwnMUID();
        });
        go.store(true);
        for (int i = 0; i < 10; ++i)
            clock.advance(10);
        user.join();
        remote.join();
        b->discoverNow(false);  // as the user interface does after a new MUID
        clock.advance(100);
        EXPECT_EQ(started, requests.endCount());
        EXPECT_EQ(0, pe.activeRequestCount());
    }

    // Without a chunk interval the whole reply goes out in one loop on the
    // asking thread (internal ports deliver on the sender's thread) while
    // another thread cancels whatever runs.
    b->propertyExchangeHandler().setChunkInterval(0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> go{false};
        std::thread user([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 200; ++i)
                pe.cancelAllRequests();
        });
        go.store(true);
        ASSERT_NE(nullptr, pe.getPropertyByMUID(b->getMUID(), "X-Big"));
        ++started;
        user.join();
        clock.advance(100);
        EXPECT_EQ(started, requests.endCount());
        EXPECT_EQ(0, pe.activeRequestCount());
        EXPECT_EQ(0, b->propertyExchangeHandler().activeRequestCount());
    }

    // A Get under way while the device stops and the user cancels.
    for (int t = 0; t < 400 && !factory->hasRemote(b->getMUID()); t += 10)
        clock.advance(10);
    Pk::MIDICIPropertyExchangeHandler::PERequest* slot = pe.getPropertyByMUID(b->getMUID(), "X-Big");
    ASSERT_NE(nullptr, slot);
    ++started;
    clock.advance(30);
    std::thread user([&] { pe.cancelRequest(slot); });
    a->setEnabled(false);
    user.join();
    clock.advance(100);
    EXPECT_EQ(started, requests.endCount());
    EXPECT_EQ(0, pe.activeRequestCount());
    EXPECT_FALSE(pe.isEnabled());
}

TEST(DiscoveryDataSync, ChangesFromSeveralThreadsAtOnceAreAllKept)
{
    Pk::MIDI2DeviceInfo info;
    info.setOwn(true);
    KVar deviceInfo(KVar::KindObject);
    info.properties().setResource("DeviceInfo", deviceInfo);
    constexpr int Rounds = 3000;
    auto toggle = [&](uint8_t bit) {
        for (int i = 0; i < Rounds; ++i)
            info.modifyDiscoveryData([&](Pk::DiscoveryData& data) {
                data.categories = static_cast<uint8_t>(i % 2 == 0 ? data.categories & ~bit : data.categories | bit);
            });
    };
    std::thread profiles(toggle, 0x04);
    std::thread pe(toggle, 0x08);
    std::thread family([&] {
        for (int i = 0; i < Rounds; ++i) {
            KVar ids;
            ids.parse(("[" + std::to_string(i % 128) + ",1]").c_str());
            KVar value = info.properties().resource("DeviceInfo");
            value.setMember("familyId", ids);
            info.properties().setResource("DeviceInfo", value);
            info.updateDiscoveryDataFromDeviceInfo();
        }
    });
    profiles.join();
    pe.join();
    family.join();
    Pk::DiscoveryData data = info.discoveryData();
    EXPECT_EQ(0x0C, data.categories) << "each thread's last change is kept";
    EXPECT_EQ(0x0100 | ((Rounds - 1) % 128), data.family);
}

}  // namespace
