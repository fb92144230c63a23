// The local device as Property Exchange Responder, driven by a scripted remote
// device over internal ports: capability inquiry, Get and Set Property Data
// answered from the own resources, chunk sizes that fit the remote, and every
// error of the chunk receive path answered with its status and text.
#include "PropertyExchangeTestSupport.h"

using namespace PE;
using Kelo::KString;
using Kelo::KVar;

namespace {

/** Printable ASCII that JSON writes as it is (no quote, backslash or slash), varied. */
std::string variedText(size_t length)
{
    // Builds the text one accepted character at a time, so it always ends with exactly `length`
    // characters.
    std::string text;
    text.reserve(length);
    // The fixed seed makes the text the same on every run, so a failing chunk can be reproduced.
    uint32_t x = 12345;
    while (text.size() < length) {
        // Linear congruential step; the unsigned multiply wraps modulo 2^32, which is defined
        // behaviour for uint32_t.
        x = x * 1103515245u + 12345u;
        // Bits 16 and up, taken modulo 95 and added to the space character, give a code from 0x20
        // to 0x7E, which is always printable ASCII.
        char c = static_cast<char>(' ' + (x >> 16) % 95);
        // Dropping the three characters JSON would escape keeps the serialized body equal to the
        // text in quotes, which lets the tests compare whole bodies byte for byte.
        if (c != '"' && c != '\\' && c != '/')
            text.push_back(c);
    }
    return text;
}

class PEResponder : public ScriptFixture {};

// One receive size the remote announces in its Discovery, paired with the full message size
// expected for each chunk.
struct SizeCase {
    uint32_t receiveSize;
    size_t largestMessage;  // what each chunk may take: the receive size, within 128 and 16384
};

class PEResponderSizes : public ScriptFixture, public ::testing::WithParamInterface<SizeCase> {};

// 40000 characters give several chunks even at the largest size, so the check that every chunk but
// the last is full is exercised in every case.
TEST_P(PEResponderSizes, GetReplyChunksFitTheRemoteReceiveSizeAndCarryTheResourceWhole)
{
    const SizeCase c = GetParam();
    const std::string text = variedText(40000);
    // The remote's Discovery carries c.receiveSize, which the local device must respect when it
    // sends chunks.
    startWithRemote(c.receiveSize);
    local->identity().properties().setResource("X-Text", KVar(KString(text.c_str())));
    fromRemote(Get, 3, R"({"resource":"X-Text"})", 1, 1);
    // Steps the clock until the single end, the replySent, is recorded; the 120000 ms bound leaves
    // room for the many chunks of the smallest sizes.
    ASSERT_TRUE(runUntil([&] { return requests.endCount() == 1; }, 120000));
    EXPECT_EQ("replySent", requests.last().kind);

    // Chunks are read by the published layout in the support header, not by the handler's own
    // parser.
    std::vector<Chunk> chunks = chunksOfType(GetReply);
    ASSERT_FALSE(chunks.empty());
    std::string body;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        ASSERT_TRUE(chunk.valid) << i;
        EXPECT_EQ(3, chunk.requestID);
        EXPECT_EQ(static_cast<int>(i + 1), chunk.number);
        EXPECT_EQ(static_cast<int>(chunks.size()), chunk.count);
        // chunk.size counts the whole SysEx message from F0 to F7, so the bound applies to the
        // full message and not only to the payload.
        EXPECT_LE(chunk.size, c.largestMessage);
        if (i + 1 < chunks.size()) {
            EXPECT_EQ(c.largestMessage, chunk.size) << "a chunk before the last is full";
        }
        // Only the first chunk carries the JSON header; later chunks have a header length of zero.
        EXPECT_EQ(i == 0, !chunk.header.empty());
        body += chunk.payload;
    }
    EXPECT_EQ(200, headerMember(chunks[0].header, "status").toInt());
    EXPECT_EQ(30, headerMember(chunks[0].header, "cacheTime").toInt());
    // The body is the resource serialized as a JSON string, that is, the text in quotes.
    EXPECT_EQ("\"" + text + "\"", body);
    // Once the last chunk is sent, the reply holds no request slot.
    EXPECT_EQ(0, pe().activeRequestCount());
}

// 100 is below the range and is raised to 128; 20000 is above it and is capped at 16384; the other
// sizes are used as announced.
INSTANTIATE_TEST_SUITE_P(ReceiveSizes, PEResponderSizes,
                         ::testing::Values(SizeCase{100, 128}, SizeCase{128, 128}, SizeCase{512, 512},
                                           SizeCase{4096, 4096}, SizeCase{20000, 16384}));

TEST_F(PEResponder, ReceiveSizeChangedMidReplyKeepsTheChunkSizeTheCountWasAnnouncedWith)
{
    // 20000 characters need five chunks of at most 4096 bytes, because four full messages minus
    // their framing cannot hold 20002 body bytes.
    const std::string text = variedText(20000);
    startWithRemote(4096);
    local->identity().properties().setResource("X-Text", KVar(KString(text.c_str())));
    fromRemote(Get, 1, R"({"resource":"X-Text"})", 1, 1);
    // A fresh Discovery from the remote, with the request still open, announces a receive size of
    // only 512.
    remote->send(ScriptedResponder::ciMessage(0x70, 0x01, TestMUID::Remote, TestMUID::Broadcast,
                                              identityBody(9, 0x08, 512)));
    // Confirms that the new size was stored, so the reply really continues after a change.
    ASSERT_EQ(512u, remoteInfo()->discoveryData().receiveSize);
    ASSERT_TRUE(runUntil([&] { return requests.endCount() == 1; }, 10000));
    std::vector<Chunk> chunks = chunksOfType(GetReply);
    ASSERT_EQ(5u, chunks.size());
    std::string body;
    for (const Chunk& chunk : chunks) {
        EXPECT_EQ(5, chunk.count);
        body += chunk.payload;
    }
    // The fourth chunk, sent after the change, is still a full 4096 bytes; a smaller chunk would
    // not match the count of 5 already announced in the earlier chunks.
    EXPECT_EQ(4096u, chunks[3].size);
    EXPECT_EQ("\"" + text + "\"", body);
}

TEST_F(PEResponder, GetInquiriesAnsweredFromOwnResources)
{
    startWithRemote();
    Pk::MIDICIPropertyExchangeData& own = local->identity().properties();
    KVar declared;
    ASSERT_TRUE(declared.parse(R"([{"resource":"X-Notes","canSet":"full"},{"resource":"X-Later","canSet":"full"}])").ok());
    own.setResource("ResourceList", declared);
    // DeviceInfo is stored as an empty object; the expected ResourceList reply lists it first,
    // ahead of the declared entries.
    own.setResource("DeviceInfo", KVar(KVar::KindObject));
    own.setResource("X-Notes", KVar("hello"));

    struct Case {
        const char* header;
        int status;
        const char* message;  // nullptr: none
        const char* body;     // nullptr: no body
    };
    const Case cases[] = {
        {R"({"resource":"X-Notes"})", 200, nullptr, R"("hello")"},
        {R"({"resource":"ResourceList"})", 200, nullptr,
         R"([{"resource":"DeviceInfo"},{"resource":"X-Notes","canSet":"full"},{"resource":"X-Later","canSet":"full"}])"},
        {R"({"resource":"X-Missing"})", 404, nullptr, nullptr},
        {R"({"resource":"X-Notes","mutualEncoding":"Mcoded7"})", 415, "encoding not supported", nullptr},
        {R"({"resource":"X-Notes","mutualEncoding":"zlib+Mcoded7"})", 415, "encoding not supported", nullptr},
        {R"({"resId":"X-Notes"})", 400, "resource not specified", nullptr},
    };
    // Each case gets its own request ID so that each reply can be matched to its inquiry.
    uint8_t requestID = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // Clears what the remote has received, so that only this case's reply is counted.
        remote->clear();
        // The reply is produced before send() returns, so no clock stepping is needed.
        fromRemote(Get, requestID, c.header, 1, 1);
        std::vector<Chunk> replies = chunksOfType(GetReply);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(requestID, replies[0].requestID);
        EXPECT_EQ(1, replies[0].count);
        EXPECT_EQ(c.status, headerMember(replies[0].header, "status").toInt());
        KVar message = headerMember(replies[0].header, "message");
        if (c.message)
            EXPECT_STREQ(c.message, message.toString().c_str());
        else
            EXPECT_TRUE(message.isNullish());
        // Error replies carry an empty payload.
        EXPECT_EQ(c.body ? c.body : "", replies[0].payload);
        ++requestID;
    }
    EXPECT_EQ(0, pe().activeRequestCount());
}

TEST_F(PEResponder, SetAcceptedOnlyForResourcesDeclaredSettable)
{
    startWithRemote();
    Pk::MIDICIPropertyExchangeData& own = local->identity().properties();
    KVar declared;
    // X-Notes and DeviceInfo are declared settable and X-Fixed is not; the cases show that
    // DeviceInfo is refused all the same.
    ASSERT_TRUE(declared.parse(R"([{"resource":"X-Notes","canSet":"full"},{"resource":"X-Fixed"},)"
                               R"({"resource":"DeviceInfo","canSet":"full"}])").ok());
    own.setResource("ResourceList", declared);
    own.setResource("X-Fixed", KVar(1));
    // A snapshot that proves the refused Set on DeviceInfo left it unchanged.
    KVar deviceInfoBefore = own.resource("DeviceInfo");

    struct Case {
        const char* header;
        const char* body;
        int status;
        const char* message;  // nullptr: none
    };
    // In order: accepted Sets; resources that exist but are not settable (405) or do not exist
    // (404); setPartial true (405) or not a boolean (400); an encoding (415); a malformed payload
    // (342), an empty payload and a missing resource (400 each).
    const Case cases[] = {
        {R"({"resource":"X-Notes"})", R"({"a":[1,2]})", 200, nullptr},
        {R"({"resource":"X-Notes","setPartial":false})", R"("again")", 200, nullptr},
        {R"({"resource":"X-Fixed"})", "2", 405, "resource 'X-Fixed' cannot be set"},
        // Neither stored nor declared: nothing of that name exists (405 is for one that exists).
        {R"({"resource":"X-Unknown"})", "2", 404, "resource 'X-Unknown' not found"},
        {R"({"resource":"DeviceInfo"})", R"({"manufacturer":"Evil"})", 405, "resource 'DeviceInfo' cannot be set"},
        {R"({"resource":"ResourceList"})", "[]", 405, "resource 'ResourceList' cannot be set"},
        {R"({"resource":"X-Notes","setPartial":true})", "1", 405, "setPartial not supported"},
        {R"({"resource":"X-Notes","setPartial":"yes"})", "1", 400, "setPartial requires a boolean value"},
        {R"({"resource":"X-Notes","mutualEncoding":"Mcoded7"})", "1", 415, "encoding not supported"},
        {R"({"resource":"X-Notes"})", R"({"a":)", 342, "cannot parse JSON payload"},
        {R"({"resource":"X-Notes"})", "", 400, "empty JSON payload"},
        {R"({})", "1", 400, "resource not specified"},
    };
    uint8_t requestID = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " " + c.body);
        remote->clear();
        // Clears the recorder too, so that endCount() counts only this case's request.
        requests.clear();
        fromRemote(Set, requestID, c.header, 1, 1, c.body);
        std::vector<Chunk> replies = chunksOfType(SetReply);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(requestID, replies[0].requestID);
        // Set replies never carry a body, whatever the status.
        EXPECT_EQ("", replies[0].payload);
        EXPECT_EQ(c.status, headerMember(replies[0].header, "status").toInt());
        KVar message = headerMember(replies[0].header, "message");
        // A message that is absent compares as the empty string.
        EXPECT_EQ(c.message ? c.message : "", std::string(message.isNullish() ? "" : message.toString().c_str()));
        ASSERT_EQ(1u, requests.endCount()) << "the request ends once for the listeners";
        Recorder::End end = requests.last();
        // A success ends as replySent, and every refusal ends as error with the same status as the
        // reply.
        EXPECT_EQ(c.status == 200 ? "replySent" : "error", end.kind);
        EXPECT_EQ(c.status, end.status);
        ++requestID;
    }
    // The second accepted Set replaced the first, and none of the refused Sets changed it.
    EXPECT_STREQ(R"("again")", own.resource("X-Notes").toText(KVar::Compact).c_str());
    EXPECT_TRUE(own.resource("X-Fixed").equals(KVar(1)));
    EXPECT_FALSE(own.hasResource("X-Unknown", false));
    EXPECT_TRUE(own.resource("DeviceInfo").equals(deviceInfoBefore));
    EXPECT_NE(std::string::npos, log.text().find("RX SetProperty('DeviceInfo') refused"));
}

TEST_F(PEResponder, CapabilityInquiryStoresTheRemoteMaximumAndIsAnswered)
{
    startWithRemote();
    // Our own maximum of 4 is what each Capability reply must carry.
    local->identity().properties().setMaxSimultaneousRequests(4);
    struct Case {
        uint8_t announced;
        int stored;
    };
    // 3 is stored as announced; 0 is stored as 1, and a log line says so.
    for (const Case& c : {Case{3, 3}, Case{0, 1}}) {
        remote->clear();
        remote->send(ScriptedResponder::ciMessage(CapInquiry, 0x01, TestMUID::Remote, ownMUID, {c.announced}));
        EXPECT_EQ(c.stored, remoteInfo()->properties().maxSimultaneousRequests());
        std::vector<Bytes> replies = remote->receivedOfType(CapReply);
        ASSERT_EQ(1u, replies.size());
        // The reply is 14 bytes of CI framing, the maximum at byte 14, and F7.
        EXPECT_EQ(16u, replies[0].size());
        EXPECT_EQ(4, replies[0][14]);
    }
    EXPECT_NE(std::string::npos, log.text().find("reports 0 maximum simultaneous Property Exchange streams. Assuming 1"));
    // Too short: declined, so the dispatcher answers with a NAK.
    remote->clear();
    // An empty body lacks the byte for the maximum.
    Bytes shortInquiry = ScriptedResponder::ciMessage(CapInquiry, 0x01, TestMUID::Remote, ownMUID, {});
    remote->send(shortInquiry);
    // 0x7F is the NAK message type.
    EXPECT_EQ(1u, remote->receivedOfType(0x7F).size());
}

TEST_F(PEResponder, InquiriesAreDeclinedWithoutThePropertyExchangeBit)
{
    startWithRemote();
    // With automatic categories off, the category bit cleared on the next line stays cleared.
    pe().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryNone);
    local->setCategoryBit(Pk::MIDICICategory::PropertyExchange, false);
    // An inquiry to a device without the Property Exchange bit gets no Get reply, only a NAK.
    fromRemote(Get, 1, R"({"resource":"DeviceInfo"})", 1, 1);
    EXPECT_TRUE(remote->receivedOfType(GetReply).empty());
    EXPECT_EQ(1u, remote->receivedOfType(0x7F).size());
}

/** Messages built by hand; the last one fails with the status and text given. */
TEST_F(PEResponder, EveryChunkErrorIsAnsweredWithItsStatusAndText)
{
    startWithRemote();
    const std::string get = R"({"resource":"DeviceInfo"})";
    const uint32_t r = TestMUID::Remote;
    const uint32_t o = 0;  // replaced by the own MUID below
    struct Case {
        const char* name;
        std::vector<Bytes> messages;
        int status;
        std::string text;
    };
    auto msg = [&](uint8_t type, uint8_t id, const std::string& header, int count, int number,
                   const std::string& payload = "", uint8_t deviceID = 0x7F) {
        return message(type, r, o, id, header, count, number, payload, deviceID);
    };
    // The erased byte is the one before F7, the high payload-length byte, so the message still
    // ends with F7 but falls below the 24-byte minimum.
    Bytes tooSmall = msg(Get, 1, "", 1, 1);  // 24 bytes: cut to 23
    tooSmall.erase(tooSmall.end() - 2);
    Bytes headerTooLong = msg(Get, 1, get, 1, 1);
    // Byte 15 is the low header-length byte, and 127 runs past the end of the message.
    headerTooLong[15] = 0x7F;  // announces 127 header bytes
    Bytes payloadTooLong = msg(Get, 1, get, 1, 1, "xyz");
    // The offset skips the 17 lead bytes, the header, and the 4 bytes of chunk count and chunk
    // number, which lands on the low payload-length byte; 32 exceeds the 3 bytes present.
    payloadTooLong[17 + get.size() + 4] = 0x20;  // announces 32 payload bytes
    // The multi-message cases open a Set with its first chunk and break the rule in the next one.
    // In "count at last", a count of 0 leaves the total open until the last chunk. In "announced
    // too large", 16000 chunks of 300 bytes would come to 4,800,000 bytes.
    const std::vector<Case> cases = {
        {"too small", {tooSmall}, 400, "chunk too small."},
        {"header", {headerTooLong}, 400, "chunk too small (does not fit header)"},
        {"payload", {payloadTooLong}, 400, "chunk too small (does not fit payload)"},
        {"header JSON", {msg(Get, 1, "{\"resource\":", 1, 1)}, 400, "JSON header malformed."},
        {"unknown id", {msg(Set, 9, "", 2, 2, "x")}, 400, "received chunk with unknown request id"},
        {"skipped chunk", {msg(Set, 1, R"({"resource":"X"})", 3, 1, "a"), msg(Set, 1, "", 3, 3, "c")}, 342,
         "invalid chunk number (expected #2, but received #3)"},
        {"count changes", {msg(Set, 1, R"({"resource":"X"})", 3, 1, "a"), msg(Set, 1, "", 4, 2, "b")}, 400,
         "unexpected total chunk count"},
        {"count at last",
         {msg(Set, 1, R"({"resource":"X"})", 0, 1, "a"), msg(Set, 1, "", 0, 2, "b"), msg(Set, 1, "", 5, 3, "c")},
         400, "total chunk count in last chunk must equal this chunk index."},
        {"channel", {msg(Set, 1, R"({"resource":"X"})", 2, 1, "a"), msg(Set, 1, "", 2, 2, "b", 0x05)}, 400,
         "unexpected channel"},
        {"type", {msg(Set, 1, R"({"resource":"X"})", 2, 1, "a"), msg(Get, 1, "", 2, 2, "b")}, 400,
         "unexpected message type 0x34 (expected: 0x36)"},
        {"too many", {msg(Set, 1, R"({"resource":"X"})", 2, 1, "a"), msg(Get, 2, get, 1, 1)}, 343,
         "too many requests"},
        {"announced too large", {msg(Set, 1, R"({"resource":"X"})", 16000, 1, std::string(300, 'a'))}, 413,
         "body too large (more than 4194304 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remote->clear();
        requests.clear();
        // Taken by value, because each message is patched before it is sent.
        for (Bytes m : c.messages) {
            Bytes own = ScriptedResponder::muidBytes(ownMUID);
            // Offset 10 is the destination MUID, after F0 7E, the device ID, 0D, the type, the
            // version and the 4-byte source.
            std::copy(own.begin(), own.end(), m.begin() + 10);
            remote->send(m);
        }
        // Each reply type is the inquiry type plus one, so 0x34 gives 0x35 and 0x36 gives 0x37.
        std::vector<Chunk> replies = chunksOfType(static_cast<uint8_t>(c.messages.back()[4] + 1));
        ASSERT_EQ(1u, replies.size());
        // The error reply carries the request ID of the failing message, at byte 14.
        EXPECT_EQ(c.messages.back()[14], replies[0].requestID);
        EXPECT_EQ(c.status, headerMember(replies[0].header, "status").toInt());
        EXPECT_EQ(c.text, headerMember(replies[0].header, "message").toString().c_str());
        // The debug line gives the values the peer sent, for the user testing a device.
        EXPECT_NE(std::string::npos, log.text().find("ERROR: problem with incoming chunk: '" +
                                                     std::to_string(c.status) + " " + c.text + "' (type 0x"));
        // A request that had a slot ends there, once; only the first inquiry of "too many" stays.
        for (const Recorder::End& end : requests.ends())
            EXPECT_EQ("error", end.kind);
        // Only "too many" leaves a request open: the first Set, which still holds its slot.
        EXPECT_EQ(c.status == 343 ? 1 : 0, pe().activeRequestCount());
        // Drops that open request and clears the log, so the next case starts with no slot taken
        // and no earlier log line to match.
        pe().cancelAllRequests();
        log.clear();
    }
}

TEST_F(PEResponder, ABodyThatGrowsPastTheBoundEndsTheRequestAndKeepsNothing)
{
    startWithRemote();
    Pk::DiscoveryData data = local->identity().discoveryData();
    // 16100 lets a message of 16000 payload bytes plus its framing pass as within size.
    data.receiveSize = 16100;  // chunks of 16,000 bytes are within what the device takes
    local->setDiscoveryData(data);
    KVar declared;
    ASSERT_TRUE(declared.parse(R"([{"resource":"X-Big","canSet":"full"}])").ok());
    local->identity().properties().setResource("ResourceList", declared);
    const std::string piece(16000, 'a');
    // With a bound of 4,194,304 bytes, count is 262 + 2 = 264. The first chunk is empty, so chunks
    // 2 to 263 hold 4,192,000 bytes, and chunk 264 brings the body to 4,208,000, past the bound.
    const int count = Handler::MaxBodySize / 16000 + 2;
    fromRemote(Set, 1, R"({"resource":"X-Big"})", count, 1, "");
    int sent = 1;
    // Sends pieces until a reply appears or the announced count is reached.
    while (chunksOfType(SetReply).empty() && sent < count)
        fromRemote(Set, 1, "", count, ++sent, piece);
    std::vector<Chunk> replies = chunksOfType(SetReply);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(413, headerMember(replies[0].header, "status").toInt());
    // The refusal comes on exactly the chunk that crosses the bound, not before it.
    EXPECT_EQ(Handler::MaxBodySize / 16000 + 2, sent);
    // The body received before the refusal is not stored as the resource.
    EXPECT_FALSE(local->identity().properties().hasResource("X-Big", false));
    EXPECT_EQ(0, pe().activeRequestCount());
}

TEST_F(PEResponder, InquiryThatStopsMidBodyTimesOutWithNotify)
{
    startWithRemote();
    // Only the first of three chunks is sent, then nothing more.
    fromRemote(Set, 7, R"({"resource":"X"})", 3, 1, "a");
    // The request must still be active at 2900 ms and must have timed out by 3100 ms.
    clock.advance(2900);
    EXPECT_EQ(1, pe().activeRequestCount());
    clock.advance(200);
    std::vector<Chunk> notifies = chunksOfType(Notify);
    ASSERT_EQ(1u, notifies.size());
    EXPECT_EQ(7, notifies[0].requestID);
    EXPECT_EQ(408, headerMember(notifies[0].header, "status").toInt());
    EXPECT_STREQ("timeout waiting for next chunk", headerMember(notifies[0].header, "message").toString().c_str());
    ASSERT_EQ(1u, requests.endCount());
    // A timeout ends the request as failed, with the reason ResponderTimedOut in place of a
    // status; it is not reported as an error.
    EXPECT_EQ("failed", requests.last().kind);
    EXPECT_EQ(Handler::ResponderTimedOut, requests.last().status);
    EXPECT_EQ(0, pe().activeRequestCount());
}

}  // namespace
