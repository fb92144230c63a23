// MIDICIMemoryBudget: the bytes that remote devices make the MIDI-CI layer hold
// for them, against one limit. Property Exchange bodies being received are
// charged as their buffers grow and released when their request ends or the
// body is handed on; a body that would take the total past the limit ends its
// request with 413. A peer (or many peers, or invented ones) can then make the
// program hold at most the limit, however many requests they open.
//
// Threads: any; the counters are atomic and no lock is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Pk {

class MIDICIMemoryBudget {
public:
    /** The limit when nothing else is set: 64 MiB. */
    static constexpr size_t DefaultLimit = size_t{64} << 20;
    /** The smallest limit taken: one largest body (4 MiB) must fit. */
    static constexpr size_t MinimumLimit = size_t{4} << 20;

    /** Takes bytes when they fit under the limit; false (taking nothing, counting a refusal) otherwise. */
    bool tryCharge(size_t bytes);
    /** Gives back bytes taken with tryCharge. */
    void release(size_t bytes);

    size_t used() const { return usedBytes.load(); }
    size_t limit() const { return limitBytes.load(); }
    /** Bytes; below MinimumLimit becomes MinimumLimit. What is held already stays held. */
    void setLimit(size_t bytes) { limitBytes.store(bytes < MinimumLimit ? MinimumLimit : bytes); }
    /** Charges refused since the start. */
    uint64_t refusedCount() const { return refused.load(); }

private:
    std::atomic<size_t> usedBytes{0};
    std::atomic<size_t> limitBytes{DefaultLimit};
    std::atomic<uint64_t> refused{0};
};

}  // namespace Pk
