// Test helpers shared by the test binaries: waiting for another thread's work.
//
// EventCount is the condition wait: code under test that reports events to a
// test listener counts them there, and the test waits on a condition variable
// until the count it needs is reached (or the limit of real time is up).
//
// waitUntil polls a condition that no signal announces (state of another thread
// seen from outside) every millisecond until it holds or the limit of real time
// is up, so a broken test fails instead of hanging. Both measure real time, so
// they work while a KTestClock holds the program clock. Where the code under
// test gives a signal, count it in an EventCount instead of polling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "foundation/core/KTime.h"

/** A gate a callback can block on until the test opens it (or a time-out of real time passes). */
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        condition.notify_all();
    }
    bool waitOpen(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, std::chrono::milliseconds(ms), [&] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool opened = false;
};

class EventCount {
public:
    void add(int n = 1)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            count += n;
        }
        changed.notify_all();
    }
    int value()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    /** True once at least atLeast events were counted; false after timeoutMs of real time. */
    bool waitFor(int atLeast, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count >= atLeast; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const uint32_t start = Kelo::wallMs();
    while (!condition()) {
        if (static_cast<int32_t>(Kelo::wallMs() - start) > timeoutMs)
            return false;
        Kelo::sleepMs(1);
    }
    return true;
}
