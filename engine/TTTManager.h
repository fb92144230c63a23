// TTTManager: named software timers for translators. A timer is started by name
// with an initial delay, a period and a repeat count; each firing makes the
// engine process a timer event (type 4) whose code is the timer's number.
//
// The timers are polled every 2 ms by one KTimer of the "TimerManager" timer
// manager (its thread is the "KTimerManager" thread of that name), armed only
// while unfinished timers exist and the manager is not suspended; the program
// clock (and a test clock) governs them. So one polling thread runs at a time,
// a restart never overlaps an old poller, and a test steps the timers with
// KTestClock::advance.
//
// Locking: the manager's mutex guards the entries, the name registry and the
// engine pointer; callbacks run under it. The engine processes the timer
// events after it is let go; setEngine(nullptr) waits until no such call is in
// progress (unless it is called from that very call).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KTimer.h"

namespace Pk {

class TTransEngine;

class TTransTimerManager {
public:
    /** Receives a timer's firings instead of the engine. */
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void timerFired(const Kelo::KString& name) = 0;
    };

    virtual ~TTransTimerManager() = default;
    /** Removes finished timers; how many are left. */
    virtual int purge() = 0;
    /** Stops polling and deletes every timer; how many there were. */
    virtual int stopAll() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    /**
     * Starts (or restarts) the named timer: first firing after initialDelayMs,
     * then every periodMs, count times (0: without end). A negative count or
     * period, and a timer without end with period 0, are refused (a running timer
     * of that name is removed). A counted timer with period 0 fires once.
     */
    virtual bool startTimer(const Kelo::KString& name, int initialDelayMs, int periodMs, int count,
                            Callback* callback) = 0;
    virtual bool killTimer(const Kelo::KString& name) = 0;
    /** The timer's number (from 1, never reused); 0 for an unknown name without create. */
    virtual int timerNumber(const Kelo::KString& name, bool create) = 0;
};

class TTTManager : public TTransTimerManager, public Kelo::AutoDelete, private Kelo::KTimer::Listener {
public:
    static constexpr int pollIntervalMs = 2;

    static TTTManager* getInstance();
    static bool exists();
    ~TTTManager() override;

    int purge() override;
    int stopAll() override;
    void suspend() override;
    void resume() override;
    bool startTimer(const Kelo::KString& name, int initialDelayMs, int periodMs, int count,
                    Callback* callback) override;
    bool killTimer(const Kelo::KString& name) override;
    int timerNumber(const Kelo::KString& name, bool create) override;

    /** The engine that receives the timer events (null: none). */
    void setEngine(TTransEngine* engine);
    /** One poll at the current time; the polling timer calls it. */
    void poll();
    /** Unfinished timers. */
    int activeCount() const;
    bool isPolling() const;

private:
    struct Entry {
        int number = 0;
        uint32_t due = 0;
        int32_t period = 0;
        int32_t remaining = 0;  // -1 without end, 0 finished
        Callback* callback = nullptr;
        Kelo::KString name;
    };

    TTTManager();
    void timerCallback(Kelo::KTimer* timer) override;
    bool setUp(Entry& entry, int number, const Kelo::KString& name, int initialDelayMs, int periodMs, int count,
               Callback* callback);
    // Mutex held.
    int purgeLocked();
    void ensurePolling();
    void stopPolling();
    int numberLocked(const Kelo::KString& name, bool create);

    mutable std::mutex mutex;
    std::condition_variable engineIdle;
    std::vector<std::unique_ptr<Entry>> entries;
    std::map<std::string, int> numbers;
    int nextNumber = 1;
    bool suspended = false;
    bool polling = false;
    TTransEngine* engine = nullptr;
    int engineCalls = 0;
    std::thread::id pollThread;
    Kelo::KTimer pollTimer;
};

}  // namespace Pk
