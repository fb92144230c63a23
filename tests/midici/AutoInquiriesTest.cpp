// The automatic inquiries after Discovery: paced on the stepped clock, never
// sent to a device removed while it waited, and bounded in number.
#include <gtest/gtest.h>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "midici/MIDICIAutoInquiries.h"
#include "midici/MIDICIText.h"

using Pk::MIDI2Device;
using Pk::MIDICIAutoInquiries;
using Pk::muid_t;
using Sr = ScriptedResponder;

namespace {

constexpr uint8_t ProfileInquiry = 0x20;
constexpr uint8_t PECapabilities = 0x30;

/** The destination MUIDs of the messages, in the order they were sent. */
std::vector<muid_t> destinations(const std::vector<Bytes>& messages)
{
    std::vector<muid_t> found;
    for (const Bytes& m : messages)
        found.push_back(Sr::muidAt(m, 10));
    return found;
}

}  // namespace

TEST_F(MIDI2DeviceFixture, AutomaticInquiriesAfterABurstOfNewDevicesArePacedInArrivalOrderAndSkipRemovedOnes)
{
    Sr& remote = addResponder();
    remote.setAnswersDiscovery(false);  // only the invented devices below are discovered
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    device->setIsInitiator(true);
    device->profileHandler().setAutoInquire(true);
    device->propertyExchangeHandler().setAutoInquire(true);
    Kelo::KTestClock clock;

    // Ten new devices at once, each announcing Profiles and Property Exchange
    // (categories 0x0C), with distinct identities.
    const int count = 10;
    const muid_t first = 0x00200000;
    for (int i = 0; i < count; ++i) {
        Bytes body = identityBody(6, 0x0C);
        body[7] = static_cast<uint8_t>(i);
        ASSERT_TRUE(remote.send(Sr::ciMessage(0x70, 0x01, first + static_cast<muid_t>(i), 0x0FFFFFFF, body)));
    }
    EXPECT_EQ(remote.receivedOfType(0x71).size(), static_cast<size_t>(count)) << "each Discovery is answered at once";
    EXPECT_TRUE(remote.receivedOfType(ProfileInquiry).empty());
    EXPECT_TRUE(remote.receivedOfType(PECapabilities).empty());
    EXPECT_EQ(device->automaticInquiries().waitingCount(), static_cast<size_t>(count));

    // The first device goes before its turn: it is never inquired.
    factory->removeRemote(first);

    // One tick inquires the next two; each handler sends after its own short
    // delay, the Property Exchange one before the next tick, the profile one
    // after it (the second tick's devices are not due yet then).
    const std::vector<muid_t> firstTwo = {first + 1, first + 2};
    ASSERT_TRUE(clock.advance(MIDICIAutoInquiries::IntervalMs + Pk::MIDICIPropertyExchangeHandler::CapabilityDelayMs));
    EXPECT_EQ(destinations(remote.receivedOfType(PECapabilities)), firstTwo);
    EXPECT_TRUE(remote.receivedOfType(ProfileInquiry).empty());
    ASSERT_TRUE(clock.advance(Pk::MIDICIProfileHandler::TimerFirstDelayMs - Pk::MIDICIPropertyExchangeHandler::CapabilityDelayMs));
    EXPECT_EQ(destinations(remote.receivedOfType(ProfileInquiry)), firstTwo);

    // The rest follow PerTick per interval, each device once, in arrival order.
    ASSERT_TRUE(clock.advance(count * MIDICIAutoInquiries::IntervalMs));
    std::vector<muid_t> expected;
    for (int i = 1; i < count; ++i)
        expected.push_back(first + static_cast<muid_t>(i));
    EXPECT_EQ(destinations(remote.receivedOfType(ProfileInquiry)), expected);
    EXPECT_EQ(destinations(remote.receivedOfType(PECapabilities)), expected);
    EXPECT_EQ(device->automaticInquiries().waitingCount(), 0u);

    // Switched off meanwhile: a device that waited is not inquired.
    remote.clear();
    Bytes body = identityBody(6, 0x0C);
    body[7] = 0x7F;
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x70, 0x01, first + 100, 0x0FFFFFFF, body)));
    device->profileHandler().setAutoInquire(false);
    ASSERT_TRUE(clock.advance(200));
    EXPECT_TRUE(remote.receivedOfType(ProfileInquiry).empty());
    EXPECT_EQ(destinations(remote.receivedOfType(PECapabilities)), std::vector<muid_t>{first + 100});
}

TEST(AutomaticInquiryQueue, HoldsAtMostMaxWaitingAndWarnsOncePerBurst)
{
    LogCapture log;
    Kelo::KTestClock clock;
    int inquired = 0;
    MIDICIAutoInquiries queue([&](Pk::MIDI2DeviceInfo&) { ++inquired; });
    const muid_t base = 0x00300000;
    for (size_t i = 0; i < MIDICIAutoInquiries::MaxWaiting; ++i)
        ASSERT_TRUE(queue.add(base + static_cast<muid_t>(i)));
    EXPECT_TRUE(queue.add(base)) << "a device that waits already is not queued twice";
    EXPECT_EQ(queue.waitingCount(), MIDICIAutoInquiries::MaxWaiting);

    EXPECT_FALSE(queue.add(base + 0x10000));
    EXPECT_FALSE(queue.add(base + 0x10001));
    EXPECT_EQ(queue.refusedCount(), 2u);
    const std::string warning = "remote devices wait for their automatic inquiries; " +
                                std::string(Pk::muidToText(base + 0x10000).c_str());
    EXPECT_NE(log.text().find(warning), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(Pk::muidToText(base + 0x10001).c_str()), std::string::npos) << "one warning a burst";

    // A dropped device frees its place at once.
    queue.drop(base + 5);
    EXPECT_TRUE(queue.add(base + 0x10002));

    // Without a factory every device counts as removed: the queue drains without
    // inquiring, and the next burst may warn again.
    clock.advance(MIDICIAutoInquiries::IntervalMs * 2);
    EXPECT_EQ(queue.waitingCount(), 0u);
    EXPECT_EQ(inquired, 0);
    for (size_t i = 0; i <= MIDICIAutoInquiries::MaxWaiting; ++i)
        queue.add(base + 0x20000 + static_cast<muid_t>(i));
    EXPECT_NE(log.text().find(Pk::muidToText(base + 0x20000 + MIDICIAutoInquiries::MaxWaiting).c_str()),
              std::string::npos);
}
