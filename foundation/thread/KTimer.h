// KTimer: a named software timer whose callback runs on the thread of a
// KTimerManager ("" for the default manager, "MIDI2" for the MIDI-CI handlers).
// A repeating timer keeps its rhythm: each due time follows from the previous
// one, not from the end of the callback. After a stall of more than a second it
// fires once and picks up the rhythm from then, without a burst of missed calls.
//
// start(), stop() and destruction may be called from any thread. A timer must be
// stopped (or destroyed) before its listener dies; a listener that owns timers
// calls stopTimersOf(this) in its destructor.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/core/KString.h"

namespace Kelo {

class KTimerManager;

class KTimer {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        /** Runs on the manager's thread; may start() or stop() the timer, or delete it. */
        virtual void timerCallback(KTimer* timer) = 0;
    };

    /** A timer of the default manager "". */
    KTimer(Listener* listener, int intervalMs, bool repeat = true, const KString& name = KString(),
           bool deleteWhenStopped = false);
    /** A timer of the named manager. */
    KTimer(const KString& managerName, Listener* listener, int intervalMs, bool repeat = true,
           const KString& name = KString());
    /**
     * Stops the timer and takes it out of its manager at once. From another thread
     * than the manager's, waits (on a condition, without time limit) for a callback
     * of this timer that is running at that moment; callbacks of other timers are
     * not waited for.
     */
    virtual ~KTimer();

    KTimer(const KTimer&) = delete;
    KTimer& operator=(const KTimer&) = delete;

    void setListener(Listener* listener) { this->listener.store(listener); }
    /** Below 1 becomes 1. */
    void setInterval(int ms) { interval.store(ms < 1 ? 1 : ms); }
    /** 0 or more: the first due time after each start() is this far away instead of one interval. */
    void setFirstDelay(int ms) { firstDelay.store(ms); }
    void setRepeat(bool value) { repeat.store(value); }
    /** Used only in messages; set it before the timer is shared with other threads. */
    void setName(const KString& value) { name = value; }

    /** Arms the timer from now (a running timer is re-armed). */
    void start();
    void startIfStopped();
    /**
     * Deactivates the timer. With waitForCallback, and when not called on the
     * manager's thread, waits until a running callback of this timer has returned.
     */
    void stop(bool waitForCallback = false);

    bool isActive() const { return active.load(); }
    int getInterval() const { return interval.load(); }
    const KString& getName() const { return name; }
    const KString& getManagerName() const { return managerName; }

private:
    friend class KTimerManager;

    std::atomic<Listener*> listener;
    std::atomic<int> interval;
    std::atomic<int> firstDelay{-1};
    std::atomic<bool> repeat;
    std::atomic<bool> deleteWhenStopped;
    std::atomic<bool> active{false};
    std::atomic<bool> destroying{false};  // set first thing in the destructor: start() is ignored
    // Guarded by the manager's list mutex.
    bool registered = false;
    uint32_t due = 0;  // 0: none

    KString name;
    const KString managerName;
};

/**
 * Deactivates every timer of the named manager whose listener is listener and
 * takes them out of the manager; returns how many there were. From another
 * thread than the manager's, waits until a running callback of listener has
 * returned, so the listener may be destroyed afterwards.
 */
int stopTimersOf(KTimer::Listener* listener, const KString& managerName = KString());

}  // namespace Kelo
