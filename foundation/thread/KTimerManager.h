// KTimerManager: the thread that runs the callbacks of the KTimers of one
// manager name, one callback at a time. Managers are process-wide singletons
// (AutoDelete) found by name; the first timer started on a name creates its
// manager. The thread ("KTimerManager") runs while the manager has timers, ends
// itself when the last one is gone and starts again with the next start().
//
// Locking: the pending and active lists, each timer's due time and registration
// and the manager's current callback are guarded by the list mutex, which is
// never held while a callback runs. Timers may be started, stopped and
// destroyed from any thread.
//
// Time: due times are on the program clock nowMs(). Under a KTestClock the
// thread does not wait for time to pass; it runs when the test clock moves and
// tells the clock, through a process-wide condition, when it has run everything
// due at the current time ("settled").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KThread.h"
#include "foundation/thread/KTimer.h"

namespace Kelo {

class KTimerManager : public KThread, public AutoDelete {
public:
    /**
     * The manager of that name, created on first use; null while it is being
     * destroyed. A request after its destruction traces an error and creates a
     * new manager, like every singleton of the program; during
     * AutoDelete::deleteAll() (the end of the program) it gives null instead.
     */
    static KTimerManager* get(const KString& name);
    /** The manager of that name when it exists (null otherwise). */
    static KTimerManager* find(const KString& name);

    /** Deactivates and drops all timers, stops the thread, deletes timers marked deleteWhenStopped. */
    ~KTimerManager() override;

    const KString& getManagerName() const { return managerName; }
    /** Timers the manager holds (pending and active, stopped ones not yet dropped included). */
    int timerCount() const;

private:
    friend class KTimer;
    friend class KTestClock;
    friend int stopTimersOf(KTimer::Listener*, const KString&);

    // For KTestClock: wakes every manager after the clock moved.
    static void clockMoved();
    // For KTestClock: waits up to limitMs of real time until every manager has
    // settled at the current clock generation; gives the earliest due time of
    // the active timers. False on time-out.
    static bool waitUntilSettled(int limitMs, uint32_t& earliest, bool& hasDue);
    // List mutex held: settled at the current generation, or idle without timers.
    bool isSettled() const;
    // List mutex held: there is work for the thread.
    void markChanged();

    explicit KTimerManager(const KString& name);

    void run() override;
    // One pass over the timers; returns how long to wait, or -1 when the manager
    // has no timers left and its thread ends.
    int runPass();
    // Fires timer when it is due at now; returns its next due time (0: none).
    uint32_t fireIfDue(KTimer* timer, uint32_t now);

    // Called by KTimer.
    void schedule(KTimer* timer);
    void timerStopped(KTimer* timer);
    void release(KTimer* timer);
    int stopTimersOf(KTimer::Listener* listener);

    void restartThread();
    void removeTimer(KTimer* timer);  // list mutex held
    // List mutex held (once): waits while the running callback's timer matches.
    void waitWhileCurrent(const std::function<bool(KTimer*)>& matches);
    // From another thread: waits until no callback of timer runs.
    void waitForCallback(KTimer* timer);

    const KString managerName;
    mutable KMutex listMutex;
    KMutex controlMutex;  // serialises restarts of the thread
    KList<KTimer*> pending;
    KList<KTimer*> timers;
    std::atomic<bool> changed{false};
    bool ending = false;            // the thread found no timers and is leaving run()
    KTimer* current = nullptr;      // the timer whose callback runs now
    std::condition_variable_any callbackEnded;  // current went back to null, with the list mutex
    bool currentDestroyed = false;  // that timer was deleted by its own callback
    bool settled = false;           // a pass ended with nothing left to do at the current test time
    std::atomic<bool> destroying{false};
};

}  // namespace Kelo
