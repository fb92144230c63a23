// The local device as Property Exchange Initiator against a scripted remote
// device: Get requests on the wire, replies assembled and stored, reply errors,
// resends after a retryable status, request IDs, the simultaneous-request
// limit, time-outs, cancellation, Notify, and the remote going away. Every
// request ends exactly once for the request listeners.
#include "PropertyExchangeTestSupport.h"

using namespace PE;
using Kelo::KString;
using Kelo::KVar;

namespace {

// Adds get(), which keeps the request slot returned by getProperty so a test can match it against
// the slot the listeners report.
class PEInitiator : public ScriptFixture {
protected:
    /** Starts a Get and returns the request ID it went out with (-1 when nothing went out). */
    int get(const char* resource)
    {
        // Counts the Get chunks already on the wire, so that only a chunk sent by this call yields
        // an ID.
        size_t before = chunksOfType(Get).size();
        slot = pe().getProperty(remoteInfo(), resource);
        std::vector<Chunk> inquiries = chunksOfType(Get);
        // A request that waits behind the remote's limit, or finds no free request ID, sends no
        // chunk, so it returns -1 even though slot may be non-null.
        return inquiries.size() > before ? inquiries.back().requestID : -1;
    }
    // Holds whatever getProperty returned; null means no request was made at all.
    Handler::PERequest* slot = nullptr;
};

TEST_F(PEInitiator, GetGoesOutAsOneChunkAndTheReplyIsStoredAndToldOnce)
{
    startWithRemote();
    int id = get("X-Data");
    ASSERT_NE(nullptr, slot);
    // The inquiry, byte for byte from the layout.
    const std::string header = R"({"resource":"X-Data"})";
    std::vector<Bytes> sent = remote->receivedOfType(Get);
    ASSERT_EQ(1u, sent.size());
    // The inquiry is chunk 1 of 1 with an empty body, and it carries request ID 1, the first ID
    // handed out.
    EXPECT_EQ(message(Get, ownMUID, TestMUID::Remote, 1, header, 1, 1, ""), sent[0]);
    EXPECT_EQ(1, id);

    // The reply in three chunks, the count given only with the last one.
    fromRemote(GetReply, 1, R"({"status":200})", 0, 1, R"({"name":"Kelo",)");
    fromRemote(GetReply, 1, "", 0, 2, R"("list":[1,2,)");
    EXPECT_EQ(0u, requests.endCount());
    fromRemote(GetReply, 1, "", 3, 3, R"(3]})");
    ASSERT_EQ(1u, requests.endCount());
    EXPECT_EQ("getReply", requests.last().kind);
    EXPECT_EQ("X-Data", requests.last().resource);
    EXPECT_EQ(slot, requests.last().slot);
    // The listener saw the header once and each of the three chunks once.
    EXPECT_EQ(1, requests.headers.load());
    EXPECT_EQ(3, requests.chunks.load());
    EXPECT_STREQ(R"({"name":"Kelo","list":[1,2,3]})",
                 remoteInfo()->properties().resource("X-Data").toText(KVar::Compact).c_str());
    EXPECT_EQ(0, pe().activeRequestCount());
    // Moving well past the time-out and resend delays shows that the ended request left no timer
    // behind.
    clock.advance(5000);  // nothing more: no time-out, no resend
    EXPECT_EQ(1u, requests.endCount());
    EXPECT_EQ(1u, remote->receivedOfType(Get).size());
    EXPECT_TRUE(remote->receivedOfType(Notify).empty());
}

TEST_F(PEInitiator, ReplyErrorsEndTheRequestOnceAndStoreNothing)
{
    startWithRemote();
    struct Case {
        const char* header;
        const char* body;
        const char* kind;
        int status;
        const char* text;
    };
    // A missing status gives -1 and a non-numeric one gives -2, both as getError with the header's
    // message; a 200 with an unsupported mutualEncoding, or a malformed, empty or null body,
    // becomes "error" 400 with text produced locally.
    const Case cases[] = {
        {R"({"status":404,"message":"no such thing"})", "", "getError", 404, "no such thing"},
        {R"({"message":"what"})", "1", "getError", -1, "what"},
        {R"({"status":"ok"})", "1", "getError", -2, ""},
        {R"({"status":200,"mutualEncoding":"Mcoded7"})", "1", "error", 400, "Encoding 'Mcoded7' not supported."},
        {R"({"status":200})", R"({"a":)", "error", 400, "Received malformed JSON data."},
        {R"({"status":200})", "", "error", 400, "Received empty JSON data."},
        {R"({"status":200})", "null", "error", 400, "Received empty JSON data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + std::string(" ") + c.body);
        // Cleared for each case, so endCount and last() describe only this case's request.
        requests.clear();
        int id = get("X-Data");
        ASSERT_GE(id, 0);
        // Count 1, number 1: each reply is complete in one chunk, so the request ends on it.
        fromRemote(GetReply, static_cast<uint8_t>(id), c.header, 1, 1, c.body);
        ASSERT_EQ(1u, requests.endCount());
        EXPECT_EQ(c.kind, requests.last().kind);
        EXPECT_EQ(c.status, requests.last().status);
        EXPECT_EQ(c.text, requests.last().text);
        EXPECT_FALSE(remoteInfo()->properties().hasResource("X-Data", false));
        EXPECT_EQ(0, pe().activeRequestCount());
    }
    clock.advance(1000);
    // One Get per case, even a second later: none of these statuses leads to a resend.
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), remote->receivedOfType(Get).size()) << "none is resent";
}

TEST_F(PEInitiator, RetryableStatusResendsTheInquiryAfter700MsUpToTenTimes)
{
    startWithRemote();
    int id = get("X-Busy");
    // In each round a 503 arrives, and the resend goes out after 690 ms but by 720 ms.
    for (int resend = 1; resend <= 10; ++resend) {
        SCOPED_TRACE(resend);
        fromRemote(GetReply, static_cast<uint8_t>(id), R"({"status":503,"message":"busy"})", 1, 1);
        EXPECT_EQ(0u, requests.endCount());
        clock.advance(690);
        ASSERT_EQ(static_cast<size_t>(resend), remote->receivedOfType(Get).size());
        clock.advance(30);
        ASSERT_EQ(static_cast<size_t>(resend + 1), remote->receivedOfType(Get).size());
        Chunk again = chunksOfType(Get).back();
        EXPECT_EQ(R"({"resource":"X-Busy"})", again.header);
        // The resent inquiry may carry a different request ID, and the next 503 has to use it to
        // be matched.
        id = again.requestID;
    }
    // After ten resends, the eleventh 503 ends the request as getError with status 503 instead of
    // resending, leaving 11 Gets in all.
    fromRemote(GetReply, static_cast<uint8_t>(id), R"({"status":503,"message":"busy"})", 1, 1);
    ASSERT_EQ(1u, requests.endCount());
    EXPECT_EQ("getError", requests.last().kind);
    EXPECT_EQ(503, requests.last().status);
    clock.advance(2000);
    EXPECT_EQ(11u, remote->receivedOfType(Get).size());
    EXPECT_NE(std::string::npos, log.text().find("--> resend TX GetProperty('X-Busy') (resend attempt 10/10)"));
}

TEST_F(PEInitiator, SilenceTimesOutWithNotify408)
{
    struct Case {
        int chunksBeforeSilence;
        const char* text;
    };
    // The first case gets no reply at all; the second gets one chunk of three and then silence.
    // Both must time out between 2950 and 3100 ms.
    for (const Case& c : {Case{0, "timeout waiting for reply"}, Case{1, "timeout waiting for next chunk"}}) {
        SCOPED_TRACE(c.text);
        // Devices start on the first pass only; the second pass reuses them after clearing the
        // recorder and the remote's log.
        if (!local)
            startWithRemote();
        requests.clear();
        remote->clear();
        int id = get("X-Slow");
        if (c.chunksBeforeSilence)
            fromRemote(GetReply, static_cast<uint8_t>(id), R"({"status":200})", 3, 1, "[1,");
        clock.advance(2950);
        EXPECT_EQ(0u, requests.endCount());
        clock.advance(150);
        ASSERT_EQ(1u, requests.endCount());
        EXPECT_EQ("failed", requests.last().kind);
        // Listeners get InitiatorTimedOut, while the remote is told 408 in a Notify with the same
        // request ID and a message naming which wait ran out.
        EXPECT_EQ(Handler::InitiatorTimedOut, requests.last().status);
        std::vector<Chunk> notifies = chunksOfType(Notify);
        ASSERT_EQ(1u, notifies.size());
        EXPECT_EQ(id, notifies[0].requestID);
        EXPECT_EQ(408, headerMember(notifies[0].header, "status").toInt());
        EXPECT_STREQ(c.text, headerMember(notifies[0].header, "message").toString().c_str());
        EXPECT_EQ(0, pe().activeRequestCount());
        // A late chunk finds no request.
        fromRemote(GetReply, static_cast<uint8_t>(id), "", 3, 2, "2,");
        EXPECT_EQ(1u, requests.endCount());
    }
}

TEST_F(PEInitiator, CancelTellsTheListenersOnceAndTheRemoteWithNotify144)
{
    startWithRemote();
    int id = get("X-Data");
    // Keeps the raw slot so the same request can be cancelled twice.
    Handler::PERequest* cancelled = slot;
    pe().cancelRequest(cancelled);
    pe().cancelRequest(cancelled);  // already ended: nothing more
    ASSERT_EQ(1u, requests.endCount());
    EXPECT_EQ("error", requests.last().kind);
    // Listeners see 145 "canceled", while the Notify sent to the remote carries 144.
    EXPECT_EQ(145, requests.last().status);
    EXPECT_EQ("canceled", requests.last().text);
    std::vector<Chunk> notifies = chunksOfType(Notify);
    ASSERT_EQ(1u, notifies.size());
    EXPECT_EQ(id, notifies[0].requestID);
    EXPECT_EQ(144, headerMember(notifies[0].header, "status").toInt());
    // A reply arriving after the cancel matches no request, and nothing is stored.
    fromRemote(GetReply, static_cast<uint8_t>(id), R"({"status":200})", 1, 1, "1");
    EXPECT_EQ(1u, requests.endCount());
    EXPECT_FALSE(remoteInfo()->properties().hasResource("X-Data", false));
}

TEST_F(PEInitiator, CancelByHandleActsOnlyWhileThatRequestRuns)
{
    startWithRemote();
    // A handle stops naming its request once that request ends, even when its slot is reused,
    // which a raw slot pointer cannot tell apart.
    const Handler::RequestHandle first = pe().startGetProperty(remoteInfo(), "X-A");
    ASSERT_FALSE(first.isNull());
    const int firstID = chunksOfType(Get).back().requestID;
    fromRemote(GetReply, static_cast<uint8_t>(firstID), R"({"status":200})", 1, 1, "{}");
    ASSERT_EQ(1u, requests.endCount());

    // The freed slot holds the next request; the first one's handle names nothing now.
    const Handler::RequestHandle second = pe().startGetProperty(remoteInfo(), "X-B");
    // The second request reuses the first one's freed slot, so the slots are equal but the handles
    // are not.
    ASSERT_EQ(first.slot, second.slot);
    const int secondID = chunksOfType(Get).back().requestID;
    // The stale handle cancels nothing: the second request keeps running, no end is reported and
    // no Notify goes out.
    EXPECT_FALSE(pe().cancelRequest(first));
    EXPECT_EQ(1, pe().activeRequestCount());
    EXPECT_EQ(1u, requests.endCount());
    EXPECT_TRUE(remote->receivedOfType(Notify).empty());

    // true on the first cancel, false on the second, because the request has already ended.
    EXPECT_TRUE(pe().cancelRequest(second));
    EXPECT_FALSE(pe().cancelRequest(second));
    ASSERT_EQ(2u, requests.endCount());
    EXPECT_EQ(145, requests.last().status);
    EXPECT_EQ(second.slot, requests.last().slot);
    std::vector<Chunk> notifies = chunksOfType(Notify);
    ASSERT_EQ(1u, notifies.size());
    EXPECT_EQ(secondID, notifies[0].requestID);
}

TEST_F(PEInitiator, NotifyFromTheRemoteEndsTheRequest)
{
    startWithRemote();
    struct Case {
        const char* header;
        int number;
        int status;
        const char* text;
        bool ends;
    };
    // 144 and 408 end the request with locally produced texts, and 100 leaves it running; a Notify
    // sent as chunk 2, with an empty header, ends it with 400.
    const Case cases[] = {
        {R"({"status":144})", 1, 144, "Received Terminate request.", true},
        {R"({"status":408})", 1, 408, "Received Time Out notification.", true},
        {R"({"status":100})", 1, 0, "", false},
        {R"({"status":144})", 2, 400, "incoming Notify has unexpected chunked payload", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        requests.clear();
        int id = get("X-Data");
        fromRemote(Notify, static_cast<uint8_t>(id), c.number == 1 ? c.header : "", 1, c.number);
        ASSERT_EQ(c.ends ? 1u : 0u, requests.endCount());
        if (c.ends) {
            EXPECT_EQ("error", requests.last().kind);
            EXPECT_EQ(c.status, requests.last().status);
            EXPECT_EQ(c.text, requests.last().text);
        } else {
            // The 100 case leaves the request open, so it is cancelled here so the next case
            // starts with none active.
            pe().cancelAllRequests();
        }
        EXPECT_EQ(0, pe().activeRequestCount());
    }
    // Request ID 99 matches no request, so it only produces a log line.
    fromRemote(Notify, 99, R"({"status":144})", 1, 1);
    EXPECT_NE(std::string::npos, log.text().find("RX Notify: no ongoing request found for MUID"));
}

TEST_F(PEInitiator, RemoteInvalidatingItsMUIDMidReplyEndsTheRequestOnce)
{
    startWithRemote();
    int id = get("X-Data");
    fromRemote(GetReply, static_cast<uint8_t>(id), R"({"status":200})", 3, 1, "[1,");
    // The remote broadcasts a message carrying its own MUID mid-reply; the device drops that
    // remote and ends the half-received request with 145.
    remote->send(ScriptedResponder::ciMessage(0x7E, 0x01, TestMUID::Remote, TestMUID::Broadcast,
                                              ScriptedResponder::muidBytes(TestMUID::Remote)));
    ASSERT_EQ(1u, requests.endCount());
    EXPECT_EQ("error", requests.last().kind);
    EXPECT_EQ(145, requests.last().status);
    EXPECT_EQ(0, pe().activeRequestCount());
    EXPECT_FALSE(factory->hasRemote(TestMUID::Remote));
    // No late time-out reports the ended request a second time.
    clock.advance(5000);
    EXPECT_EQ(1u, requests.endCount());
}

TEST_F(PEInitiator, OneRequestAtATimeWhenTheRemoteAllowsOneAndAWaitingRequestEndsWhenTheRemoteLeaves)
{
    startWithRemote();
    int first = get("X-A");
    Handler::PERequest* firstSlot = slot;
    // The remote allows one request at a time, so the second gets a slot but sends nothing yet.
    EXPECT_EQ(-1, get("X-B")) << "waits for the first";
    Handler::PERequest* waiting = slot;
    // 500 ms of waiting alone does not release the waiting request.
    clock.advance(500);
    EXPECT_EQ(1u, remote->receivedOfType(Get).size());
    fromRemote(GetReply, static_cast<uint8_t>(first), R"({"status":200})", 1, 1, "1");
    // Once the first reply ends its request, the waiting Get goes out within 20 ms.
    clock.advance(20);
    std::vector<Chunk> inquiries = chunksOfType(Get);
    ASSERT_EQ(2u, inquiries.size());
    EXPECT_EQ(R"({"resource":"X-B"})", inquiries[1].header);
    EXPECT_EQ(firstSlot, requests.last().slot);

    // A third waits behind the second; then the remote leaves the table.
    get("X-C");
    Handler::PERequest* third = slot;
    ASSERT_NE(waiting, third);
    // Within 300 ms of the removal, the waiting X-C ends with "remote device is gone"; the
    // in-flight X-B has not ended by then, so ends holds only X-A and X-C.
    factory->removeRemote(TestMUID::Remote);
    clock.advance(300);
    std::vector<Recorder::End> ends = requests.ends();
    ASSERT_EQ(2u, ends.size()) << log.text();
    EXPECT_EQ(third, ends[1].slot);
    EXPECT_EQ("error", ends[1].kind);
    EXPECT_EQ("remote device is gone", ends[1].text);
}

TEST_F(PEInitiator, RequestIDsWrapToTheSmallestFreeOneAndRunOut)
{
    startWithRemote();
    // Both limits are raised to 200, so only the supply of request IDs bounds these 129 requests.
    remoteInfo()->properties().setMaxSimultaneousRequests(200);
    local->identity().properties().setMaxSimultaneousRequests(200);
    std::vector<int> ids;
    std::vector<Handler::PERequest*> slots;
    for (int i = 0; i < 129; ++i) {
        ids.push_back(get(("X-" + std::to_string(i)).c_str()));
        slots.push_back(slot);
    }
    // IDs run 1 to 127 in order, then wrap to 0, the smallest free one; after that all 128 IDs are
    // taken.
    for (int i = 0; i < 127; ++i)
        ASSERT_EQ(i + 1, ids[static_cast<size_t>(i)]);
    EXPECT_EQ(0, ids[127]) << "after 127 the smallest free ID";
    EXPECT_EQ(-1, ids[128]) << "all 128 in use";
    EXPECT_NE(std::string::npos, log.text().find("cannot find an unused request ID."));

    // The 129th request still waits for an ID; once ID 5 is freed, X-128 goes out with it within
    // 250 ms.
    pe().cancelRequest(slots[4]);  // frees ID 5
    clock.advance(250);
    Chunk last = chunksOfType(Get).back();
    EXPECT_EQ(R"({"resource":"X-128"})", last.header);
    EXPECT_EQ(5, last.requestID);
    pe().cancelAllRequests();
    // 129 ends in all: the cancelled X-4 plus every other request, X-128 included, each reported
    // once.
    EXPECT_EQ(129u, requests.endCount());
}

}  // namespace
