// A remote device with MUID 0, a valid device MUID: its Profiles and Property
// Exchange sections follow its record as they do for any other device.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "midici/MIDICIProfileTestSupport.h"
#include "midici/PropertyExchangeTestSupport.h"
#include "ui/PEComponent.h"
#include "ui/ProfileComponent.h"
#include "ui/RemoteDeviceSnapshot.h"

using KeloUI::PEComponentInitiator;
using KeloUI::ProfileComponentInitiator;
using KeloUI::RemoteDeviceSnapshot;

namespace {

using UiTest::pumpUntil;

class RemoteMUIDZero : public PE::ScriptFixture {};

TEST_F(RemoteMUIDZero, ItsProfileAndResourceSectionsFollowItsRecord)
{
    constexpr uint32_t zero = 0;
    local = addQuietDevice("Local", "BtoA", "AtoB");
    local->setIsInitiator(true);
    const Bytes identity = identityBody(9, 0x0C, 512);  // Profile Configuration and Property Exchange
    ScriptedResponder peer(alias("AtoB", Pk::MIDIAlias::Input), alias("BtoA", Pk::MIDIAlias::Output), zero, identity);
    peer.send(ScriptedResponder::ciMessage(0x70, 0x01, zero, TestMUID::Broadcast, identity));
    ASSERT_TRUE(factory->hasRemote(zero));
    RemoteDeviceSnapshot shown;
    ASSERT_TRUE(KeloUI::RemoteRecords::find(zero, shown));

    ProfileComponentInitiator profiles(nullptr);
    profiles.setLocalDevice(local);
    profiles.setSize(380, 30);
    profiles.setDevice(&shown);
    PEComponentInitiator resources(nullptr);
    resources.setLocalDevice(local);
    resources.setSize(380, 30);
    resources.setDevice(&shown);
    ASSERT_EQ(profiles.getEntryCount(), 0);
    ASSERT_EQ(resources.findRow("X-Later"), nullptr);

    // What the device reports after the sections were shown appears in them.
    local->profileHandler().inquireProfiles(zero, 0x7F);
    clock.advance(Pk::MIDICIProfileHandler::TimerFirstDelayMs);
    peer.send(profileMessage(0x21, 0, zero, local->getMUID(), replyBody({profileBytes(1)}, {})));
    EXPECT_TRUE(pumpUntil([&] { return profiles.getEntryCount() == 1; }));
    factory->findRemote(zero)->properties().setResource("X-Later", Kelo::KVar("later"));
    EXPECT_TRUE(pumpUntil([&] { return resources.findRow("X-Later") != nullptr; }));
}

}  // namespace
