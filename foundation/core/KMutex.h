// KMutex: a recursive mutex (the owner may lock again; each lock needs its unlock).
#pragma once

#include <atomic>
#include <pthread.h>

namespace Kelo {

class KMutex {
public:
    KMutex();
    ~KMutex();
    KMutex(const KMutex&) = delete;
    KMutex& operator=(const KMutex&) = delete;

    void lock();
    void unlock();
    /** True when the calling thread holds the mutex. */
    bool isLockedByCaller() const;

private:
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner{};
    std::atomic<bool> owned{false};
    int count = 0;
};

/** Scoped lock of a KMutex. */
class KMutexLock {
public:
    explicit KMutexLock(KMutex& m) : mutex(m) { mutex.lock(); }
    ~KMutexLock() { mutex.unlock(); }
    KMutexLock(const KMutexLock&) = delete;
    KMutexLock& operator=(const KMutexLock&) = delete;

private:
    KMutex& mutex;
};

}  // namespace Kelo
