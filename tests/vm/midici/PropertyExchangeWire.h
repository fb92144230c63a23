// Property Exchange on the wire for the kernel-rig tests, written from the
// published message layout: a chunk is F0 7E <device ID> 0D <type> <version>,
// source and destination MUID, request ID, header length (14 bits), header,
// number of chunks, chunk number, payload length (14 bits each), payload, F7.
// Also a listener that counts how the device's requests end.
#pragma once

#include <atomic>
#include <string>

#include "MIDI2DeviceTestSupport.h"
#include "midici/MIDICIPropertyExchangeHandler.h"

namespace PEWire {

inline Bytes u14(size_t value)
{
    return {static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F)};
}

/** A Property Exchange chunk: header of MIDI-CI, request ID, 14-bit lengths, count and number, payload. */
inline Bytes peChunk(uint8_t type, uint32_t source, uint32_t destination, uint8_t requestID,
                     const std::string& header, int count, int number, const std::string& payload)
{
    return concat({{0xF0, 0x7E, 0x7F, 0x0D, type, 0x01}, ScriptedResponder::muidBytes(source),
                   ScriptedResponder::muidBytes(destination), {requestID}, u14(header.size()),
                   Bytes(header.begin(), header.end()), u14(static_cast<size_t>(count)),
                   u14(static_cast<size_t>(number)), u14(payload.size()), Bytes(payload.begin(), payload.end()),
                   {0xF7}});
}

inline int at14(const Bytes& m, size_t offset)
{
    return offset + 1 < m.size() ? (m[offset] & 0x7F) | (m[offset + 1] & 0x7F) << 7 : -1;
}

/** Whether m is a Property Exchange chunk of that type; its header, count, number and payload. */
inline bool readChunk(const Bytes& m, uint8_t type, std::string& header, int& count, int& number,
                      std::string& payload)
{
    if (m.size() < 24 || m[4] != type)
        return false;
    size_t h = static_cast<size_t>(at14(m, 15));
    if (24 + h > m.size())
        return false;
    header.assign(m.begin() + 17, m.begin() + 17 + static_cast<long>(h));
    count = at14(m, 17 + h);
    number = at14(m, 19 + h);
    size_t d = static_cast<size_t>(at14(m, 21 + h));
    if (24 + h + d != m.size())
        return false;
    payload.assign(m.begin() + 23 + static_cast<long>(h), m.begin() + 23 + static_cast<long>(h + d));
    return true;
}

/** Counts how the device's requests end: a whole Get reply, or an error or time-out. */
class RequestEnds : public Pk::MIDICIPropertyExchangeHandler::RequestListener {
public:
    void getReplyReceived(Pk::MIDICIPropertyExchangeHandler*, const Kelo::KString&, const Kelo::KVar&,
                          Pk::MIDICIPropertyExchangeHandler::PERequest*) override
    {
        ok.fetch_add(1);
    }
    void requestError(Pk::MIDICIPropertyExchangeHandler*, int, int status, const Kelo::KString&,
                      Pk::MIDICIPropertyExchangeHandler::PERequest*) override
    {
        lastStatus.store(status);
        errors.fetch_add(1);
    }
    /** A time-out ends a request too; counted with the errors. */
    void requestFailed(Pk::MIDICIPropertyExchangeHandler*, int, int,
                       Pk::MIDICIPropertyExchangeHandler::PERequest*) override
    {
        errors.fetch_add(1);
    }
    int ended() const { return ok.load() + errors.load(); }
    std::atomic<int> ok{0}, errors{0}, lastStatus{0};
};

/** 3000 bytes of varied letters, as a JSON string. */
inline std::string letters()
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text.push_back(static_cast<char>('a' + (i * 7) % 26));
    return text;
}

/** size bytes of varied letters. */
inline std::string lettersOfSize(size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    return text;
}

}  // namespace PEWire
