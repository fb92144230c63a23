#include "midi/MidiInputBase.h"

#include <cstdlib>
#include <cstring>

#include "foundation/log/KLog.h"

namespace Pk {

namespace {

/** Appends count bytes to a malloc'ed block, growing it by count plus growth when full. */
bool appendBytes(uint8_t*& block, int32_t& length, int32_t& capacity, const uint8_t* bytes, int count, int growth)
{
    if (length + count > capacity) {
        int grownCapacity = length + count + growth;
        auto* grown = static_cast<uint8_t*>(std::realloc(block, static_cast<size_t>(grownCapacity)));
        if (!grown)
            return false;
        block = grown;
        capacity = grownCapacity;
    }
    std::memcpy(block + length, bytes, static_cast<size_t>(count));
    length += count;
    return true;
}

/** F0, data bytes only, F7, and no longer than a chunk (the byte-wise path cuts a longer one). */
bool isWholeSysEx(const uint8_t* bytes, int count, int maxChunk)
{
    if (count < 2 || count > maxChunk || bytes[0] != 0xF0 || bytes[count - 1] != 0xF7)
        return false;
    int i = 1;
    const int end = count - 1;
    for (uint64_t word; i + 8 <= end; i += 8) {
        std::memcpy(&word, bytes + i, sizeof word);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < end; ++i)
        if (bytes[i] >= 0x80)
            return false;
    return true;
}

}  // namespace

MidiInputBase::MidiInputBase(MidiDeviceDescriptor* descriptor) : MidiDeviceBase(descriptor) {}

MidiInputBase::~MidiInputBase()
{
    std::free(buffer);
    std::free(pending);
}

int MidiInputBase::messageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0) {
        uint8_t kind = status & 0xF0;
        return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return 1;
        default:
            return 0;  // F0, F4, F5, F7, F9, FD
    }
}

int MidiInputBase::process(const MidiPacket& packet)
{
    if (!listener.load())
        return -1;
    if (!packet.data || packet.length <= 0)
        return 0;
    int d = ++depth;
    int consumed = packet.length;
    if (d > maxFeedbackDepth) {
        Kelo::reportError("%s: MIDI feedback (data lost)", getDisplayName().c_str());
        consumed = 0;
    } else if (packet.length == 1 && packet.data[0] > 0xF7 && d < maxRealtimeDepth) {
        deliverSingle(packet.data[0], packet);
    } else {
        bool parseHere = false;
        uint32_t idle = 0;
        if (state.compare_exchange_strong(idle, StateBusy)) {
            parseHere = true;
        } else {
            std::lock_guard<Kelo::KLeafMutex> lock(pendingMutex);
            parseHere = takeParserOrMarkPending();
            if (!parseHere && !appendPending(packet.data, packet.length))
                consumed = 0;
        }
        if (parseHere) {
            parseBytes(packet.data, packet.length, packet);
            if (finishParsing(packet))
                Kelo::reportError("%s: recursive MIDI feedback (data lost)", getDisplayName().c_str());
        }
    }
    --depth;
    return consumed;
}

bool MidiInputBase::takeParserOrMarkPending()
{
    // Only the owner changes a busy state without the lock, and only to idle.
    uint32_t seen = state.load();
    for (;;) {
        if (seen == 0) {
            if (state.compare_exchange_weak(seen, StateBusy))
                return true;
        } else if (state.compare_exchange_weak(seen, seen | StatePending)) {
            return false;
        }
    }
}

bool MidiInputBase::finishParsing(const MidiPacket& source)
{
    // Work off what nested calls and other threads left meanwhile. Whoever
    // leaves work marks it pending under the lock while this call owns the
    // parser, so the parser is given back without the lock only when nothing waits.
    uint8_t* taken = nullptr;
    int takenCapacity = 0;
    int rounds = 0;
    bool feedbackLost = false;
    for (;;) {
        uint32_t busy = StateBusy;
        if (state.compare_exchange_strong(busy, 0))
            break;
        int takenLength = 0;
        {
            std::lock_guard<Kelo::KLeafMutex> lock(pendingMutex);
            if (resetRequested) {
                resetRequested = false;
                resetParser();
            }
            if (rounds >= maxFeedbackRounds) {
                feedbackLost = pendingLength > 0;
                pendingLength = 0;
                state.store(0);  // the next call parses afresh
                break;
            }
            state.store(StateBusy);  // taken now; later arrivals mark it again
            // Swap buffers so the parse below runs without the mutex.
            std::swap(taken, pending);
            std::swap(takenCapacity, pendingCapacity);
            takenLength = pendingLength;
            pendingLength = 0;
        }
        if (takenLength > 0) {
            ++rounds;
            parseBytes(taken, takenLength, source);
        }
    }
    std::free(taken);
    return feedbackLost;
}

bool MidiInputBase::appendPending(const uint8_t* bytes, int count)
{
    return appendBytes(pending, pendingLength, pendingCapacity, bytes, count, defaultGrowth);
}

void MidiInputBase::parseBytes(const uint8_t* bytes, int count, const MidiPacket& source)
{
    if (resetRequested.load()) {
        std::lock_guard<Kelo::KLeafMutex> lock(pendingMutex);
        if (resetRequested) {
            resetRequested = false;
            resetParser();
        }
    }
    if (parserState == 0 && bufferLength == 0 && isWholeSysEx(bytes, count, maxChunk)) {
        // A whole SysEx message in one piece, as most backends hand them over:
        // what the byte-wise path would collect in the buffer is the piece itself.
        runningStatus = 0;
        if (DataListener* l = listener.load()) {
            MidiPacket message(bytes, count, source.timestamp, source.port);
            l->dataReceived(this, message);
        }
        return;
    }
    for (int i = 0; i < count;) {
        if (parserState == 3 && bytes[i] < 0x80) {
            // Inside SysEx: the run of data bytes goes into the buffer in one piece,
            // cut where a chunk is full, as byte by byte would.
            const int limit = count - i < maxChunk - bufferLength ? count : i + (maxChunk - bufferLength);
            int end = i + 1;
            for (uint64_t word; end + 8 <= limit; end += 8) {  // eight bytes at a time
                std::memcpy(&word, bytes + end, sizeof word);
                if (word & 0x8080808080808080ull)
                    break;
            }
            while (end < limit && bytes[end] < 0x80)
                ++end;
            const int run = end - i;
            bool kept = appendRunToBuffer(bytes + i, run);  // out of memory: the run is lost
            i += run;
            if (kept && bufferLength >= maxChunk)
                deliverBuffer(source);
            continue;
        }
        parseByte(bytes[i++], source);
    }
}

bool MidiInputBase::deliverSingle(uint8_t byte, const MidiPacket& source)
{
    if ((byte == 0xFE && !passActiveSensing.load()) || (byte == 0xF8 && !passClock.load()))
        return false;
    if (DataListener* l = listener.load()) {
        MidiPacket single(&byte, 1, source.timestamp, source.port);
        l->dataReceived(this, single);
    }
    return true;
}

void MidiInputBase::deliverBuffer(const MidiPacket& source)
{
    if (bufferLength > 0) {
        if (DataListener* l = listener.load()) {
            MidiPacket message(buffer, bufferLength, source.timestamp, source.port);
            l->dataReceived(this, message);
        }
    }
    bufferLength = 0;
}

bool MidiInputBase::appendToBuffer(uint8_t byte)
{
    if (bufferLength < bufferCapacity) {
        buffer[bufferLength++] = byte;
        return true;
    }
    return appendBytes(buffer, bufferLength, bufferCapacity, &byte, 1, growth);
}

bool MidiInputBase::appendRunToBuffer(const uint8_t* bytes, int count)
{
    return appendBytes(buffer, bufferLength, bufferCapacity, bytes, count, growth);
}

void MidiInputBase::parseByte(uint8_t byte, const MidiPacket& source)
{
    if (byte >= 0x80) {
        int length = messageLength(byte);
        if (length == 1 || (length == 0 && byte != 0xF0 && byte != 0xF7)) {
            deliverSingle(byte, source);
            return;
        }
        if (byte == 0xF7) {
            appendToBuffer(byte);  // when this fails, what the buffer holds still goes out
            deliverBuffer(source);
            parserState = 0;
            runningStatus = 0;
            return;
        }
        deliverBuffer(source);
        if (!appendToBuffer(byte))
            return;
        if (byte == 0xF0) {
            parserState = 3;
            runningStatus = 0;
        } else {
            parserState = length == 2 ? 1 : 2;
            runningStatus = byte < 0xF0 ? byte : 0;
        }
        return;
    }
    if (bufferLength == 0 && runningStatus != 0) {
        if (!appendToBuffer(runningStatus))
            return;
        parserState = messageLength(runningStatus) == 2 ? 1 : 2;
    }
    if (!appendToBuffer(byte))
        return;
    if ((bufferLength == 2 && parserState == 1) || (bufferLength == 3 && parserState == 2)) {
        deliverBuffer(source);
        parserState = 0;
    } else if (bufferLength >= maxChunk) {
        deliverBuffer(source);
    }
}

void MidiInputBase::resetParser()
{
    bufferLength = 0;
    parserState = 0;
    runningStatus = 0;
}

void MidiInputBase::resetAfterClose()
{
    std::lock_guard<Kelo::KLeafMutex> lock(pendingMutex);
    if (takeParserOrMarkPending()) {
        resetParser();
        pendingLength = 0;
        state.store(0);
    } else {
        resetRequested = true;  // the parsing call resets before it gives the parser back
    }
}

}  // namespace Pk
