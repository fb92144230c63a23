// Property Exchange against what a peer can make of it: requests beyond the
// remote's simultaneous-request limit wait in order and all end, a body grows
// with the bytes that arrive and gives its memory back, chunk lengths that do
// not add up (or exceed the own receivable size) end their request, a reply
// whose chunks keep coming never times out, chunks go out as fast as the
// output takes them, and what all remotes together make the device hold stays
// within the peer memory budget. Two devices on internal ports or a scripted remote, time
// on the stepped clock.
#include <algorithm>

#include "PropertyExchangeTestSupport.h"

using namespace PE;
using Kelo::KString;
using Kelo::KVar;

namespace {

/** A JSON string of length bytes, lower-case letters from seed on. */
std::string jsonText(size_t length, char seed = 'a')
{
    std::string text = "\"";
    for (size_t i = 0; text.size() < length - 1; ++i)
        text.push_back(static_cast<char>('a' + (seed - 'a' + i) % 26));
    return text + "\"";
}

// ---------------------------------------------------------------- two devices

class PEPeerTwoDevices : public MIDI2DeviceFixture {
protected:
    using Handler = Pk::MIDICIPropertyExchangeHandler;

    /** A (Initiator) and B (Responder allowing maxB simultaneous requests), discovered and capabilities known. */
    void startDevices(int maxB)
    {
        a = addDevice("A", "BtoA", "AtoB", 1);
        b = addDevice("B", "AtoB", "BtoA", 2);
        a->setIsInitiator(true);
        Handler& pa = a->propertyExchangeHandler();
        pa.setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        pa.setAutoInquire(true);
        pa.addRequestListener(&requestsA);
        a->identity().properties().setMaxSimultaneousRequests(127);
        b->propertyExchangeHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        Pk::MIDICIPropertyExchangeData& own = b->identity().properties();
        own.setMaxSimultaneousRequests(maxB);
        KVar list(KVar::KindArray);
        for (int i = 0; i < 130; ++i) {
            KVar entry(KVar::KindObject);
            entry.setMember("resource", KString::formatted("X-%d", i));
            entry.setMember("canSet", "full");
            list.append(std::move(entry));
        }
        own.setResource("ResourceList", list);
        own.setResource("X-Big", KVar(KString(std::string(256 * 1024 - 2, 'b').c_str())));  // 256 KiB as JSON
        ASSERT_TRUE(runUntil([&] { return requestsA.endCount() == 1; }, 2000)) << log.text();  // "ResourceList"
        requestsA.clear();
        ASSERT_NE(nullptr, bSeenByA());
        ASSERT_EQ(maxB, bSeenByA()->properties().maxSimultaneousRequests());
    }
    void TearDown() override
    {
        if (a)
            a->propertyExchangeHandler().removeRequestListener(&requestsA);
        MIDI2DeviceFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& done, int maxMs)
    {
        for (int t = 0; t < maxMs && !done(); t += 10)
            clock.advance(10);
        return done();
    }
    Pk::MIDI2DeviceInfo* bSeenByA() { return factory->findRemote(b->getMUID()); }
    Handler::PERequest* set(int index, size_t bodySize)
    {
        const std::string body = jsonText(bodySize, static_cast<char>('a' + index % 20));
        return a->propertyExchangeHandler().setPropertyByMUID(b->getMUID(), KString::formatted("X-%d", index),
                                                              std::vector<uint8_t>(body.begin(), body.end()));
    }

    /**
     * Starts overlapping Sets of 1,000 bytes (three chunks at B's receive size
     * of 512), first two, then 128; every one is answered with 200, once, in
     * the order asked, and B stores every body.
     */
    void everySetIsAnswered()
    {
        int first = 0;
        for (int count : {2, 128}) {
            SCOPED_TRACE(count);
            requestsA.clear();
            for (int i = 0; i < count; ++i)
                ASSERT_NE(nullptr, set(first + i, 1000)) << i;
            ASSERT_TRUE(runUntil([&] { return requestsA.endCount() >= static_cast<size_t>(count); }, 20000))
                << requestsA.endCount() << " of " << count << " ended\n" << log.text();
            clock.advance(4000);  // nothing ends twice, nothing late
            std::vector<Recorder::End> ends = requestsA.ends();
            ASSERT_EQ(static_cast<size_t>(count), ends.size());
            for (int i = 0; i < count; ++i) {
                const Recorder::End& end = ends[static_cast<size_t>(i)];
                EXPECT_EQ("setOK", end.kind) << i << ": " << end.status << " " << end.text;
                EXPECT_EQ(KString::formatted("X-%d", first + i).c_str(), end.resource) << "in the order asked";
                const std::string body = jsonText(1000, static_cast<char>('a' + (first + i) % 20));
                EXPECT_EQ(body, b->identity().properties().resource(KString::formatted("X-%d", first + i))
                                    .toText(KVar::Compact)
                                    .c_str());
            }
            EXPECT_EQ(0, a->propertyExchangeHandler().activeRequestCount());
            EXPECT_EQ(0, b->propertyExchangeHandler().activeRequestCount());
            first += count;
        }
        EXPECT_EQ(std::string::npos, log.text().find("too many requests")) << "B never had to refuse one";
    }

    Kelo::KTestClock clock;
    Pk::MIDI2Device* a = nullptr;
    Pk::MIDI2Device* b = nullptr;
    Recorder requestsA;
};

TEST_F(PEPeerTwoDevices, RequestsBeyondTheRemotesLimitWaitInOrderAndAllAreAnswered)
{
    startDevices(1);  // B takes one request at a time: A's others wait their turn
    everySetIsAnswered();
}

TEST_F(PEPeerTwoDevices, InterleavedInquiriesAreAllAnsweredWhenTheResponderTakesSeveral)
{
    // B takes four at a time but has never asked A's own limit (1 for all it
    // knows); A's chunks go out on the chunk timer, so B receives several
    // inquiries at once. Each reply goes out when its inquiry is complete.
    startDevices(4);
    a->propertyExchangeHandler().setChunkInterval(10);
    everySetIsAnswered();
}

TEST_F(PEPeerTwoDevices, ALargeReplyGoesOutWithoutWaitingForTheChunkTimer)
{
    startDevices(1);
    ASSERT_NE(nullptr, a->propertyExchangeHandler().getProperty(bSeenByA(), "X-Big"));
    // In memory the output takes every chunk at once: the reply is whole
    // before the clock moves (at one chunk per 10 ms tick it took seconds).
    ASSERT_EQ(1u, requestsA.endCount()) << log.text();
    EXPECT_EQ("getReply", requestsA.last().kind);
    EXPECT_EQ(256 * 1024, bSeenByA()->properties().resource("X-Big").toText(KVar::Compact).length());

    // A chunk interval paces the reply on the chunk timer again.
    b->propertyExchangeHandler().setChunkInterval(10);
    requestsA.clear();
    ASSERT_NE(nullptr, a->propertyExchangeHandler().getProperty(bSeenByA(), "X-Big"));
    EXPECT_EQ(0u, requestsA.endCount());
    const int before = requestsA.chunks.load();
    clock.advance(100);
    const int tenTicks = requestsA.chunks.load() - before;
    EXPECT_GE(tenTicks, 9);
    EXPECT_LE(tenTicks, 11);
    ASSERT_TRUE(runUntil([&] { return requestsA.endCount() == 1; }, 20000));
    EXPECT_EQ("getReply", requestsA.last().kind);
}

TEST_F(PEPeerTwoDevices, PacedChunksGoOutAtTheirDueTimeNotOnATick)
{
    // Each chunk is due a whole interval after the one before; nothing rounds
    // that to a periodic tick (35 ms would become 40 on a 10 ms tick).
    startDevices(1);
    b->propertyExchangeHandler().setChunkInterval(35);
    ASSERT_NE(nullptr, a->propertyExchangeHandler().getProperty(bSeenByA(), "X-Big"));
    std::vector<uint32_t> arrivals;
    int seen = requestsA.chunks.load();
    for (int ms = 0; ms < 400; ++ms) {
        clock.advance(1);
        if (requestsA.chunks.load() != seen) {
            seen = requestsA.chunks.load();
            arrivals.push_back(clock.now());
        }
    }
    ASSERT_GE(arrivals.size(), 10u);
    for (size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_EQ(35u, arrivals[i] - arrivals[i - 1]) << "chunk " << i;
    a->propertyExchangeHandler().cancelAllRequests();
}

// ---------------------------------------------------------------- a scripted remote

class PEPeerScripted : public ScriptFixture {
protected:
    /** Sets the receivable size the local device declares. */
    void declareReceiveSize(uint32_t size)
    {
        Pk::DiscoveryData data = local->identity().discoveryData();
        data.receiveSize = size;
        local->setDiscoveryData(data);
    }
    int get(const char* resource)
    {
        size_t before = chunksOfType(Get).size();
        pe().getProperty(remoteInfo(), resource);
        std::vector<Chunk> inquiries = chunksOfType(Get);
        return inquiries.size() > before ? inquiries.back().requestID : -1;
    }
};

TEST_F(PEPeerScripted, WaitingRequestsAreBoundedAndTheRestGoOutInOrderAsEachEnds)
{
    startWithRemote();  // the remote allows one request at a time
    local->identity().properties().setMaxSimultaneousRequests(127);
    std::vector<Handler::PERequest*> slots;
    for (int i = 0; i < 1 + Handler::MaxWaitingRequests; ++i)
        slots.push_back(pe().getProperty(remoteInfo(), KString::formatted("X-%d", i)));
    for (Handler::PERequest* s : slots)
        ASSERT_NE(nullptr, s);
    EXPECT_EQ(nullptr, pe().getProperty(remoteInfo(), "X-Over")) << "the queue is full";
    EXPECT_NE(std::string::npos, log.text().find("requests already wait for that device"));
    EXPECT_EQ(1u, remote->receivedOfType(Get).size());

    // Answered one by one, the waiting requests go out in the order asked,
    // and nothing times out while a request waits for its turn longer than 3 s.
    for (int i = 0; i <= Handler::MaxWaitingRequests; ++i) {
        std::vector<Chunk> inquiries = chunksOfType(Get);
        ASSERT_EQ(static_cast<size_t>(i + 1), inquiries.size()) << log.text();
        const Chunk& inquiry = inquiries.back();
        EXPECT_EQ(KString::formatted(R"({"resource":"X-%d"})", i).c_str(), inquiry.header);
        clock.advance(40);
        fromRemote(GetReply, static_cast<uint8_t>(inquiry.requestID), R"({"status":200})", 1, 1,
                   std::to_string(i));
        ASSERT_TRUE(runUntil([&] { return chunksOfType(Get).size() > static_cast<size_t>(i + 1)
                                          || i == Handler::MaxWaitingRequests; },
                             100));
    }
    std::vector<Recorder::End> ends = requests.ends();
    ASSERT_EQ(static_cast<size_t>(1 + Handler::MaxWaitingRequests), ends.size());
    for (const Recorder::End& end : ends)
        EXPECT_EQ("getReply", end.kind);
    EXPECT_EQ(0, pe().activeRequestCount());
}

TEST_F(PEPeerScripted, ABodyHoldsOnlyWhatArrivedAndGivesItsMemoryBack)
{
    startWithRemote();
    KVar declared;
    ASSERT_TRUE(declared.parse(R"([{"resource":"X-Notes","canSet":"full"}])").ok());
    local->identity().properties().setResource("ResourceList", declared);
    // 8,000 chunks of 460 bytes announced (3.5 MiB, under the bound); one sent.
    const std::string piece(460, 'a');
    fromRemote(Set, 3, R"({"resource":"X-Notes"})", 8000, 1, piece);
    Handler::PERequest* slot = requests.lastChunkSlot.load();
    ASSERT_NE(nullptr, slot);
    EXPECT_GE(pe().bodyCapacity(slot), piece.size());
    EXPECT_LE(pe().bodyCapacity(slot), 2 * piece.size()) << "about one chunk, not the announced body";
    fromRemote(Set, 3, "", 8000, 2, piece);
    EXPECT_LE(pe().bodyCapacity(slot), 4 * piece.size());

    clock.advance(3100);  // the inquiry times out
    ASSERT_EQ(1u, requests.endCount());
    EXPECT_EQ("failed", requests.last().kind);
    EXPECT_EQ(0u, pe().bodyCapacity(slot));

    // A body that was received whole and answered gives its memory back too.
    const std::string body = jsonText(2000);
    fromRemote(Set, 4, R"({"resource":"X-Notes"})", 5, 1, body.substr(0, 400));
    for (int n = 2; n <= 5; ++n)
        fromRemote(Set, 4, "", 5, n, body.substr(static_cast<size_t>(n - 1) * 400, 400));
    ASSERT_EQ(2u, requests.endCount());
    EXPECT_EQ("replySent", requests.last().kind);
    EXPECT_EQ(0u, pe().bodyCapacity(requests.lastChunkSlot.load()));
}

TEST_F(PEPeerScripted, HostileRemotesCannotMakeTheDeviceHoldMoreThanThePeerMemoryBudget)
{
    // 16,384 invented remotes (the whole remote table), each opening as many
    // Set inquiries as the device takes and never finishing them.
    startWithRemote();
    KVar declared;
    ASSERT_TRUE(declared.parse(R"([{"resource":"X-Notes","canSet":"full"}])").ok());
    local->identity().properties().setResource("ResourceList", declared);
    const int perRemote = 4;
    local->identity().properties().setMaxSimultaneousRequests(perRemote);
    Pk::MIDICIMemoryBudget& budget = factory->peerMemory();
    budget.setLimit(Pk::MIDICIMemoryBudget::MinimumLimit);
    const size_t limit = budget.limit();
    const std::string piece(400, 'h');
    const int remotes = Pk::MIDI2Factory::DefaultRemoteLimit;
    size_t mostUsed = 0;
    for (int r = 0; r < remotes; ++r) {
        const uint32_t muid = 0x0200000 + static_cast<uint32_t>(r);
        remote->send(ScriptedResponder::ciMessage(0x70, 0x01, muid, TestMUID::Broadcast, identityBody(9, 0x08)));
        for (int id = 0; id < perRemote; ++id)
            remote->send(message(Set, muid, ownMUID, static_cast<uint8_t>(id), R"({"resource":"X-Flood"})", 1000, 1,
                                 piece));
        mostUsed = std::max(mostUsed, budget.used());
        if (r % 1024 == 1023)
            remote->clear();  // what the device sent back is counted below, not kept
    }
    EXPECT_LE(mostUsed, limit);
    EXPECT_GT(mostUsed, limit - 4096) << "the budget was what bounded the bodies";
    EXPECT_GT(budget.refusedCount(), 0u);
    EXPECT_NE(std::string::npos, log.text().find("the peer memory budget of 4 MiB is used up")) << "told once a second";

    // Refused requests ended at once with 413; the rest end with their time-out
    // and every byte goes back.
    clock.advance(Handler::ReplyTimeoutMs + 100);
    EXPECT_EQ(0, pe().activeRequestCount());
    EXPECT_EQ(0u, budget.used());
    size_t tooLarge = 0;
    for (const auto& end : requests.ends())
        tooLarge += end.status == 413 ? 1 : 0;
    EXPECT_GT(tooLarge, 0u);
    EXPECT_LT(tooLarge, static_cast<size_t>(remotes) * perRemote);

    // The device still serves a well-behaved remote.
    remote->clear();
    requests.clear();
    remote->send(ScriptedResponder::ciMessage(0x70, 0x01, TestMUID::Remote, TestMUID::Broadcast, identityBody(9, 0x08)));
    fromRemote(Set, 9, R"({"resource":"X-Notes"})", 1, 1, R"("fine")");
    ASSERT_EQ(1u, requests.endCount()) << log.text();
    EXPECT_EQ("replySent", requests.last().kind);
    EXPECT_EQ(200, requests.last().status);
}

TEST_F(PEPeerScripted, ChunkLengthsThatDoNotAddUpEndTheRequestAndAreNeverSuccess)
{
    startWithRemote();
    declareReceiveSize(1000);
    const std::string header = R"({"status":200})";
    auto reply = [&](int id, int count, int number, const std::string& payload, int extraBytes = 0) {
        Bytes m = message(GetReply, TestMUID::Remote, ownMUID, static_cast<uint8_t>(id), number == 1 ? header : "",
                          count, number, payload);
        m.insert(m.end() - 1, static_cast<size_t>(extraBytes), 0x20);
        return m;
    };
    struct Case {
        const char* name;
        int count;
        size_t payload;   // per chunk
        int extraBytes;   // after the payload, before 0xF7
        bool ok;
        const char* text; // what the request ends with, or the warning of an accepted chunk
    };
    // A chunk is 24 bytes + header + payload; 1,000 is the declared size.
    const Case cases[] = {
        // 65,538-byte chunks: the 14-bit payload length wrapped to 65,500 & 0x3FFF.
        {"wrapped", 4, 65538 - 24 - header.size(), 0, false,
         "chunk length mismatch: header 14 + payload 16348 + 24 bytes, but the message has 65538"},
        {"stray byte", 2, 300, 1, false, "chunk length mismatch: header 14 + payload 300 + 24 bytes, but the message "
                                         "has 339"},
        {"over the size", 2, 1000 - 24 - header.size() + 3, 0, false,
         "chunk of 1003 bytes is larger than the receivable size of 1000 bytes"},
        {"two bytes over", 2, 1000 - 24 - header.size() + 2, 0, true,
         "chunk of 1002 bytes is larger than the receivable size of 1000 bytes (taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        log.clear();
        remoteInfo()->properties().removeResource("X-Data");
        const int id = get("X-Data");
        ASSERT_GE(id, 0);
        std::string body = "\"" + std::string(c.payload * static_cast<size_t>(c.count) - 2, 'x') + "\"";
        for (int n = 1; n <= c.count && requests.endCount() == 0; ++n)
            remote->send(reply(id, c.count, n, body.substr(static_cast<size_t>(n - 1) * c.payload, c.payload),
                               c.extraBytes));
        ASSERT_EQ(1u, requests.endCount()) << log.text();
        const Recorder::End end = requests.last();
        if (c.ok) {
            EXPECT_EQ("getReply", end.kind);
            EXPECT_TRUE(remoteInfo()->properties().hasResource("X-Data", false));
        } else {
            EXPECT_EQ("error", end.kind);
            EXPECT_EQ(400, end.status);
            EXPECT_EQ(c.text, end.text);
            EXPECT_FALSE(remoteInfo()->properties().hasResource("X-Data", false)) << "a partial body is never kept";
        }
        EXPECT_NE(std::string::npos, log.text().find(c.text)) << log.text();
        EXPECT_EQ(0, pe().activeRequestCount());
        clock.advance(4000);
        EXPECT_EQ(1u, requests.endCount()) << "ends once";
    }
}

TEST_F(PEPeerScripted, AReplyWhoseChunksKeepComingNeverTimesOut)
{
    startWithRemote();
    const int id = get("X-Slow");
    ASSERT_GE(id, 0);
    clock.advance(Handler::ReplyTimeoutMs - 100);
    const int count = 6;
    const std::string body = "\"" + std::string(count * 400 - 2, 'q') + "\"";
    for (int n = 1; n <= count; ++n) {
        fromRemote(GetReply, static_cast<uint8_t>(id), n == 1 ? R"({"status":200})" : "", count, n,
                   body.substr(static_cast<size_t>(n - 1) * 400, 400));
        if (n < count)
            clock.advance(Handler::ReplyTimeoutMs - 100);  // each chunk just before the time-out
    }
    ASSERT_EQ(1u, requests.endCount()) << log.text();
    EXPECT_EQ("getReply", requests.last().kind);
    EXPECT_EQ(200, requests.last().status);
    EXPECT_TRUE(remote->receivedOfType(Notify).empty());
}

}  // namespace
