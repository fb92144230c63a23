// MIDICIPropertyExchangeHandler: receiving chunks of Property Exchange
// inquiries, replies and Notify messages (MIDI delivery thread).
#include <new>

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIPropertyExchangeChunk.h"
#include "midici/MIDICIPropertyExchangeHandler.h"
#include "midici/MIDICIText.h"

using Kelo::KString;
using Kelo::KVar;

namespace Pk {

namespace {

using Lock = std::lock_guard<std::mutex>;

/** The values of a chunk for the error line, so a user can tell what the peer sent. */
KString chunkValues(const MIDICIMessage& message, const PEChunk& chunk)
{
    return KString::formatted("type 0x%02X, request ID %d, chunk %d of %d, header %d bytes, payload %d bytes, "
                              "message %d bytes",
                              message.type(), chunk.requestID, chunk.chunkNumber, chunk.chunkCount,
                              chunk.headerLength, chunk.payloadLength, message.size());
}

}  // namespace

// Reads one Property Exchange chunk, matches it to a request slot by role, source MUID and request
// ID, and appends its payload to that slot. On the last chunk it hands the whole body to
// completed. A chunk that cannot be used ends its request, and for an inquiry an error reply is
// sent. Slot work happens under slotLock; listeners, deferred work and completion run after the
// lock is released. Every path returns true.
bool MIDICIPropertyExchangeHandler::chunkReceived(const MIDICIMessage& message)
{
    MIDI2Device* owner = device();
    const uint8_t type = message.type();
    const muid_t source = message.sourceMUID();
    const uint8_t deviceID = message.deviceID();
    const bool isNotify = type == MIDICIType::PENotify;
    // An even type is an inquiry, which we answer as Responder; an odd type is a reply to a
    // request we started as Initiator. The reply type is always the inquiry type plus one.
    const bool isInquiry = (type & 1) == 0;
    const int role = isInquiry ? RoleResponder : RoleInitiator;

    PEChunk chunk;
    Deferred deferred;
    int status = 0;
    KString text;
    int expectedNumber = 0, expectedCount = 0;  // what the slot expected, for the error line
    KVar header;
    PERequest* slot = nullptr;

    // What the own device declared it receives; a peer that counts its chunks
    // without 0xF0 and 0xF7 sends two bytes more, which is let through (and logged).
    const int receiveSize = static_cast<int>(owner->identity().discoveryData().receiveSize);
    bool overSize = false;
    bool budgetRefused = false;
    // budget is null when no factory exists. It is passed on as it is to growBodyLocked.
    MIDICIMemoryBudget* budget = MIDI2Factory::exists() ? &MIDI2Factory::getInstance()->peerMemory() : nullptr;

    // readPEChunk fills chunk from the message. For TooSmall the chunk fields are not used
    // afterwards: the log and the error reply take what they need from the raw message.
    PEChunkError layout = readPEChunk(message, chunk);
    bool lengthFault = false;  // logged as a warning: what a peer sent does not add up
    if (layout == PEChunkError::LengthMismatch) {
        lengthFault = true;
        status = StatusBadRequest;
        text = KString::formatted("chunk length mismatch: header %d + payload %d + %d bytes, but the message has %d",
                                  chunk.headerLength, chunk.payloadLength, PEChunkLayout::Overhead, message.size());
    } else if (layout != PEChunkError::None) {
        status = StatusBadRequest;
        text = peChunkErrorText(layout);
    } else if (receiveSize > 0 && message.size() > receiveSize + ReceiveSizeSlack) {
        lengthFault = true;
        status = StatusBadRequest;
        text = KString::formatted("chunk of %d bytes is larger than the receivable size of %d bytes", message.size(),
                                  receiveSize);
    } else if (chunk.headerLength > 0) {
        if (chunk.chunkNumber == 1) {
            if (header.parse(chunk.header, chunk.headerLength).failed()) {
                status = StatusBadRequest;
                text = "JSON header malformed.";
                // Cleared so that a half-parsed value is neither stored in a slot nor passed to
                // listeners.
                header = KVar();
            }
        } else {
            Kelo::reportWarning("%s: received malformed property exchange chunk %d with header size %d bytes: %s",
                                owner->getName().c_str(), chunk.chunkNumber, chunk.headerLength,
                                KString(chunk.header, chunk.headerLength).c_str());
        }
    }

    Completed done;
    bool complete = false;
    bool notifyDone = false;
    uint32_t generation = 0;
    KString resource;
    bool tellHeader = false;
    bool logOverSize = false;

    // A chunk inside the slack but over the declared size is accepted; overSize lets it be logged
    // once per slot further down.
    if (status == 0 && receiveSize > 0 && message.size() > receiveSize)
        overSize = true;

    // This ends the slot of an unreadable chunk. A TooSmall chunk has no usable request ID. The
    // failed first chunk of an inquiry has no slot of its own yet, and an older request under the
    // same ID must not be ended by it. So only replies, Notify messages and later inquiry chunks
    // reach the lookup.
    if (status != 0 && layout != PEChunkError::TooSmall && !(isInquiry && chunk.chunkNumber == 1)) {
        // A chunk that cannot be read ends the request it names, so that no part of a body stays behind as
        // if it were whole.
        std::lock_guard<std::mutex> guard(slotLock);
        slot = findSlotLocked(role, source, chunk.requestID);
        // A Notify can concern a request where we are Responder, so that role is tried as well.
        if (!slot && isNotify)
            slot = findSlotLocked(RoleResponder, source, chunk.requestID);
        if (slot)
            endWithErrorLocked(slot, status, text, deferred);
    }

    if (status == 0) {
        const int ownMax = owner->identity().properties().maxSimultaneousRequests();
        // A unique_lock, because the lock is dropped around the timeout sweep below.
        std::unique_lock<std::mutex> guard(slotLock);
        auto fail = [&](int code, const KString& why) {
            status = code;
            text = why;
        };
        const bool newInquiry = chunk.chunkNumber == 1 && isInquiry;
        if (newInquiry) {
            auto countResponder = [&] {
                int count = 0;
                for (const PERequest* s : slotsOfLocked(source))
                    if (s->role == RoleResponder)
                        ++count;
                return count;
            };
            // The limit is the own maxSimultaneousRequests, raised to at least 1 (ownMax 0 gives a
            // limit of 1). When the limit is reached, timed-out slots are swept with slotLock
            // released and their deferred work is run. The count is then taken again, because
            // slots may have changed meanwhile.
            if (countResponder() >= (ownMax < 1 ? 1 : ownMax)) {
                guard.unlock();
                Deferred swept;
                sweepTimeouts(swept);
                swept.run();
                guard.lock();
            }
            if (countResponder() >= (ownMax < 1 ? 1 : ownMax)) {
                fail(StatusTooManyRequests, "too many requests");
            } else {
                // A remote that starts a new inquiry under a request ID still in use has given up the old one.
                if (PERequest* old = findSlotLocked(RoleResponder, source, chunk.requestID))
                    endWithErrorLocked(old, StatusBadRequest, "request ID reused by the remote device", deferred);
                // A null result from takeSlotLocked is answered with StatusOutOfMemory.
                slot = takeSlotLocked(RoleResponder, source);
                if (!slot) {
                    fail(StatusOutOfMemory, "out of memory");
                } else {
                    // Type, request ID and device ID are stored so that later chunks can be
                    // checked against them. awaiting marks that inquiry data is still expected.
                    slot->type = type;
                    slot->requestID = chunk.requestID;
                    slot->deviceID = deviceID;
                    slot->requestHeader = header;
                    slot->resource = header.memberText("resource");
                    slot->awaiting = true;
                    slot->chunkCount = chunk.chunkCount;
                    slot->lastActivity = Kelo::nowMs();
                }
            }
        } else {
            // A later inquiry chunk, a reply or a Notify must find an existing slot of the
            // matching role.
            slot = findSlotLocked(role, source, chunk.requestID);
            if (!slot && isNotify)
                slot = findSlotLocked(RoleResponder, source, chunk.requestID);
            if (!slot) {
                // A Notify without a request is only logged. No error reply is sent and nothing
                // else is touched.
                if (isNotify) {
                    guard.unlock();
                    Kelo::printMessage("MIDI 2.0 '%s': RX Notify: no ongoing request found for MUID %s",
                                       owner->getName().c_str(), muidToText(source).c_str());
                    return true;
                }
                Kelo::printDebug("'%s' RX from %s -- we're %s  requestID=%d --> request not found",
                                 owner->getName().c_str(), muidToText(source).c_str(),
                                 isInquiry ? "Responder" : "Initiator", chunk.requestID);
                // For an inquiry chunk this status also leads to an error reply sent back to the
                // peer.
                fail(StatusBadRequest, "received chunk with unknown request id");
            } else if (isNotify) {
                // A Notify must be a single chunk. Its header is stored, and the slot's generation
                // is kept so that notifyReceived can tell whether the slot has been reused
                // meanwhile.
                if (chunk.chunkNumber == 1) {
                    slot->notifyHeader = header;
                    generation = slot->generation;
                    notifyDone = true;
                } else {
                    fail(StatusBadRequest, "incoming Notify has unexpected chunked payload");
                }
            } else if (chunk.chunkNumber == 1 && !isInquiry) {
                // The first reply chunk starts a fresh body. chunkNumber is set back to 0 so that
                // chunk 1 is the next expected one, and the total is taken from the reply.
                slot->replyHeader = header;
                if (!slot->awaiting) {
                    fail(StatusBadRequest, "request not fully sent");
                } else {
                    slot->replyStarted = true;
                    slot->body.clear();
                    slot->chunkNumber = 0;
                    slot->chunkCount = chunk.chunkCount;
                }
            }
            // Any other data for a slot that is not awaiting data is refused.
            if (status == 0 && slot && !notifyDone && !slot->awaiting)
                fail(StatusBadRequest, "incoming data for this request ID not expected");
        }
        if (status == 0 && slot && !notifyDone) {
            expectedNumber = slot->chunkNumber + 1;
            expectedCount = slot->chunkCount;
            // A slot of type T accepts inquiry chunks of type T and reply chunks of type T + 1.
            const uint8_t expectedType = isInquiry ? slot->type : static_cast<uint8_t>(slot->type + 1);
            // Chunk numbers must run without gaps: after chunk 2 has been taken, only chunk 3 is
            // accepted.
            if (chunk.chunkNumber != slot->chunkNumber + 1)
                fail(StatusBadData, KString::formatted("invalid chunk number (expected #%d, but received #%d)",
                                                       slot->chunkNumber + 1, chunk.chunkNumber));
            else if (slot->chunkCount != 0 && slot->chunkCount != chunk.chunkCount)
                fail(StatusBadRequest, "unexpected total chunk count");
            else if (slot->chunkCount == 0 && chunk.chunkCount != 0 && chunk.chunkCount != chunk.chunkNumber)
                fail(StatusBadRequest, "total chunk count in last chunk must equal this chunk index.");
            else if (deviceID != slot->deviceID)
                fail(StatusBadRequest, "unexpected channel");
            else if (type != expectedType)
                fail(StatusBadRequest, KString::formatted("unexpected message type 0x%02X (expected: 0x%02X)", type,
                                                          expectedType));
            else if ((chunk.chunkNumber == 1 && static_cast<int64_t>(chunk.chunkCount) * chunk.payloadLength > MaxBodySize)
                     || static_cast<int64_t>(slot->body.size()) + chunk.payloadLength > MaxBodySize)
                fail(StatusTooLarge, KString::formatted("body too large (more than %d bytes)", MaxBodySize));
        }
        if (status == 0 && slot && !notifyDone) {
            // The body grows with the bytes that come, never with what the first chunk announces,
            // and only as far as the peer memory budget lets it.
            try {
                // When the budget refuses to grow the body, the request ends with StatusTooLarge.
                // A failed allocation ends it with StatusOutOfMemory.
                if (!growBodyLocked(slot, static_cast<size_t>(chunk.payloadLength), budget)) {
                    budgetRefused = true;
                    fail(StatusTooLarge,
                         KString::formatted("peer memory budget of %d MiB used up",
                                            static_cast<int>(budget->limit() >> 20)));
                } else {
                    slot->body.insert(slot->body.end(), chunk.payload, chunk.payload + chunk.payloadLength);
                }
            } catch (const std::bad_alloc&) {
                fail(StatusOutOfMemory, "out of memory");
            }
        }
        if (status == 0 && slot && !notifyDone) {
            if (overSize && !slot->overSizeLogged) {
                slot->overSizeLogged = true;
                logOverSize = true;
            }
            // From here on the slot expects the next number, and lastActivity is refreshed on
            // every accepted chunk.
            slot->chunkNumber = chunk.chunkNumber;
            slot->chunkCount = chunk.chunkCount;
            slot->lastActivity = Kelo::nowMs();
            resource = slot->resource;
            generation = slot->generation;
            // Only true for a chunk whose header parsed to an object, so at most the first chunk.
            tellHeader = chunk.headerLength > 0 && header.isObject();
            // Complete once a known total has been reached: with total 3, after chunk 3.
            complete = slot->chunkCount != 0 && slot->chunkCount == slot->chunkNumber;
            if (complete) {
                // Everything completion needs is copied out under the lock. The body is swapped
                // out, so the slot no longer holds it. The generation lets finish and claimEnd
                // detect a slot that was reused later.
                done.slot = slot;
                done.generation = slot->generation;
                done.role = slot->role;
                done.type = slot->type;
                done.muid = slot->muid;
                done.requestHeader = slot->requestHeader;
                done.replyHeader = slot->replyHeader;
                done.body.swap(slot->body);
                releaseBodyLocked(slot);  // handed on: it is about to be used and freed
                done.slotText = requestSlotToText(*slot);
                if (slot->role == RoleResponder)
                    slot->awaiting = false;  // the inquiry is in; the reply is being made
            }
        }
        if (status != 0 && slot) {
            // The request ends with the error; headerReceived first for a header that came with a bad number.
            const int slotRole = slot->role;
            resource = slot->resource;
            if (status == StatusBadData && header.isObject()) {
                PERequest* s = slot;
                KVar h = header;
                KString r = resource;
                // The slot pointer, header and resource are captured by value, because the
                // listener call runs only after the lock is released.
                deferred.add([this, s, h, r] {
                    forEachRequestListener([&](RequestListener* l) { l->headerReceived(this, r, h, s); });
                });
            }
            (void)slotRole;
            endWithErrorLocked(slot, status, text, deferred);
        }
    }

    // All logging happens outside slotLock.
    if (logOverSize)
        Kelo::reportWarning("MIDI 2.0 '%s': RX from %s: chunk of %d bytes is larger than the receivable size of %d "
                            "bytes (taken: the sender seems to count without 0xF0 and 0xF7)",
                            owner->getName().c_str(), muidToText(source).c_str(), message.size(), receiveSize);
    if (budgetRefused) {
        // Once a second at most: a flood of requests must not become a flood of lines.
        const uint32_t now = Kelo::nowMs();
        // The last warning time is stored with its low bit set, so a stored 0 always means never
        // warned (a time of 0 is stored as 1). compare_exchange lets only one thread log within
        // each second.
        uint32_t last = budgetWarnedMs.load();
        if ((last == 0 || Kelo::msSince(last) >= 1000) && budgetWarnedMs.compare_exchange_strong(last, now | 1))
            Kelo::reportWarning("MIDI 2.0 '%s': RX from %s: the peer memory budget of %d MiB is used up; "
                                "requests whose bodies do not fit end with 413",
                                owner->getName().c_str(), muidToText(source).c_str(),
                                static_cast<int>(budget->limit() >> 20));
    }
    if (status != 0) {
        // A TooSmall chunk logs only type and size, since the chunk fields were not read.
        KString values = layout == PEChunkError::TooSmall
                             ? KString::formatted("type 0x%02X, message %d bytes", type, message.size())
                             : chunkValues(message, chunk);
        KString expected;
        if (expectedNumber > 0)
            expected = KString::formatted("; expected chunk %d of %d", expectedNumber, expectedCount);
        // Length faults are shown as warnings; every other fault goes to the debug log together
        // with the chunk that was expected.
        if (lengthFault)
            Kelo::reportWarning("MIDI 2.0 '%s': RX from %s: ERROR: problem with incoming chunk: '%d %s' (%s)",
                                owner->getName().c_str(), muidToText(source).c_str(), status, text.c_str(),
                                values.c_str());
        else
            Kelo::printDebug("ERROR: problem with incoming chunk: '%d %s' (%s%s)", status, text.c_str(),
                             values.c_str(), expected.c_str());
        // Only inquiries get an error reply, of type + 1. For TooSmall the request ID is read from
        // the raw message and masked to 7 bits. A message too short to hold it gets no reply at
        // all.
        if (isInquiry && layout != PEChunkError::TooSmall)
            sendErrorReply(static_cast<uint8_t>(type + 1), source, deviceID, chunk.requestID, status, text);
        else if (isInquiry && message.size() > PEChunkLayout::RequestIDOffset)
            sendErrorReply(static_cast<uint8_t>(type + 1), source, deviceID, message.at(PEChunkLayout::RequestIDOffset) & 0x7F,
                           status, text);
        deferred.run();
        return true;
    }
    deferred.run();  // the deadline is armed by handleCIMessage once the message is handled
    // A Notify ends here: chunk listeners are not called for it.
    if (notifyDone) {
        notifyReceived(slot, generation, header, source);
        return true;
    }
    // Listeners hear the header first, then the chunk, and only then does completion run, so the
    // last chunk is reported before the request is handled.
    if (tellHeader)
        forEachRequestListener([&](RequestListener* l) { l->headerReceived(this, resource, header, slot); });
    forEachRequestListener(
        [&](RequestListener* l) { l->chunkReceived(this, resource, chunk.chunkNumber, chunk.chunkCount, slot); });
    if (complete)
        completed(done);
    return true;
}

}  // namespace Pk
