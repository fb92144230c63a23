// KLeafMutex: the lock of a short section under which nothing is called (a
// leaf lock: a name, a pointer, a small record). Taking it when it is free and
// letting it go when nobody waits is one atomic operation each; a thread that
// finds it taken sleeps in the kernel until the holder lets it go (no spinning,
// no time limit). Not recursive. It meets the Lockable requirements, so
// std::lock_guard and std::unique_lock work with it; std::condition_variable
// does not (use std::mutex where a section waits on a condition).
#pragma once

#include <atomic>

namespace Kelo {

class KLeafMutex {
public:
    KLeafMutex() = default;
    KLeafMutex(const KLeafMutex&) = delete;
    KLeafMutex& operator=(const KLeafMutex&) = delete;

    /** Out of line, so that profiles count the acquisitions (tools/bench-instructions.sh). */
    void lock();

    bool try_lock()
    {
        int seen = Free;
        return word.compare_exchange_strong(seen, Taken, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock()
    {
        if (word.exchange(Free, std::memory_order_release) == Waited)
            wakeOne();
    }

private:
    // Free; Taken with nobody asleep on it; Waited: taken, and a thread may sleep on it.
    enum : int { Free = 0, Taken = 1, Waited = 2 };
    std::atomic<int> word{Free};

    void lockContended(int seen);
    void wakeOne();
};

}  // namespace Kelo
