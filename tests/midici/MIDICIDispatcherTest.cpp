// The receiving order of MIDI-CI messages (version, address, source, dispatch),
// NAK and Invalidate MUID, with a recording fake device that captures what is
// sent and which device operations run.
#include <gtest/gtest.h>

#include <memory>

#include "MIDICITestSupport.h"
#include "foundation/core/KTime.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIDeviceContext.h"
#include "midici/MIDICIDispatcher.h"

using namespace Pk;
using Kelo::KString;

namespace {

// The MUID that FakeDevice::ciGenerateMUID installs, so a test can see that the identity's MUID
// really changed after an invalidation.
constexpr muid_t NewMUID = 0x00012345;

// Maps MUIDs to short names so the recorded call strings stay readable; any MUID not listed falls
// back to its decimal text.
std::string nameOf(muid_t muid)
{
    switch (muid) {
    case TestMUID::Own: return "own";
    case TestMUID::Remote: return "remote";
    case TestMUID::Other: return "other";
    case TestMUID::Broadcast: return "broadcast";
    case NewMUID: return "new";
    default: return std::to_string(muid);
    }
}

/** A local device named "Dev" with MUID Own that records the operations the dispatcher calls. */
class FakeDevice : public MIDICIDeviceContext {
public:
    // Marking the identity as own with MUID Own is what makes messages whose destination bytes are
    // OWN_MUID_BYTES count as addressed to this device in the tests below.
    FakeDevice()
    {
        identity.setOwn(true);
        identity.setMUID(TestMUID::Own);
    }

    KString ciDeviceName() const override { return "Dev"; }
    const MIDI2DeviceInfo& ciIdentity() const override { return identity; }
    bool ciIsStopped() const override { return stopped; }
    bool ciIsResponder() const override { return responder; }
    // Each override only appends a name to calls, so a test can compare the full order of device
    // operations as one string.
    void ciRefreshRemote(muid_t source, MIDIAlias*) override { record("refresh " + nameOf(source)); }
    void ciDiscoveryReceived(const MIDICIMessage&, MIDIAlias*) override { record("discovery"); }
    void ciEndpointInformationReceived(const MIDICIMessage&) override { record("endpoint"); }
    // Keeps the address of the offered bytes so a test can check that handlers see a copy and not
    // the caller's buffer. The return value decides whether dispatch stops here (true) or goes on
    // to "not handled --> NAK" (false).
    bool ciOfferToHandlers(const MIDICIMessage& message) override
    {
        record("handlers");
        offeredBytes = message.data();
        return handlersConsume;
    }
    void ciNAKReceived(muid_t source) override { record("nakReceived " + nameOf(source)); }
    // Swapping in NewMUID means later messages sent to Own no longer match the current MUID, which
    // the previous-MUID test relies on.
    void ciGenerateMUID(muid_t) override
    {
        record("generate");
        identity.setMUID(NewMUID);
    }
    void ciRestartDiscovery(int firstDelayMs) override { record("restartDiscovery " + std::to_string(firstDelayMs)); }
    void ciRemoveMUID(muid_t muid, bool wasOwn) override { record("remove " + nameOf(muid) + (wasOwn ? " (own)" : "")); }
    // Stores each outgoing message's bytes and reports every send as successful, so a failed send
    // is never exercised here.
    bool ciSendMessage(const MIDICIMessageBuffer& message, muid_t destination) override
    {
        record("send to " + nameOf(destination));
        sent.push_back(bytesOf(message));
        return true;
    }
    void ciUniversalSysExReceived(const MIDICIMessage&, MIDIAlias*) override { record("universal"); }
    void ciMIDI2PacketsReceived(const MIDICIMessage&, MIDIAlias*) override { record("packets"); }

    // Joins calls with "; "; an empty string therefore means no operation ran at all.
    void record(const std::string& call) { calls += (calls.empty() ? "" : "; ") + call; }

    MIDI2DeviceInfo identity;
    // These defaults give a running Responder whose handlers decline, the setup in which an
    // unhandled message ends in a NAK.
    bool stopped = false;
    bool responder = true;
    bool handlersConsume = false;
    std::string calls;
    std::vector<Bytes> sent;
    const uint8_t* offeredBytes = nullptr;
};

// The one NAK every NAK case expects: type 0x7F, version 1, from Own to Remote, with nothing
// between the 14-byte header and 0xF7, so 15 bytes.
const Bytes nakToRemote = {0xF0, 0x7E, 0x7F, 0x0D, 0x7F, 0x01, OWN_MUID_BYTES, REMOTE_MUID_BYTES, 0xF7};

/** Bytes 14 to 29 of a Discovery; their content does not matter to the dispatcher. */
const Bytes discoveryBody(16, 0x01);

// The texts the log prints for the remote and own MUIDs, as used after "src:" and "my MUID:" in
// the expected lines.
const char* const remoteText = "0x101C305 (16892677)";
const char* const ownText = "0x88CD111 (143446289)";

// The log line that follows every outgoing NAK in the expected logs.
std::string nakLogLine()
{
    return std::string("2: 'Dev' TX NAK to ") + remoteText + "\n";
}

}  // namespace

// The rows pin down the receiving order. The version check comes first: the version-0 row NAKs
// without a refresh. The address check drops a message to Other before any refresh. A message from
// the own MUID is ignored unless it is a Discovery. A Discovery or Reply goes straight to
// ciDiscoveryReceived without refresh or handlers. Endpoint Information is offered to handlers at
// version 1 but goes to ciEndpointInformationReceived at version 2.
TEST(MIDICIDispatcher, ValidatesAndDispatchesInTheReceivingOrder)
{
    // calls, log and sent are the expected call string, log text and outgoing messages; an empty
    // value means nothing happened on that channel.
    struct {
        const char* description;
        Bytes message;
        bool responder;
        bool handlersConsume;
        std::string calls;
        std::string log;
        std::vector<Bytes> sent;
    } cases[] = {
        {"an unhandled type in a 15-byte message is NAKed to its source",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x10, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7}, true, false,
         "refresh remote; handlers; send to remote",
         std::string("2: 'Dev' RX mt=0x10 src:") + remoteText + "  dst:" + ownText + " not handled --> NAK\n"
             + nakLogLine(),
         {nakToRemote}},
        {"a type a handler consumes goes no further",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7}, true, true,
         "refresh remote; handlers", "", {}},
        {"an unhandled broadcast is NAKed too, whatever the Responder switch",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x38, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES, 0xF7}, false, false,
         "refresh remote; handlers; send to remote",
         std::string("2: 'Dev' RX mt=0x38 src:") + remoteText + "  dst:broadcast MUID not handled --> NAK\n"
             + nakLogLine(),
         {nakToRemote}},
        {"version 0 to a Responder: logged and NAKed",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x00, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7}, true, false,
         "send to remote", "2: 'Dev' RX mt=0x34 with unsupported MIDI-CI version: 0x00\n" + nakLogLine(),
         {nakToRemote}},
        {"version 16 to a device that is not a Responder: only logged",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x10, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7}, false, false, "",
         "2: 'Dev' RX mt=0x34 with unsupported MIDI-CI version: 0x10\n", {}},
        {"addressed to another MUID: logged, no NAK, no refresh",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OTHER_MUID_BYTES, 0xF7}, true, false, "",
         std::string("2: 'Dev' RX mt=0x34 not addressed to me (my MUID:") + ownText + ") --> ignored\n", {}},
        {"own MUID as source, Get Property Data to broadcast: silently ignored",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, OWN_MUID_BYTES, BROADCAST_BYTES, 0xF7}, true, false, "", "", {}},
        {"own MUID as source, Discovery: on to the loop-back test",
         concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01, OWN_MUID_BYTES, BROADCAST_BYTES}, discoveryBody, {0xF7}}),
         true, false, "discovery", "", {}},
        {"Discovery from a remote (the device refreshes the record it looks up)",
         concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES}, discoveryBody, {0xF7}}),
         true, false, "discovery", "", {}},
        {"version 2 Reply to Discovery with its trailing fields",
         concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x71, 0x02, REMOTE_MUID_BYTES, OWN_MUID_BYTES}, discoveryBody,
                 {0x00, 0x7F, 0xF7}}),
         true, false, "discovery", "", {}},
        {"Endpoint Information inquiry with version 1: offered, declined, NAKed",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x72, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0x03, 0xF7}, true, false,
         "refresh remote; handlers; send to remote",
         std::string("2: 'Dev' RX mt=0x72 src:") + remoteText + "  dst:" + ownText + " not handled --> NAK\n"
             + nakLogLine(),
         {nakToRemote}},
        {"Endpoint Information inquiry with version 2",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x72, 0x02, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0x03, 0xF7}, true, false,
         "refresh remote; endpoint", "", {}},
        {"version 2 NAK with status and text fields",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x7F, 0x02, REMOTE_MUID_BYTES, OWN_MUID_BYTES,
          0x34, 0x41, 0x00, 0, 0, 0, 0, 0, 0x02, 0x00, 'n', 'o', 0xF7},
         true, false, "refresh remote; nakReceived remote", std::string("2: 'Dev' RX NAK from MUID ") + remoteText + "\n",
         {}},
        {"Invalidate MUID naming another device",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES, OTHER_MUID_BYTES, 0xF7}, true,
         false, "refresh remote; remove other", "3: MIDI 2.0 'Dev': RX InvalidateMUID:0x080C101 (8438017)\n", {}},
        {"Invalidate MUID naming this device: new MUID, rediscovery, removal",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES, OWN_MUID_BYTES, 0xF7}, true,
         false, "refresh remote; generate; restartDiscovery 50; remove own (own)",
         std::string("3: MIDI 2.0 'Dev': RX InvalidateMUID:") + ownText
             + " --> this device's MUID got invalidated.\n",
         {}},
        {"Invalidate MUID one byte short: warning and NAK",
         {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES, 0x01, 0x02, 0x03, 0xF7}, true, false,
         "refresh remote; send to remote", "1: MIDI 2.0 'Dev': RX InvalidateMUID with invalid len=18\n" + nakLogLine(),
         {nakToRemote}},
    };
    // A fresh device, dispatcher and log capture for each row keep the calls, log and sent bytes
    // from leaking between rows.
    for (const auto& c : cases) {
        FakeDevice device;
        device.responder = c.responder;
        device.handlersConsume = c.handlersConsume;
        MIDICIDispatcher dispatcher(device);
        LogCapture log;
        // The alias argument is nullptr; FakeDevice ignores it in every override.
        dispatcher.processMIDIMessage(viewOf(c.message), nullptr);
        EXPECT_EQ(device.calls, c.calls) << c.description;
        EXPECT_EQ(log.text(), c.log) << c.description;
        EXPECT_EQ(device.sent, c.sent) << c.description;
    }
}

// A rejected message must leave lastMessageReceived at 0, while an accepted one stamps it with the
// current time.
TEST(MIDICIDispatcher, OnlyAcceptedMessagesSetTheReceiveTime)
{
    FakeDevice device;
    MIDICIDispatcher dispatcher(device);
    LogCapture log;
    // The destination is Other, so the address check drops it before anything stamps the time.
    const Bytes foreign = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OTHER_MUID_BYTES, 0xF7};
    dispatcher.processMIDIMessage(viewOf(foreign), nullptr);
    EXPECT_EQ(dispatcher.lastMessageReceived(), 0u);

    device.handlersConsume = true;
    const Bytes accepted = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7};
    // Sampled just before dispatch; the stamp must not be earlier than this moment.
    uint32_t before = Kelo::nowMs();
    dispatcher.processMIDIMessage(viewOf(accepted), nullptr);
    EXPECT_FALSE(Kelo::msBefore(dispatcher.lastMessageReceived(), before));
}

// After a remote invalidates Own, the dispatcher keeps Own as previousMUID and logs late messages
// to it instead of treating them as foreign.
TEST(MIDICIDispatcher, MessagesToTheMUIDThatWasInvalidatedAreLoggedAsToThePreviousMUID)
{
    FakeDevice device;
    MIDICIDispatcher dispatcher(device);
    LogCapture log;
    const Bytes invalidateOwn = {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES,
                                 OWN_MUID_BYTES, 0xF7};
    dispatcher.processMIDIMessage(viewOf(invalidateOwn), nullptr);
    // ASSERT rather than EXPECT: the second half only makes sense once the MUID has moved to
    // NewMUID.
    ASSERT_EQ(device.identity.muid(), NewMUID);
    EXPECT_EQ(dispatcher.previousMUID(), TestMUID::Own);

    // Clearing both log and calls leaves only the second message's effects to check.
    log.clear();
    device.calls.clear();
    const Bytes toOldMUID = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7};
    dispatcher.processMIDIMessage(viewOf(toOldMUID), nullptr);
    EXPECT_EQ(log.text(), std::string("2: 'Dev' RX mt=0x34 to previous MUID ") + ownText + " --> ignored\n");
    // Not even the source refresh runs for a message to the previous MUID.
    EXPECT_EQ(device.calls, "");
}

// Handlers must receive a private copy of a MIDI-CI message. Other SysEx is routed by its second
// byte or, as in the last row, reaches no device operation at all.
TEST(MIDICIDispatcher, SysExIsRoutedByKindAndMIDICIIsProcessedOnAPrivateCopy)
{
    FakeDevice device;
    device.handlersConsume = true;
    MIDICIDispatcher dispatcher(device);
    const Bytes ci = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7};
    dispatcher.processMIDIMessage(viewOf(ci), nullptr);
    EXPECT_EQ(device.calls, "refresh remote; handlers");
    // The handler's pointer differs from the caller's buffer address, so the dispatcher copied the
    // message before offering it.
    EXPECT_NE(device.offeredBytes, ci.data());

    struct {
        const char* description;
        Bytes message;
        std::string calls;
    } cases[] = {
        {"identity request", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "universal"},
        {"MIDI 2.0 packets", {0xF0, 0x7D, 0x00, 1, 2, 3, 4, 0xF7}, "packets"},
        {"manufacturer SysEx", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0xF7}, ""},
        {"no SysEx start", {0xF7, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7}, ""},
    };
    // One device and dispatcher serve every row; only calls is cleared between rows.
    for (const auto& c : cases) {
        device.calls.clear();
        dispatcher.processMIDIMessage(viewOf(c.message), nullptr);
        EXPECT_EQ(device.calls, c.calls) << c.description;
    }
}

// The messages include an unhandled type and a version-0 message, either of which would be NAKed
// on a running Responder. A stopped device must neither log nor call anything for them.
TEST(MIDICIDispatcher, StoppedDeviceIgnoresEverything)
{
    FakeDevice device;
    device.stopped = true;
    MIDICIDispatcher dispatcher(device);
    LogCapture log;
    const Bytes messages[] = {
        {0xF0, 0x7E, 0x7F, 0x0D, 0x10, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7},
        {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x00, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7},
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
    };
    for (const Bytes& message : messages)
        dispatcher.processMIDIMessage(viewOf(message), nullptr);
    EXPECT_EQ(device.calls, "");
    EXPECT_EQ(log.text(), "");

    // invalidateOwnMUID also does nothing on a stopped device: no broadcast, no removal, no new
    // MUID.
    dispatcher.invalidateOwnMUID();
    EXPECT_EQ(device.calls, "") << "a stopped device has no MUID to invalidate";
}

TEST(MIDICIDispatcher, EveryPrefixOfAMessageIsHandledWithoutReadingPastItsEnd)
{
    // Each prefix as it is (cut: never answered) and closed with 0xF7 (too
    // short for Invalidate MUID below 19 bytes: NAKed).
    const Bytes full = {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES, OTHER_MUID_BYTES};
    // full is an 18-byte Invalidate MUID without its 0xF7, so sizes run from 0 to 19. Example:
    // length 14 closed gives 15 bytes, which is long enough to refresh and NAK but shorter than
    // 19. Length 18 closed gives the complete 19-byte message naming Other.
    for (size_t length = 0; length <= full.size(); ++length) {
        for (bool closed : {false, true}) {
            FakeDevice device;
            MIDICIDispatcher dispatcher(device);
            LogCapture log;
            const size_t size = length + (closed ? 1 : 0);
            // An exact-size heap copy, so that AddressSanitizer sees any read past the end.
            std::unique_ptr<uint8_t[]> prefix(new uint8_t[size ? size : 1]);
            std::copy(full.begin(), full.begin() + static_cast<long>(length), prefix.get());
            if (closed)
                prefix[length] = 0xF7;
            dispatcher.processMIDIMessage(MIDICIMessage(prefix.get(), static_cast<int>(size)), nullptr);
            // Cut prefixes and closed ones below 15 bytes must neither send nor remove. Closed
            // sizes 15 to 18 are NAKed as too short. Only 19 bytes removes Other.
            if (!closed || size < 15)
                EXPECT_TRUE(device.calls.find("send") == std::string::npos &&
                            device.calls.find("remove") == std::string::npos)
                    << size << (closed ? " closed: " : " cut: ") << device.calls;
            else if (size < 19)
                EXPECT_EQ(device.calls, "refresh remote; send to remote") << size << ": too short, NAKed";
            else
                EXPECT_EQ(device.calls, "refresh remote; remove other") << size;
        }
    }
}

// A NAK needs the source MUID at bytes 6 to 9. Nine bytes fall one short: the call fails, logs,
// sends nothing and leaves the count at 0. Ten bytes suffice even without a closing 0xF7, and give
// exactly nakToRemote.
TEST(MIDICIDispatcher, SendsNAKOnlyWhenTheIncomingMessageNamesItsSource)
{
    FakeDevice device;
    MIDICIDispatcher dispatcher(device);
    LogCapture log;
    const Bytes nineBytes = {0xF0, 0x7E, 0x7F, 0x0D, 0x10, 0x01, 0x05, 0x06, 0x07};
    EXPECT_FALSE(dispatcher.sendNAK(viewOf(nineBytes)));
    EXPECT_EQ(log.text(),
              "1: MIDI 2.0 'Dev' cannot send NAK: incoming message does not specify source MUID (len=9)\n");
    EXPECT_TRUE(device.sent.empty());
    EXPECT_EQ(dispatcher.sentMessageCount(), 0u);

    const Bytes tenBytes = {0xF0, 0x7E, 0x7F, 0x0D, 0x10, 0x01, REMOTE_MUID_BYTES};
    EXPECT_TRUE(dispatcher.sendNAK(viewOf(tenBytes)));
    EXPECT_EQ(device.sent, std::vector<Bytes>{nakToRemote});
    EXPECT_EQ(dispatcher.sentMessageCount(), 1u);
}

// The order is broadcast, remove, generate. The sent message therefore still carries Own as both
// source and invalid MUID, because it is built before the new MUID is drawn.
TEST(MIDICIDispatcher, InvalidatingTheOwnMUIDBroadcastsItRemovesItAndDrawsANewOne)
{
    FakeDevice device;
    MIDICIDispatcher dispatcher(device);
    LogCapture log;
    dispatcher.invalidateOwnMUID();
    EXPECT_EQ(device.calls, "send to broadcast; remove own (own); generate");
    const Bytes invalidateOwn = {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01, OWN_MUID_BYTES, BROADCAST_BYTES,
                                 OWN_MUID_BYTES, 0xF7};
    EXPECT_EQ(device.sent, std::vector<Bytes>{invalidateOwn});
    EXPECT_EQ(log.text(), std::string("2: 'Dev' TX InvalidateMUID (broadcast) invalidMUID: ") + ownText + "\n");
    EXPECT_EQ(device.identity.muid(), NewMUID);
    EXPECT_EQ(dispatcher.previousMUID(), NoMUID) << "only a remote invalidation sets the previous MUID";
    EXPECT_EQ(dispatcher.sentMessageCount(), 1u);
    // sentMessageCount counted the one broadcast; resetSentMessageCount sets it back to 0.
    dispatcher.resetSentMessageCount();
    EXPECT_EQ(dispatcher.sentMessageCount(), 0u);
}
