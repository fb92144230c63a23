// Local MIDI 2.0 devices on internal port pairs: Discovery both ways, the
// loop-back and MUID collision tests, invalidation of the own MUID, the
// Discovery length and receive-size rules, re-keying and the discovery timer.
#include <gtest/gtest.h>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "midici/MIDICIText.h"

using namespace Pk;
using Sr = ScriptedResponder;

// B is added before A, and each one's input pair is the other's output pair. Whichever opens
// second must still find the first, and both end up holding a record of the other.
TEST_F(MIDI2DeviceFixture, TwoDevicesWiredTogetherDiscoverEachOther)
{
    MIDI2Device* b = addDevice("B", "AtoB", "BtoA", 2);
    b->addListener(&listenerB);
    MIDI2Device* a = addDevice("A", "BtoA", "AtoB", 1);
    a->addListener(&listenerA);
    // The records are created asynchronously from the devices' own Discovery, so the test polls
    // instead of checking once; the log is printed if the wait times out.
    ASSERT_TRUE(waitUntil([&] { return factory->hasRemote(a->getMUID()) && factory->hasRemote(b->getMUID()); }))
        << log.text();

    MIDI2DeviceInfo* remoteB = factory->findRemote(b->getMUID());
    MIDI2DeviceInfo* remoteA = factory->findRemote(a->getMUID());
    ASSERT_TRUE(remoteA && remoteB);
    EXPECT_EQ(remoteB->discoveryData(), b->identity().discoveryData());
    EXPECT_EQ(remoteA->discoveryData(), a->identity().discoveryData());
    // A sends on "AtoB" and B answers on "BtoA", so B's record must carry the input alias of the
    // "BtoA" pair.
    EXPECT_EQ(remoteB->inputPort(), alias("BtoA", MIDIAlias::Input)) << "B was heard on A's input";
    // The Reply flag is set by a separate message that may come after the record exists, so it
    // gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return remoteB->hasReplied() && remoteA->hasReplied(); }));

    bool aHeardReplyFromB = false;
    // A may have been told of B more than once, by B's Discovery and by B's Reply. Only an entry
    // that is both from B's MUID and marked as a reply counts.
    for (const auto& d : listenerA.discoveredList())
        aHeardReplyFromB |= d.muid == b->getMUID() && d.isReply;
    EXPECT_TRUE(aHeardReplyFromB);
    EXPECT_FALSE(listenerB.discoveredList().empty());
}

TEST_F(MIDI2DeviceFixture, OwnDiscoveryComingBackIsIgnored)
{
    // Also with an own receive size below the 128 that received Discovery data
    // are raised to: the loop-back test compares the data as they came.
    struct {
        const char* pair;
        uint32_t receiveSize;
    } cases[] = {{"Loop", 0}, {"SmallLoop", 100}};
    Kelo::KTestClock clock;
    for (const auto& c : cases) {
        log.clear();
        // Each case needs its own pair, whose output feeds its own input. The rescan lets the
        // manager see the ports just added.
        Pk::MidiInternalPortFactory::getInstance()->addPortPair(c.pair);
        manager->rescan(true, true);
        MIDI2Device* device = addDevice("Looped", c.pair, c.pair, 1, c.receiveSize);
        ASSERT_TRUE(waitUntil([&] { return device->isOpen(); })) << c.pair;
        // The Discovery on opening goes out and comes straight back on the timer thread.
        ASSERT_TRUE(clock.advance(MIDI2Device::DiscoveryFirstDelayMs));
        // The expected line names the device's own MUID in the manager's text form, so it matches
        // only this device's rejection.
        std::string line = std::string("2: 'Looped' RX Discovery from ") + muidToText(device->getMUID()).c_str() +
                           " is from local device 'Looped' --> ignore";
        EXPECT_NE(log.text().find(line), std::string::npos) << c.pair << log.text();
        EXPECT_EQ(factory->getRemoteCount(), 0) << c.pair;
        EXPECT_EQ(log.text().find("TX DiscoveryReply"), std::string::npos) << "no reply to itself";
        EXPECT_EQ(log.text().find("MUID collision"), std::string::npos) << c.pair;
        // Exactly one message leaves the device: the Discovery itself, with no Reply and no
        // InvalidateMUID after it.
        EXPECT_EQ(device->sentMessageCount(), 1u) << c.pair;
        // The device just added is last in the factory's list, so the next case starts with no
        // device on the earlier pair.
        factory->removeDevice(factory->getDeviceCount() - 1);  // the one just added
    }
}

TEST_F(MIDI2DeviceFixture, AMUIDCollisionIsAnsweredWithInvalidateMUIDAndANewDiscovery)
{
    Sr& remote = addResponder();
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    // This first Discovery makes the remote answer; its answers are then switched off and cleared,
    // so only what the collision causes is seen below.
    ASSERT_TRUE(device->sendDiscovery(false, BroadcastMUID));
    muid_t old = device->getMUID();
    remote.setAnswersDiscovery(false);
    remote.clear();

    // Another device uses our MUID (with other Discovery data, so it is not our own message).
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x70, 0x01, old, 0x0FFFFFFF, identityBody(7))));
    // The MUID is already replaced when send() returns, because a quiet device handles each
    // message on the test thread.
    muid_t fresh = device->getMUID();
    EXPECT_NE(fresh, old);
    EXPECT_NE(fresh, 0u);
    // The expected InvalidateMUID comes from the new MUID to broadcast, and its body names the old
    // MUID, so other devices drop records of it.
    Bytes invalidate = Sr::ciMessage(0x7E, 0x01, fresh, 0x0FFFFFFF, Sr::muidBytes(old));
    ASSERT_EQ(remote.receivedOfType(0x7E).size(), 1u);
    EXPECT_EQ(remote.receivedOfType(0x7E)[0], invalidate);
    EXPECT_TRUE(remote.receivedOfType(0x71).empty()) << "a colliding Discovery is not answered";
    EXPECT_NE(log.text().find("MUID collision! respond with InvalidateMUID"), std::string::npos);

    // The new Discovery is sent later by the timer, not during send(), hence the wait. Offset 6 is
    // where the sender MUID is read, as elsewhere in this file.
    ASSERT_TRUE(waitUntil([&] { return !remote.receivedOfType(0x70).empty(); }));
    EXPECT_EQ(Sr::muidAt(remote.receivedOfType(0x70)[0], 6), fresh);
}

TEST_F(MIDI2DeviceFixture, InvalidatedOwnMUIDIsReplacedAndDiscoveryFollowsUnderTheNewOne)
{
    Sr& remote = addResponder();
    remote.setAnswersDiscovery(false);
    RecordingDeviceListener& listener = listenerA;
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    device->addListener(&listener);
    muid_t old = device->getMUID();
    remote.clear();

    // Real time is measured here, not the test clock, to show the re-Discovery is not sent at
    // once.
    uint32_t sent = Kelo::nowMs();
    // The remote sends InvalidateMUID from its own MUID, naming the device's current MUID in the
    // body.
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x7E, 0x01, remote.muid(), 0x0FFFFFFF, Sr::muidBytes(old))));
    muid_t fresh = device->getMUID();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(device->previousMUID(), old);
    ASSERT_EQ(listener.invalidatedList().size(), 1u);
    // The listener gets the old MUID with wasOwn true.
    EXPECT_EQ(listener.invalidatedList()[0], std::make_pair(old, true));

    ASSERT_TRUE(waitUntil([&] { return !remote.receivedOfType(0x70).empty(); }));
    int32_t delay = Kelo::msSince(sent);
    // 40 ms is only a lower bound on the real wait for the first delay; the exact delay is not
    // checked.
    EXPECT_GE(delay, 40) << "the new Discovery waits its first delay";
    EXPECT_EQ(Sr::muidAt(remote.receivedOfType(0x70)[0], 6), fresh);

    // A message to the old MUID is only logged.
    remote.send(Sr::ciMessage(0x34, 0x01, remote.muid(), old, {}));
    EXPECT_NE(log.text().find(std::string("RX mt=0x34 to previous MUID ") + muidToText(old).c_str()),
              std::string::npos);
}

TEST_F(MIDI2DeviceFixture, DiscoveryLengthAndVersionDecideBetweenReplyAndNAK)
{
    Sr& remote = addResponder();
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    const Bytes body = identityBody(3);
    struct {
        const char* description;
        uint8_t version;
        Bytes body;
        // The expected answer differs by case: 0x71 for a valid Discovery, 0x7F for a NAK.
        uint8_t answer;  // 0x71 Reply to Discovery or 0x7F NAK
    } cases[] = {
        {"30 bytes is corrupt", 0x01, Bytes(body.begin(), body.end() - 1), 0x7F},
        {"31 bytes with version 2 lacks the version 2 field", 0x02, identityBody(3), 0x7F},
        {"31 bytes with version 1 is a whole Discovery", 0x01, identityBody(3), 0x71},
        {"version 2 with its output path ID is accepted", 0x02, concat({identityBody(3), {0x00}}), 0x71},
        {"a later version with more trailing fields is accepted", 0x03, concat({identityBody(3), {0, 1, 2, 3}}),
         0x71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        remote.clear();
        ASSERT_TRUE(remote.send(Sr::ciMessage(0x70, c.version, remote.muid(), 0x0FFFFFFF, c.body)));
        std::vector<Bytes> answers = remote.received();
        // Each case must draw exactly one answer, never both a Reply and a NAK.
        ASSERT_EQ(answers.size(), 1u);
        if (c.answer == 0x7F) {
            // A NAK goes from the device to the remote's MUID with version 1 and an empty body,
            // whatever version the Discovery had.
            EXPECT_EQ(answers[0], Sr::ciMessage(0x7F, 0x01, device->getMUID(), remote.muid(), {}));
        } else {
            // The Reply body is the quiet device's own identity, so it is the same in every
            // accepting case.
            Bytes body = concat({{0x00, 0x2A, 0x1C, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
                                 {0x00, 0x04, 0x00, 0x00}});
            EXPECT_EQ(answers[0], Sr::ciMessage(0x71, 0x01, device->getMUID(), remote.muid(), body));
        }
        // Any record a case created is dropped, so every case meets the remote as an unknown MUID.
        factory->clearRemotes();
    }
}

TEST_F(MIDI2DeviceFixture, ARemoteRecordStoresItsIdentityAndAReplyIsNeverAnswered)
{
    Sr& remote = addResponder();
    remote.setAnswersDiscovery(false);
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    remote.clear();

    // A Reply reporting a receive size of 127 is sent straight to the device; a Reply must draw no
    // answer at all.
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x71, 0x01, remote.muid(), device->getMUID(), identityBody(5, 0x0C, 127))));
    EXPECT_TRUE(remote.received().empty());
    MIDI2DeviceInfo* record = factory->findRemote(remote.muid());
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->hasReplied());
    DiscoveryData data = record->discoveryData();
    EXPECT_EQ(data.manufacturer, 0x002A1Cu);
    EXPECT_EQ(data.model, 5);
    EXPECT_EQ(data.categories, 0x0C);
    EXPECT_EQ(data.receiveSize, 128u) << "a receive size below 128 is raised to 128";
    EXPECT_NE(log.text().find("reports 127 bytes receivable Sys Ex size, which is invalid. Assuming the minimum of "
                              "128 bytes [Dev]"),
              std::string::npos);
    // The remote's messages reached the device on the "BtoA" input, so its record sends back
    // through the "BtoA" output.
    EXPECT_EQ(record->outputPort(), alias("BtoA", MIDIAlias::Output)) << "the counterpart of the input it came on";

    log.clear();
    // A second MUID reporting exactly 128 shows the warning starts below 128, not at it.
    remote.send(Sr::ciMessage(0x71, 0x01, TestMUID::Other, device->getMUID(), identityBody(5, 0x0C, 128)));
    EXPECT_EQ(log.text().find("which is invalid"), std::string::npos);

    // Every Discovery from a known MUID refreshes its record, a corrupt one too.
    Kelo::KTestClock clock;
    // The test clock is advanced so each refresh gives a lastSeen that can be told apart from the
    // last.
    clock.advance(5000);
    remote.send(Sr::ciMessage(0x71, 0x01, remote.muid(), device->getMUID(), identityBody(5, 0x0C, 128)));
    EXPECT_EQ(record->lastSeen(), clock.now());
    clock.advance(5000);
    // Two body bytes make the 17-byte message in the log, far short of a Discovery, yet the known
    // MUID's lastSeen still moves.
    remote.send(Sr::ciMessage(0x70, 0x01, remote.muid(), BroadcastMUID, {0x41, 0x00}));
    EXPECT_NE(log.text().find("RX corrupt Discovery v0x01 with len=17 --> NAK"), std::string::npos);
    EXPECT_EQ(record->lastSeen(), clock.now());
}

TEST_F(MIDI2DeviceFixture, ARemoteDeviceThatChangedItsMUIDIsRekeyedOnlyAfterASecondOfSilence)
{
    Sr& remote = addResponder();
    addQuietDevice("Dev", "BtoA", "AtoB");
    Kelo::KTestClock clock;
    // The record's last-seen time is set here, at test-clock time zero, and later steps measure
    // silence from it.
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x70, 0x01, remote.muid(), 0x0FFFFFFF, identityBody(4))));
    MIDI2DeviceInfo* record = factory->findRemote(remote.muid());
    ASSERT_NE(record, nullptr);

    // Heard just now: a new MUID with the same data is a second device.
    remote.send(Sr::ciMessage(0x70, 0x01, TestMUID::Other, 0x0FFFFFFF, identityBody(4)));
    EXPECT_EQ(factory->getRemoteCount(), 2);
    factory->removeRemote(TestMUID::Other);

    // Silent for a second: the same device under a new MUID.
    clock.advance(999);
    remote.send(Sr::ciMessage(0x70, 0x01, TestMUID::Other, 0x0FFFFFFF, identityBody(4)));
    EXPECT_EQ(factory->getRemoteCount(), 2) << "999 ms is not yet a second";
    factory->removeRemote(TestMUID::Other);
    // Together with the 999 ms, this reaches 1000 ms of silence, which is the threshold that
    // rekeys.
    clock.advance(1);
    const muid_t moved = 0x00123456;
    remote.send(Sr::ciMessage(0x70, 0x01, moved, 0x0FFFFFFF, identityBody(4)));
    EXPECT_EQ(factory->getRemoteCount(), 1);
    // The same record object is found under the new MUID, and the old key is gone, so it was moved
    // and not recreated.
    EXPECT_EQ(factory->findRemote(moved), record);
    EXPECT_FALSE(factory->hasRemote(remote.muid()));
    EXPECT_NE(log.text().find(std::string("MIDI 2.0: remote device at MIDI port '") +
                                  MIDIAliasManager::describeShort(alias("BtoA", MIDIAlias::Input)).c_str() +
                                  "' with MUID " +
                              muidToText(remote.muid()).c_str() + " now using MUID " + muidToText(moved).c_str()),
              std::string::npos)
        << log.text();
}

TEST_F(MIDI2DeviceFixture, WithTheFollowUpOnExactlyTwoDiscoveriesGoOutThreeSecondsApart)
{
    Kelo::KTestClock clock;
    Sr& remote = addResponder();
    remote.setAnswersDiscovery(false);
    // addDevice leaves the device's Discovery on opening on. The follow-up is switched on here
    // after the fixture switched it off.
    MIDI2Device* device = addDevice("Dev", "BtoA", "AtoB");
    device->setDiscoveryFollowUp(true);
    ASSERT_TRUE(waitUntil([&] { return device->isOpen(); }));
    device->discoverNow(false);
    // The first Discovery goes out when the first delay has passed.
    ASSERT_TRUE(clock.advance(MIDI2Device::DiscoveryFirstDelayMs));
    ASSERT_EQ(remote.receivedOfType(0x70).size(), 1u);
    remote.clear();
    // One millisecond short of the follow-up delay nothing is sent; the next millisecond sends it,
    // pinning the boundary exactly.
    ASSERT_TRUE(clock.advance(MIDI2Device::DiscoveryFollowUpDelayMs - 1));
    EXPECT_TRUE(remote.receivedOfType(0x70).empty()) << "the follow-up waits three seconds";
    ASSERT_TRUE(clock.advance(1));
    EXPECT_EQ(remote.receivedOfType(0x70).size(), 1u);
    // Two whole regular intervals pass without a third Discovery, and the timer has stopped, as
    // regular discovery was never switched on.
    ASSERT_TRUE(clock.advance(2 * MIDI2Device::DiscoveryIntervalMs));
    EXPECT_EQ(remote.receivedOfType(0x70).size(), 1u) << "no third Discovery without regular discovery";
    EXPECT_FALSE(device->isDiscoveryTimerActive());
}

TEST_F(MIDI2DeviceFixture, AFloodOfDiscoveryFromThousandsOfMUIDsGrowsOnlyTheRemoteTable)
{
    Sr& remote = addResponder();
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    const int count = 3000;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        // Distinct identities: none of them can pass for another that changed its MUID.
        Bytes body = identityBody(6);
        // The loop index is spread over two 7-bit bytes of the body. For example, i = 200 gives
        // 0x48 and 1, so no two of the 3000 bodies are equal.
        body[7] = static_cast<uint8_t>(i & 0x7F);
        body[8] = static_cast<uint8_t>(i >> 7);
        // Each source MUID is distinct; a false return from send() counts as refused.
        refused += !remote.send(Sr::ciMessage(0x70, 0x01, 0x00100000 + static_cast<uint32_t>(i), 0x0FFFFFFF, body));
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(factory->getRemoteCount(), count);
    EXPECT_EQ(remote.receivedOfType(0x71).size(), static_cast<size_t>(count)) << "each Discovery is answered";
    factory->clearRemotes();
    // Clearing is followed by waiting until the table is empty and the device no longer reports a
    // change.
    ASSERT_TRUE(waitUntil([&] { return factory->getRemoteCount() == 0 && !device->isChanged(); }));
}

TEST_F(MIDI2DeviceFixture, StoppingInvalidatesTheMUIDOnTheWireAndLetsItGo)
{
    Sr& remote = addResponder();
    remote.setAnswersDiscovery(false);
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    const muid_t own = device->getMUID();
    ASSERT_NE(own, NoMUID);
    // A Reply to the device's MUID gives it one remote record, which must survive the stop.
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x71, 0x01, remote.muid(), own, identityBody(5))));
    ASSERT_NE(factory->findRemote(remote.muid()), nullptr);
    remote.clear();

    device->stop();
    EXPECT_EQ(device->getMUID(), NoMUID);
    std::vector<Bytes> invalidations = remote.receivedOfType(0x7E);
    ASSERT_EQ(invalidations.size(), 1u);
    // The InvalidateMUID on stopping goes from the old own MUID to broadcast and names that same
    // MUID in its body.
    EXPECT_EQ(invalidations[0], Sr::ciMessage(0x7E, 0x01, own, BroadcastMUID, Sr::muidBytes(own)));
    EXPECT_FALSE(device->isOpen());
    EXPECT_NE(factory->findRemote(remote.muid()), nullptr) << "remote records outlive the local MUID";
}

TEST_F(MIDI2DeviceFixture, WithAllMIDIPortsABroadcastGoesEverywhereAndARemoteIsAnsweredOnItsOwnPort)
{
    // Each internal pair loops its output into its input: a remote device
    // living on "BtoA" hears what is sent to that output; "AtoB" only watches.
    Sr remote(alias("BtoA", MIDIAlias::Input), alias("BtoA", MIDIAlias::Output), TestMUID::Remote, identityBody(9));
    Sr watcher(alias("AtoB", MIDIAlias::Input), alias("AtoB", MIDIAlias::Output), TestMUID::Other, identityBody(8));
    watcher.setAnswersDiscovery(false);
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");
    // With all MIDI ports on, a broadcast is sent to every output, not just the device's own
    // output pair.
    device->setAllMIDIPorts(true);
    ASSERT_TRUE(waitUntil([&] { return device->isOpen(); }));
    const muid_t own = device->getMUID();
    // The responders can also see messages other than the device's, so only those whose sender
    // MUID at offset 6 is the device's are counted.
    auto fromDevice = [own](const std::vector<Bytes>& messages) {
        std::vector<Bytes> found;
        for (const Bytes& m : messages)
            if (Sr::muidAt(m, 6) == own)
                found.push_back(m);
        return found;
    };

    // A broadcast Discovery leaves through every output; the remote answers it.
    remote.clear();
    watcher.clear();
    ASSERT_TRUE(device->sendDiscovery(false, BroadcastMUID));
    EXPECT_EQ(fromDevice(watcher.receivedOfType(0x70)).size(), 1u) << "on AtoB";
    EXPECT_EQ(fromDevice(remote.receivedOfType(0x70)).size(), 1u) << "on BtoA";
    ASSERT_TRUE(waitUntil([&] { return factory->findRemote(TestMUID::Remote) != nullptr; }));
    MIDI2DeviceInfo* record = factory->findRemote(TestMUID::Remote);
    EXPECT_EQ(record->inputPort(), alias("BtoA", MIDIAlias::Input));
    EXPECT_EQ(record->outputPort(), alias("BtoA", MIDIAlias::Output)) << "the counterpart of the input it was heard on";

    // A message to that remote goes only to its output.
    remote.clear();
    watcher.clear();
    // The remote's Discovery comes in on "BtoA"; the device's Reply must reach only that pair.
    ASSERT_TRUE(remote.send(Sr::ciMessage(0x70, 0x01, TestMUID::Remote, BroadcastMUID, identityBody(9))));
    std::vector<Bytes> replies = fromDevice(remote.receivedOfType(0x71));
    ASSERT_EQ(replies.size(), 1u);
    // Offset 10 holds the destination MUID, which must be the remote's.
    EXPECT_EQ(Sr::muidAt(replies[0], 10), TestMUID::Remote);
    EXPECT_TRUE(fromDevice(watcher.received()).empty()) << "nothing for the remote on other outputs";

    // Nothing goes to the device's own MUID or to a MUID nobody holds.
    EXPECT_FALSE(device->sendDiscovery(true, own));
    EXPECT_FALSE(device->sendDiscovery(true, 0x0654321));
}
