// CliWaiter: the one place where a command waits for the engine. Engine threads
// call notify() after recording an event; the command thread waits on the
// condition until its own test holds, the deadline passes or stop() is called.
// The deadlines are real time: they are what the user gave on the command line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace KeloCli {

class CliWaiter {
public:
    using Clock = std::chrono::steady_clock;

    void notify()
    {
        { std::lock_guard<std::mutex> guard(mutex); }
        condition.notify_all();
    }

    /** Ends every wait now and every later one at once (an interrupt). */
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopped = true;
        }
        condition.notify_all();
    }

    bool isStopped() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return stopped;
    }

    /**
     * Waits until done() holds (true), or until the deadline or a stop (false).
     * done() runs with the waiter's mutex held: it reads only atomics or takes
     * locks of its own that no notifier holds while calling notify().
     */
    bool waitUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_until(lock, deadline, [&] { return stopped || done(); }) && !stopped;
    }

    bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        return waitUntil(done, Clock::now() + std::chrono::milliseconds(timeoutMs));
    }

    /** Waits until stopped or the deadline; true when stopped. */
    bool sleepUntilStopped(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_until(lock, deadline, [&] { return stopped; });
    }

private:
    mutable std::mutex mutex;
    std::condition_variable condition;
    bool stopped = false;
};

}  // namespace KeloCli
