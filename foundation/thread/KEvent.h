// KEvent: a wake-up signal for worker threads. signal() wakes every thread that
// waits at that moment; wait(ms) returns when signalled or when ms milliseconds
// have passed. The event keeps no state a caller could read: every waiter
// re-checks its own condition around a wait with a time-out.
//
// One signal given while nobody waits is remembered and ends the next wait at
// once, so a thread that checked its condition just before the signal came does
// not sleep through it (a stop request, a new timer, a queued log line).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kelo {

class KEvent {
public:
    KEvent() = default;
    KEvent(const KEvent&) = delete;
    KEvent& operator=(const KEvent&) = delete;

    /** Wakes all current waiters; any thread may call it. */
    void signal();

    /**
     * Waits until signalled or until ms milliseconds have passed (ms <= 0: until
     * signalled). True when a signal ended the wait.
     */
    bool wait(int ms);

private:
    std::mutex mutex;
    std::condition_variable condition;
    uint64_t generation = 0;  // counts signals; a waiter wakes when it moves
    bool pending = false;     // a signal that found no waiter
    int waiters = 0;
};

}  // namespace Kelo
