// Helpers for the Property Exchange tests: the Property Exchange message layout
// written from the published MIDI-CI format (independent of the code under
// test), a recorder of the request listener calls, and a fixture with a local
// device on internal ports, a scripted remote device and the stepped clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "foundation/json/KVar.h"
#include "midici/MIDICIPropertyExchangeHandler.h"

namespace PE {

constexpr uint8_t CapInquiry = 0x30, CapReply = 0x31, Get = 0x34, GetReply = 0x35, Set = 0x36, SetReply = 0x37,
                  Notify = 0x3F;

/** Two 7-bit bytes, least significant first. */
inline Bytes u14(size_t value)
{
    return {static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F)};
}

/**
 * A Property Exchange message: F0 7E <device ID> 0D <type> 01 <source> <destination>,
 * request ID, header length (14 bits), header, number of chunks, number of this
 * chunk, payload length (14 bits each), payload, F7.
 */
inline Bytes message(uint8_t type, uint32_t source, uint32_t destination, uint8_t requestID,
                     const std::string& header, int chunkCount, int chunkNumber, const std::string& payload,
                     uint8_t deviceID = 0x7F)
{
    Bytes m = {0xF0, 0x7E, deviceID, 0x0D, type, 0x01};
    Bytes src = ScriptedResponder::muidBytes(source), dst = ScriptedResponder::muidBytes(destination);
    m.insert(m.end(), src.begin(), src.end());
    m.insert(m.end(), dst.begin(), dst.end());
    m.push_back(requestID);
    Bytes h = u14(header.size()), c = u14(static_cast<size_t>(chunkCount)), n = u14(static_cast<size_t>(chunkNumber)),
          d = u14(payload.size());
    m.insert(m.end(), h.begin(), h.end());
    m.insert(m.end(), header.begin(), header.end());
    m.insert(m.end(), c.begin(), c.end());
    m.insert(m.end(), n.begin(), n.end());
    m.insert(m.end(), d.begin(), d.end());
    m.insert(m.end(), payload.begin(), payload.end());
    m.push_back(0xF7);
    return m;
}

/** A received Property Exchange message read by the published layout. */
struct Chunk {
    uint8_t type = 0;
    uint8_t deviceID = 0;
    uint32_t source = 0, destination = 0;
    int requestID = -1;
    std::string header;
    int count = 0, number = 0;
    std::string payload;
    size_t size = 0;
    bool valid = false;
};

inline int at14(const Bytes& m, size_t offset)
{
    return offset + 1 < m.size() ? (m[offset] & 0x7F) | (m[offset + 1] & 0x7F) << 7 : -1;
}

inline Chunk parse(const Bytes& m)
{
    Chunk c;
    c.size = m.size();
    if (m.size() < 24 || m[0] != 0xF0 || m.back() != 0xF7)
        return c;
    c.type = m[4];
    c.deviceID = m[2];
    c.source = ScriptedResponder::muidAt(m, 6);
    c.destination = ScriptedResponder::muidAt(m, 10);
    c.requestID = m[14];
    size_t h = static_cast<size_t>(at14(m, 15));
    if (17 + h + 7 > m.size())
        return c;
    c.header.assign(m.begin() + 17, m.begin() + 17 + static_cast<long>(h));
    c.count = at14(m, 17 + h);
    c.number = at14(m, 19 + h);
    size_t d = static_cast<size_t>(at14(m, 21 + h));
    if (24 + h + d != m.size())
        return c;
    c.payload.assign(m.begin() + 23 + static_cast<long>(h), m.begin() + 23 + static_cast<long>(h + d));
    c.valid = true;
    return c;
}

/** A member of a JSON header text, read with the project's JSON parser. */
inline Kelo::KVar headerMember(const std::string& header, const char* name)
{
    Kelo::KVar value;
    value.parse(header.c_str(), static_cast<int>(header.size()));
    const Kelo::KVar* member = value.member(name);
    return member ? *member : Kelo::KVar(Kelo::KVar::KindUndefined);
}

/** Every request listener call, in order. An "end" is a call that ends a request. */
class Recorder : public Pk::MIDICIPropertyExchangeHandler::RequestListener {
public:
    using Handler = Pk::MIDICIPropertyExchangeHandler;
    using Slot = Handler::PERequest;

    struct End {
        std::string kind;  // "getReply", "getError", "setOK", "setError", "error", "failed", "replySent"
        int role = 0;
        int status = 0;    // the status, or the reason of "failed"
        std::string text;
        std::string resource;
        const Slot* slot = nullptr;
    };

    void headerReceived(Handler*, const Kelo::KString&, const Kelo::KVar&, Slot*) override { ++headers; }
    void chunkReceived(Handler*, const Kelo::KString&, int, int, Slot* slot) override
    {
        ++chunks;
        lastChunkSlot = slot;
    }
    void getReplyReceived(Handler*, const Kelo::KString& resource, const Kelo::KVar& body, Slot* slot) override
    {
        add({"getReply", 0, 200, "", resource.c_str(), slot});
        std::lock_guard<std::mutex> guard(mutex);
        lastBody = body;
    }
    void getReplyError(Handler*, const Kelo::KString& resource, int status, const Kelo::KString& message,
                       const Kelo::KVar&, Slot* slot) override
    {
        add({"getError", 0, status, message.c_str(), resource.c_str(), slot});
    }
    void setReplyOK(Handler*, const Kelo::KString& resource, Slot* slot) override
    {
        add({"setOK", 0, 200, "", resource.c_str(), slot});
    }
    void setReplyError(Handler*, const Kelo::KString& resource, int status, const Kelo::KString& message,
                       const Kelo::KVar&, Slot* slot) override
    {
        add({"setError", 0, status, message.c_str(), resource.c_str(), slot});
    }
    void requestError(Handler*, int role, int status, const Kelo::KString& message, Slot* slot) override
    {
        add({"error", role, status, message.c_str(), "", slot});
    }
    void requestFailed(Handler*, int role, int reason, Slot* slot) override
    {
        add({"failed", role, reason, "", "", slot});
    }
    void replySent(Handler*, const Kelo::KString& resource, int status, Slot* slot) override
    {
        add({"replySent", 1, status, "", resource.c_str(), slot});
    }

    std::vector<End> ends() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return all;
    }
    size_t endCount() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return all.size();
    }
    End last() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return all.empty() ? End{} : all.back();
    }
    Kelo::KVar body() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lastBody;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        all.clear();
    }

    std::atomic<int> headers{0};
    std::atomic<int> chunks{0};
    std::atomic<Slot*> lastChunkSlot{nullptr};

private:
    void add(const End& end)
    {
        std::lock_guard<std::mutex> guard(mutex);
        all.push_back(end);
    }
    mutable std::mutex mutex;
    std::vector<End> all;
    Kelo::KVar lastBody;
};

/**
 * A local device "Local" (Initiator and Responder, Property Exchange on) on
 * internal ports, a scripted remote device that it has discovered, and the
 * stepped clock. What the remote sends is handled before send() returns.
 */
class ScriptFixture : public MIDI2DeviceFixture {
protected:
    using Handler = Pk::MIDICIPropertyExchangeHandler;

    /** The remote declares receiveSize in its Discovery and supports Property Exchange. */
    void startWithRemote(uint32_t receiveSize = 512)
    {
        local = addQuietDevice("Local", "BtoA", "AtoB");
        local->setIsInitiator(true);
        pe().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        pe().addRequestListener(&requests);
        responder = std::make_unique<ScriptedResponder>(alias("AtoB", Pk::MIDIAlias::Input),
                                                        alias("BtoA", Pk::MIDIAlias::Output), TestMUID::Remote,
                                                        identityBody(9, 0x08, receiveSize));
        remote = responder.get();
        remote->send(ScriptedResponder::ciMessage(0x70, 0x01, TestMUID::Remote, TestMUID::Broadcast,
                                                  identityBody(9, 0x08, receiveSize)));
        ASSERT_TRUE(factory->hasRemote(TestMUID::Remote));
        ownMUID = local->getMUID();
        remote->clear();
    }
    void TearDown() override
    {
        if (local)
            pe().removeRequestListener(&requests);
        MIDI2DeviceFixture::TearDown();
    }

    Handler& pe() { return local->propertyExchangeHandler(); }
    Pk::MIDI2DeviceInfo* remoteInfo() { return factory->findRemote(TestMUID::Remote); }

    /** Sends a Property Exchange message from the remote to the local device. */
    void fromRemote(uint8_t type, uint8_t requestID, const std::string& header, int count, int number,
                    const std::string& payload = "", uint8_t deviceID = 0x7F)
    {
        remote->send(message(type, TestMUID::Remote, ownMUID, requestID, header, count, number, payload, deviceID));
    }

    /** The Property Exchange messages the remote received, read by the layout. */
    std::vector<Chunk> chunksOfType(uint8_t type)
    {
        std::vector<Chunk> out;
        for (const Bytes& m : remote->receivedOfType(type))
            out.push_back(parse(m));
        return out;
    }

    /** Advances the clock in steps of the chunk timer until done() or maxMs. */
    bool runUntil(const std::function<bool()>& done, int maxMs)
    {
        for (int t = 0; t < maxMs && !done(); t += 10)
            clock.advance(10);
        return done();
    }

    Kelo::KTestClock clock;
    Pk::MIDI2Device* local = nullptr;
    ScriptedResponder* remote = nullptr;
    Pk::muid_t ownMUID = 0;
    Recorder requests;
};

}  // namespace PE
