// MidiInputBase: a port that brings MIDI into the program. Every input backend
// hands the raw bytes it reads (any split, any length) to process(), which parses
// them into messages and delivers each to the data listener (the MIDI manager).
//
// Threads: process() runs on the backend's thread (the sequencer polling thread,
// a reader thread, or the sender's thread for internal ports and input aliases).
// Only one thread parses at a time: a call that finds the parser busy - a
// listener that sends back into the same input on the same thread, or another
// thread - appends its bytes to the pending buffer, which the parsing call works
// off before it returns. Taking and giving back the parser is one atomic
// operation each; the pending-bytes lock is taken only when bytes wait (or a
// close asked for a reset) while another call parses. That is also the feedback protection: a loop that keeps
// feeding the input is cut after 8192 rounds with an error line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/core/KMutex.h"
#include "midi/MidiDeviceBase.h"
#include "midi/MidiPacket.h"
#include "foundation/thread/KLeafMutex.h"

namespace Pk {

class MidiInputBase : public MidiDeviceBase {
public:
    class DataListener {
    public:
        virtual ~DataListener() = default;
        /** One parsed message (or a 2048-byte piece of a long one); on the parsing thread. */
        virtual void dataReceived(MidiInputBase* port, const MidiPacket& packet) = 0;
    };

    static constexpr int defaultGrowth = 128;
    static constexpr int defaultMaxChunk = 2048;
    static constexpr int maxFeedbackDepth = 8191;
    static constexpr int maxFeedbackRounds = 8192;
    static constexpr int maxRealtimeDepth = 128;

    explicit MidiInputBase(MidiDeviceDescriptor* descriptor);
    ~MidiInputBase() override;

    MidiInputBase* asInput() override { return this; }

    /**
     * Parses raw bytes and delivers the messages. Returns the number of bytes
     * taken (bytes that went to the pending buffer count as taken), 0 when they
     * were dropped by the feedback guard, -1 without a listener.
     */
    int process(const MidiPacket& packet);

    void setListener(DataListener* value) { listener.store(value); }
    DataListener* getListener() const { return listener.load(); }

    void setPassActiveSensing(bool on) { passActiveSensing.store(on ? 1 : 0); }
    void setPassClock(bool on) { passClock.store(on ? 1 : 0); }
    /** Packets carry milliseconds since open while set (off by default; no caller switches it on yet). */
    void setTimestamps(bool on) { timestamps.store(on ? 1 : 0); }
    bool hasTimestamps() const { return timestamps.load() != 0; }
    uint32_t getOpenTime() const { return openTime.load(); }

    /** Number of data bytes of a message with this status byte (0 for SysEx and undefined ones). */
    static int messageLength(uint8_t status);

protected:
    /** Inputs forget a half-parsed message when they close. */
    void resetAfterClose() override;
    void setOpenTime(uint32_t ms) { openTime.store(ms); }

private:
    std::atomic<DataListener*> listener{nullptr};
    std::atomic<int32_t> passActiveSensing{1};
    std::atomic<int32_t> passClock{1};
    std::atomic<int32_t> timestamps{0};
    std::atomic<uint32_t> openTime{0};
    std::atomic<int32_t> depth{0};

    // Parser state; touched only by the thread that set busy.
    uint8_t* buffer = nullptr;
    int32_t bufferLength = 0;
    int32_t bufferCapacity = 0;
    int32_t growth = defaultGrowth;
    int32_t maxChunk = defaultMaxChunk;
    int32_t parserState = 0;  // 0 idle, 1 one data byte missing, 2 two missing, 3 inside SysEx
    uint8_t runningStatus = 0;

    // Parser ownership: StateBusy while a thread parses; StatePending is added
    // (under pendingMutex, only while busy) when bytes or a reset wait for it.
    // Idle is 0, which a parsing call takes without the lock.
    static constexpr uint32_t StateBusy = 1;
    static constexpr uint32_t StatePending = 2;
    std::atomic<uint32_t> state{0};

    // Guarded by pendingMutex, a leaf lock: nothing is called while it is held.
    Kelo::KLeafMutex pendingMutex;
    uint8_t* pending = nullptr;
    int32_t pendingLength = 0;
    int32_t pendingCapacity = 0;
    std::atomic<bool> resetRequested{false};  // a close asked the parsing thread to reset; set under pendingMutex

    void parseBytes(const uint8_t* bytes, int count, const MidiPacket& source);
    void parseByte(uint8_t byte, const MidiPacket& source);
    void deliverBuffer(const MidiPacket& source);
    bool deliverSingle(uint8_t byte, const MidiPacket& source);
    bool appendToBuffer(uint8_t byte);
    bool appendRunToBuffer(const uint8_t* bytes, int count);
    void resetParser();
    bool appendPending(const uint8_t* bytes, int count);
    /** Under pendingMutex: takes the idle parser (true) or marks work pending for the busy one (false). */
    bool takeParserOrMarkPending();
    /** Works off pending bytes, then gives the parser back; returns true when the feedback guard dropped bytes. */
    bool finishParsing(const MidiPacket& source);
};

}  // namespace Pk
