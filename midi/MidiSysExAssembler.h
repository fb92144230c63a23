// MidiSysExAssembler: puts a long System Exclusive message back together for one
// input. The input parser hands SysEx on in pieces of 2048 bytes (and the kernel
// sequencer splits long SysEx into several events); MIDI-CI and every other
// listener of the MIDI manager work on whole messages. A SysEx is collected up to
// maxMessageSize bytes; one that grows longer, or that another message cuts off
// before its 0xF7, is dropped with a warning and never mixed with what follows.
//
// Threads: fed on the input's parsing thread, one piece at a time; a mutex guards
// the state in case two threads feed the same input.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/core/KString.h"
#include "midi/MidiPacket.h"

namespace Pk {

class MidiSysExAssembler {
public:
    /**
     * Largest SysEx message handed on whole: 1 MiB. It is also the largest
     * receivable size the program can advertise (the settings take 128 to
     * 1,048,576 bytes), so whatever a peer may send after Discovery fits, and so
     * do SysEx dumps passed through routes, while the memory one input can tie up
     * stays bounded.
     */
    static constexpr int maxMessageSize = 1024 * 1024;

    enum Result {
        PassOn,    ///< not a SysEx piece: deliver the piece as it is
        Complete,  ///< a whole SysEx is ready in the output buffer
        Held,      ///< a piece was stored; nothing to deliver yet
        Dropped    ///< the piece belongs to a SysEx that was dropped
    };

    explicit MidiSysExAssembler(int maxSize = maxMessageSize) : limit(maxSize) {}

    /**
     * Feeds one parsed piece. On Complete, whole holds the message (swapped out of
     * the assembler, so it can be delivered without a lock) and timestamp the time
     * of its first piece. portName gives the name for the warnings; it is only
     * called when one is written.
     */
    Result feed(const MidiPacket& piece, std::vector<uint8_t>& whole, int64_t& timestamp,
                const std::function<Kelo::KString()>& portName);
    /** Forgets a SysEx under way (the port closed). */
    void reset();

private:
    const int limit;
    mutable std::mutex mutex;
    std::vector<uint8_t> buffer;
    int64_t firstTimestamp = 0;
    bool collecting = false;
    // collecting || discarding, kept up to date under the mutex: a piece that is
    // not part of a SysEx, or a SysEx that came whole, passes without the lock.
    std::atomic<bool> busy{false};
    bool discarding = false;  // the rest of an over-long SysEx, up to its 0xF7
};

}  // namespace Pk
