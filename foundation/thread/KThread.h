// KThread: a system thread with a cooperative stop protocol. The body (run(),
// or a KThreadRunner's run) checks isStopRequested() and sleeps in
// waitForWork(), which requestStop() interrupts through the thread's event;
// a body that sleeps elsewhere (poll on descriptors) is woken by its owner's
// own means (an eventfd in the poll set) before stop().
//
// Ownership and lifetime:
// - The owner stops the thread before the object goes away. A class derived from
//   KThread must call stop() in its own destructor: by the time ~KThread runs,
//   the derived part that run() uses is already gone.
// - stop() wakes the body and waits, without a time limit, until it has
//   returned and the thread has let go of the object; nothing is abandoned. A
//   body that never returns is a bug that shows as a hang in stop(), not as a
//   use-after-free later.
// - deleteLater() hands the object to its own thread, which deletes it when the
//   body returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KEvent.h"

namespace Kelo {

class KThread;

/** Told when a thread has ended. */
class KThreadListener {
public:
    virtual ~KThreadListener() = default;
    /**
     * Called once per run on the ending thread, while the thread's mutex is held: a listener
     * that detaches itself with setListener(nullptr) knows that no call is in
     * progress once that returns. Must not delete the thread; use deleteLater().
     */
    virtual void threadEnded(KThread* thread) = 0;
};

/** A body for a thread that is not derived from KThread. */
class KThreadRunner {
public:
    virtual ~KThreadRunner() = default;
    virtual void run(KThread* thread) = 0;
};

class KThread {
public:
    /** Priorities; above Normal the thread asks for the SCHED_RR policy. */
    enum Priority { Normal = 0, High = 1, Highest = 2, Low = 3, Lowest = 4 };

    explicit KThread(const KString& name, bool startNow = false);
    KThread(KThreadRunner* runner, bool startNow, const KString& name);
    /** Requests the stop and waits for the body to return (see stop()). */
    virtual ~KThread();

    KThread(const KThread&) = delete;
    KThread& operator=(const KThread&) = delete;

    /**
     * Starts the system thread. True when it runs (also when it already ran).
     * When the requested policy or stack cannot be had, the thread is created with
     * the system's defaults instead; false only when no thread can be created.
     */
    bool start();

    /** Asks the body to return (the first call records the time) and wakes it. */
    virtual void requestStop();
    /** Signals the thread's event. */
    virtual void wake();
    /** The body; returns when the thread should end. Empty by default. */
    virtual void run() {}

    /**
     * Ends the thread: requests the stop, wakes the body and waits until the body
     * has returned and the thread has let go of the object. On the thread itself
     * only requests the stop; with deleteLater() pending returns at once (the
     * thread deletes the object itself).
     */
    void stop();

    /** Deletes the object now when the thread is not running, else when its body returns. */
    void deleteLater();

    bool isRunning() const { return running.load(); }
    bool isStopRequested() const { return stopRequested.load(); }
    bool isCurrentThread() const;

    /** Waits on the thread's event for at most ms milliseconds (<= 0: until woken). */
    bool waitForWork(int ms) { return event.wait(ms); }

    const KString& getName() const { return name; }
    /** Takes effect at the next start(). */
    void setPriority(int priority);
    int getPriority() const { return priority; }
    /** Bytes; 0 for the system default. Takes effect at the next start(). */
    void setStackSize(int bytes);
    void setListener(KThreadListener* listener);

    /** The stack size a thread is created with: 1..16383 -> 16384, larger -> next power of two. */
    static size_t effectiveStackSize(int bytes);
    /** The SCHED_RR priority for one of the Priority values within [minimum, maximum]. */
    static int systemPriority(int priority, int minimum, int maximum);

private:
    struct Launch;
    static void* entry(void* launch);
    void runBody();

    KThreadListener* listener = nullptr;
    KThreadRunner* runner = nullptr;
    bool deleteWhenFinished = false;  // guarded by mutex
    std::atomic<bool> stopRequested{false};
    KEvent event;
    // Set while a run is in progress. The run's thread clears it, and signals
    // runEnded, under the mutex as its last touch of the object.
    std::atomic<bool> running{false};
    KString name;
    pthread_t threadId{};
    int priority = Normal;
    int stackSize = 0;
    mutable KMutex mutex;
    std::condition_variable_any runEnded;  // waited on with mutex held
};

}  // namespace Kelo
