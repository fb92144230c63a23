/*
 * Implements the event with three pieces of state under one mutex: a signal counter, a flag for a
 * signal that found no waiter, and a count of waiters.
 */
#include "foundation/thread/KEvent.h"

#include <chrono>

namespace Kelo {

void KEvent::signal()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        if (waiters == 0)
            pending = true;
    }
    condition.notify_all();
}

bool KEvent::wait(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (pending) {
        pending = false;
        return true;
    }
    // Waiting for the counter to move, rather than on a flag, means spurious wake-ups are ignored
    // and a single signal releases every waiter.
    const uint64_t seen = generation;
    ++waiters;
    auto signalled = [&] { return generation != seen; };
    bool woken;
    if (ms <= 0) {
        condition.wait(lock, signalled);
        woken = true;
    } else {
        woken = condition.wait_for(lock, std::chrono::milliseconds(ms), signalled);
    }
    --waiters;
    return woken;
}

}  // namespace Kelo
