#include "foundation/thread/KLeafMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Kelo {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex word is the atomic itself");

int* futexWord(std::atomic<int>& word)
{
    return reinterpret_cast<int*>(&word);
}

}  // namespace

void KLeafMutex::lock()
{
    int seen = Free;
    if (!word.compare_exchange_strong(seen, Taken, std::memory_order_acquire, std::memory_order_relaxed))
        lockContended(seen);
}

void KLeafMutex::lockContended(int seen)
{
    // From here on the word says Waited while this thread wants the lock, so the
    // holder's unlock() wakes a sleeper; a wake-up finds it Free or sleeps again.
    if (seen != Waited)
        seen = word.exchange(Waited, std::memory_order_acquire);
    while (seen != Free) {
        // Returns at once when the word is no longer Waited (let go meanwhile), on a
        // wake-up, or on a signal; each case tries again.
        syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, static_cast<int>(Waited), nullptr, nullptr, 0);
        seen = word.exchange(Waited, std::memory_order_acquire);
    }
}

void KLeafMutex::wakeOne()
{
    syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace Kelo
