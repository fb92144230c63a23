/*
 * Implements a recursive lock over a pthread mutex. The owner thread and the ownership flag are
 * atomics so any thread may test them, while the hold count is changed only by the thread holding
 * the mutex.
 */
#include "foundation/core/KMutex.h"

namespace Kelo {

KMutex::KMutex()
{
    pthread_mutex_init(&mutex, nullptr);
}

KMutex::~KMutex()
{
    pthread_mutex_destroy(&mutex);
}

bool KMutex::isLockedByCaller() const
{
    return owned.load(std::memory_order_acquire) && pthread_equal(owner.load(std::memory_order_relaxed), pthread_self());
}

void KMutex::lock()
{
    const pthread_t self = pthread_self();
    // Only a thread that is not already the holder blocks here; the holder re-entering just raises
    // the count.
    if (!owned.load(std::memory_order_acquire) || !pthread_equal(owner.load(std::memory_order_relaxed), self)) {
        pthread_mutex_lock(&mutex);
        owner.store(self, std::memory_order_relaxed);
        owned.store(true, std::memory_order_release);
    }
    ++count;
}

void KMutex::unlock()
{
    if (!isLockedByCaller() || count <= 0)
        return;  // not ours: unlocking would corrupt another thread's hold
    if (--count == 0) {
        owned.store(false, std::memory_order_release);
        pthread_mutex_unlock(&mutex);
    }
}

}  // namespace Kelo
