// Tests of KTimer and KTimerManager: rhythm, stalls, one-shots, managers on
// their own threads, restarts of a manager thread, destruction while callbacks
// run, and a stress run for the sanitizers. Bounds are generous: the machine may
// be loaded, and no test depends on how fast it is.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "foundation/core/KTestClock.h"

#include "support/WaitUntil.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "foundation/thread/KTimer.h"
#include "foundation/thread/KTimerManager.h"

using namespace Kelo;

namespace {

// Records the clock at each callback and runs an optional action.
class RecordingListener : public KTimer::Listener {
public:
    // Runs inside each callback after the time is recorded, and receives the call number counted
    // from 1.
    std::function<void(KTimer*, int call)> action;
    std::atomic<int> calls{0};      // callbacks entered
    std::atomic<int> completed{0};  // callbacks whose action has returned

    // Stops this listener's timers while its members still exist, so no callback runs into a
    // destroyed listener.
    ~RecordingListener() override { stopTimersOf(this); }

    // The time is taken first, so the length of an action never shifts the record. calls counts
    // callbacks entered and completed counts callbacks returned, which lets a test tell when a
    // callback is still running.
    void timerCallback(KTimer* timer) override
    {
        const uint32_t now = nowMs();
        {
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(now);
        }
        const int call = calls.fetch_add(1) + 1;
        if (action)
            action(timer, call);
        completed.fetch_add(1);
    }
    std::vector<uint32_t> recorded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    std::mutex mutex;
    std::vector<uint32_t> times;
};

// Guarded by traceMutex and shared with captureTrace. While it is not null, trace lines are
// collected into the vector it points at.
std::vector<KString>* capturedTrace = nullptr;
std::mutex traceMutex;
// Used as the trace sink. It drops lines while no vector is set, so lines traced outside the
// capture window are lost and cause no error.
void captureTrace(const KString& line)
{
    std::lock_guard<std::mutex> lock(traceMutex);
    if (capturedTrace)
        capturedTrace->push_back(line);
}

}  // namespace

TEST(KTimer, RepeatingTimerKeepsItsRhythmWhenTheCallbackTakesTime)
{
    // With a 100 ms interval and 60 ms callbacks, call k must come no earlier than started + k ×
    // 100 ms, so a callback must never run ahead of its due time.
    constexpr int interval = 100, callbackMs = 60, periods = 30;
    RecordingListener listener;
    listener.action = [](KTimer*, int) { sleepMs(callbackMs); };
    KTimer timer(&listener, interval, true, "rhythm");
    const uint32_t started = nowMs();
    timer.start();
    ASSERT_TRUE(waitUntil([&] { return listener.calls.load() >= periods; }, 20000));
    timer.stop(true);

    const std::vector<uint32_t> times = listener.recorded();
    for (int k = 1; k <= periods; ++k)
        EXPECT_GE(static_cast<int32_t>(times[k - 1] - (started + k * interval)), 0) << "call " << k << " came early";
    // Due times follow from the previous due time: lateness does not add up. A
    // timer that counted from the end of its callback would be 60 ms later per
    // period, more than 1500 ms by the last calls; scheduling delays on a loaded
    // machine stay well below that.
    int32_t leastLate = INT32_MAX;
    // Takes the smallest lateness among the last five calls, so one late wake-up does not fail the
    // test. Drift of 60 ms per period would exceed 1000 ms well before then.
    for (int k = periods - 4; k <= periods; ++k)
        leastLate = std::min(leastLate, static_cast<int32_t>(times[k - 1] - (started + k * interval)));
    EXPECT_LT(leastLate, 1000);
}

TEST(KTimer, AfterAStallOfMoreThanASecondARepeatingTimerFiresOnceNotInABurst)
{
    const KString manager = "stall test";
    std::atomic<bool> stallRunning{false};
    std::atomic<int> overlaps{0};
    std::atomic<uint32_t> stallEnd{0};

    RecordingListener steady;
    steady.action = [&](KTimer*, int) {
        if (stallRunning.load())
            overlaps.fetch_add(1);
    };
    RecordingListener staller;
    staller.action = [&](KTimer*, int) {
        stallRunning.store(true);
        sleepMs(1500);
        stallRunning.store(false);
        stallEnd.store(nowMs());
    };
    // Both timers share one manager: the steady one repeats every 50 ms, and the one-shot stall
    // fires at 120 ms and blocks for 1500 ms. That is about 30 missed periods of the steady timer.
    KTimer periodic(manager, &steady, 50, true, "steady");
    KTimer stall(manager, &staller, 120, false, "stall");
    periodic.start();
    stall.start();
    ASSERT_TRUE(waitUntil([&] { return stallEnd.load() != 0; }, 10000));
    const int callsAtStallEnd = steady.calls.load();
    ASSERT_TRUE(waitUntil([&] { return steady.calls.load() >= callsAtStallEnd + 3; }, 10000));
    periodic.stop(true);

    // The manager runs its callbacks one at a time, so the steady callback must never see the
    // stall running.
    EXPECT_EQ(overlaps.load(), 0) << "callbacks of one manager never overlap";
    std::vector<uint32_t> after;
    // Only calls at or after the end of the stall count.
    for (uint32_t t : steady.recorded())
        if (!msBefore(t, stallEnd.load()))
            after.push_back(t);
    ASSERT_GE(after.size(), 2u);
    // A burst of catch-up calls would put the second call right after the first.
    EXPECT_GE(static_cast<int32_t>(after[1] - after[0]), 45);
}

TEST(KTimer, TimersOfTheTwoManagersRunOnTheirOwnThreads)
{
    Gate midi2Fired;
    std::atomic<bool> released{false};
    pthread_t defaultThread{}, midi2Thread{};

    RecordingListener blocking;
    // The default manager's callback blocks until the MIDI2 callback opens the gate. Had both
    // managers shared one thread, the MIDI2 callback could not run, and waitOpen would give up
    // after 10 s, leaving released false.
    blocking.action = [&](KTimer*, int) {
        defaultThread = pthread_self();
        released.store(midi2Fired.waitOpen(10000));
    };
    RecordingListener midi2;
    midi2.action = [&](KTimer*, int) {
        midi2Thread = pthread_self();
        midi2Fired.open();
    };
    KTimer slow(&blocking, 10, false, "blocks the default manager");
    KTimer quick("MIDI2", &midi2, 30, false, "MIDI-CI time-out");
    slow.start();
    ASSERT_TRUE(waitUntil([&] { return blocking.calls.load() == 1; }));
    quick.start();
    // Both callbacks must have returned before the thread ids they wrote are read.
    ASSERT_TRUE(waitUntil([&] { return midi2.completed.load() == 1 && blocking.completed.load() == 1; }, 15000));

    EXPECT_TRUE(released.load()) << "the MIDI2 timer fired while the default manager was busy";
    EXPECT_FALSE(pthread_equal(defaultThread, midi2Thread));
    EXPECT_NE(KTimerManager::find(""), KTimerManager::find("MIDI2"));
}

TEST(KTimer, OneShotTimerFiresOnceUnlessItsCallbackStartsItAgain)
{
    struct Case {
        const char* what;
        int restarts;
    };
    const Case cases[] = {{"plain one-shot", 0}, {"restarted twice from its callback", 2}};
    for (const Case& c : cases) {
        // Each case gets a fresh test clock. With n restarts from the callback, the timer fires n
        // + 1 times within 5 × (n + 1) ms, at 5, 10 and 15 ms for two restarts. It then stays
        // inactive for a further 1000 ms.
        KTestClock clock;
        RecordingListener listener;
        listener.action = [&](KTimer* timer, int call) {
            if (call <= c.restarts)
                timer->start();
        };
        KTimer timer(&listener, 5, false, "one-shot");
        timer.start();
        ASSERT_TRUE(clock.advance(5 * static_cast<uint32_t>(c.restarts + 1)));
        EXPECT_EQ(listener.calls.load(), c.restarts + 1) << c.what;
        EXPECT_FALSE(timer.isActive()) << c.what;
        ASSERT_TRUE(clock.advance(1000));
        EXPECT_EQ(listener.calls.load(), c.restarts + 1) << c.what;
    }
}

TEST(KTimer, StoppingATimerFromItsOwnCallbackEndsItAfterThatCallbackWithoutWaiting)
{
    RecordingListener listener;
    // Call 3 falls at 15 ms. stop(true) from within that callback must not wait for the running
    // callback, since that callback is the caller itself, and no further call may follow.
    listener.action = [](KTimer* timer, int call) {
        if (call == 3)
            timer->stop(true);  // on the manager's thread: must not wait for itself
    };
    KTestClock clock;
    KTimer timer(&listener, 5, true, "self-stopping");
    timer.start();
    ASSERT_TRUE(clock.advance(15));
    EXPECT_EQ(listener.calls.load(), 3);
    EXPECT_FALSE(timer.isActive());
    ASSERT_TRUE(clock.advance(1000));
    EXPECT_EQ(listener.calls.load(), 3);
}

TEST(KTimer, FirstDelayReplacesTheIntervalForTheFirstCallOnly)
{
    KTestClock clock;
    RecordingListener listener;
    KTimer timer(&listener, 60000, true, "first delay");
    // With a first delay of 0 the first call comes within the first millisecond. The next call is
    // due a full 60000 ms later, so after 59999 ms there is still one call, and the 60000th
    // millisecond brings the second.
    timer.setFirstDelay(0);
    timer.start();
    ASSERT_TRUE(clock.advance(1));
    EXPECT_EQ(listener.calls.load(), 1);
    ASSERT_TRUE(clock.advance(59998));
    EXPECT_EQ(listener.calls.load(), 1);
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(clock.advance(1));
    EXPECT_EQ(listener.calls.load(), 2) << "then the interval";
    timer.stop(true);
}

TEST(KTimer, IntervalBelowOneIsTreatedAsOneMillisecond)
{
    // An interval of 0 or below is stored as 1 ms, both by the constructor and by setInterval, and
    // the timer still fires repeatedly.
    for (int interval : {0, -5}) {
        RecordingListener listener;
        KTimer timer(&listener, interval, true, "tiny");
        EXPECT_EQ(timer.getInterval(), 1);
        timer.setInterval(interval);
        EXPECT_EQ(timer.getInterval(), 1);
        timer.start();
        EXPECT_TRUE(waitUntil([&] { return listener.calls.load() >= 3; }));
        timer.stop(true);
    }
}

TEST(KTimer, StartingATimerAfterItsManagerThreadEndedStartsTheThreadAgain)
{
    const KString name = "restart test";
    RecordingListener listener;
    // The one-shot runs on a manager of its own. After each call that manager has no timers left
    // and its thread ends, so every round's start() must start the thread again and get one more
    // call.
    KTimer timer(name, &listener, 5, false, "restarting");
    for (int round = 1; round <= 3; ++round) {
        timer.start();
        ASSERT_TRUE(waitUntil([&] { return listener.calls.load() == round; })) << "round " << round;
        KTimerManager* manager = KTimerManager::find(name);
        ASSERT_NE(manager, nullptr);
        // With no timer left the manager's thread ends by itself.
        ASSERT_TRUE(waitUntil([&] { return !manager->isRunning(); })) << "round " << round;
        EXPECT_EQ(manager->timerCount(), 0);
    }
}

TEST(KTimer, DestroyingATimerWhileItsManagerIsStuckInAnotherCallbackNeitherWaitsNorReports)
{
    const KString manager = "stuck test";
    Gate release;
    RecordingListener stuckListener;
    stuckListener.action = [&](KTimer*, int) { release.waitOpen(20000); };
    RecordingListener idleListener;
    KTimer stuck(manager, &stuckListener, 5, false, "stuck");
    // The idle timer shares the stuck timer's manager. Its 60 s interval keeps it from firing
    // during the test, so it is simply an active timer to destroy.
    auto idle = std::make_unique<KTimer>(manager, &idleListener, 60000, true, "idle");
    idle->start();
    stuck.start();
    ASSERT_TRUE(waitUntil([&] { return stuckListener.calls.load() == 1; }));

    std::vector<KString> lines;
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        capturedTrace = &lines;
    }
    // Trace lines are captured only around the destruction of the idle timer.
    setTraceSink(captureTrace);
    idle.reset();  // returns while the other callback is still blocked
    // Read before the gate opens: this proves that reset() returned while the other callback was
    // still blocked.
    const bool stillStuck = stuckListener.completed.load() == 0;
    setTraceSink(nullptr);
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        capturedTrace = nullptr;
    }
    release.open();

    EXPECT_TRUE(stillStuck);
    EXPECT_TRUE(lines.empty()) << lines[0].c_str();
    EXPECT_EQ(idleListener.calls.load(), 0);
    // The manager carries on after the stuck callback.
    stuck.start();
    EXPECT_TRUE(waitUntil([&] { return stuckListener.calls.load() == 2; }));
}

TEST(KTimer, DestroyingATimerWaitsForItsOwnRunningCallback)
{
    std::atomic<bool> finished{false};
    RecordingListener listener;
    listener.action = [&](KTimer*, int) {
        sleepMs(700);  // longer than the 500 ms an earlier version gave the manager
        finished.store(true);
    };
    // Destroying the timer while its callback sleeps 700 ms must block until that callback
    // returns. So finished is already true right after reset, and the repeating timer fires no
    // second time.
    auto timer = std::make_unique<KTimer>("MIDI2", &listener, 5, true, "busy");
    timer->start();
    ASSERT_TRUE(waitUntil([&] { return listener.calls.load() == 1; }));
    timer.reset();
    EXPECT_TRUE(finished.load()) << "the timer was freed while its callback still ran";
    EXPECT_EQ(listener.calls.load(), 1);
}

TEST(KTimer, TimerDeletedByItsOwnCallbackIsNotTouchedAgain)
{
    RecordingListener listener;
    // The callback deletes its own timer. The manager must not use that timer again, which is
    // shown by another timer on the same manager still firing and the deleted one never firing a
    // second time.
    listener.action = [](KTimer* timer, int) { delete timer; };
    (new KTimer(&listener, 5, true, "self-deleting"))->start();
    ASSERT_TRUE(waitUntil([&] { return listener.calls.load() == 1; }));

    RecordingListener other;
    KTimer next(&other, 5, false, "next");
    next.start();
    EXPECT_TRUE(waitUntil([&] { return other.calls.load() == 1; }));
    EXPECT_EQ(listener.calls.load(), 1);
}

TEST(KTimer, TimerMarkedDeleteWhenStoppedIsDeletedByItsManagerAfterItEnds)
{
    static std::atomic<int> destroyed{0};
    struct Tracked : KTimer {
        // The last constructor argument, true, has the manager delete the timer once it has ended.
        // After its single call the destructor runs, and nothing else frees it.
        Tracked(Listener* listener) : KTimer(listener, 5, false, "fire and forget", true) {}
        ~Tracked() override { destroyed.fetch_add(1); }
    };
    destroyed.store(0);
    RecordingListener listener;
    (new Tracked(&listener))->start();
    EXPECT_TRUE(waitUntil([&] { return destroyed.load() == 1; }));
    EXPECT_EQ(listener.calls.load(), 1);
}

TEST(KTimer, StopTimersOfStopsOnlyTheTimersOfThatListener)
{
    RecordingListener first, second;
    KTimer a("MIDI2", &first, 60000, true, "a");
    KTimer b("MIDI2", &first, 60000, true, "b");
    KTimer c("MIDI2", &second, 60000, true, "c");
    KTimer d(&first, 60000, true, "d on the default manager");
    for (KTimer* timer : {&a, &b, &c, &d})
        timer->start();

    // With a manager name, stopTimersOf stops only that listener's timers on that manager and
    // returns how many it stopped: a and b. It leaves c, which belongs to another listener, and d,
    // which is on the default manager. An unknown manager name gives 0.
    EXPECT_EQ(stopTimersOf(&first, "MIDI2"), 2);
    EXPECT_FALSE(a.isActive());
    EXPECT_FALSE(b.isActive());
    EXPECT_TRUE(c.isActive());
    EXPECT_TRUE(d.isActive());
    EXPECT_EQ(stopTimersOf(&first, "no such manager"), 0);
}

TEST(KTimer, ManyTimersStartedStoppedAndDestroyedFromSeveralThreadsWhileCallbacksRun)
{
    // Counts callbacks per manager that run at the same time.
    struct StressListener : KTimer::Listener {
        std::atomic<int> calls{0};
        std::atomic<int> inDefault{0}, inMidi2{0}, overlaps{0};
        void timerCallback(KTimer* timer) override
        {
            // An empty manager name means the default manager. Counting the callbacks inside each
            // manager detects two callbacks of one manager running at the same time.
            std::atomic<int>& inside = timer->getManagerName().isEmpty() ? inDefault : inMidi2;
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            // Some calls restart their own timer and some stop it, so callbacks change timers
            // while worker threads do the same.
            const int call = calls.fetch_add(1);
            if (call % 7 == 0)
                timer->start();
            else if (call % 11 == 0)
                timer->stop();
            inside.fetch_sub(1);
        }
    } listener;

    std::vector<std::unique_ptr<KTimer>> background;
    for (int i = 0; i < 6; ++i) {
        // Six repeating background timers, spread over both managers with intervals of 1 to 3 ms,
        // keep running throughout and are restarted at random by the workers.
        background.push_back(std::make_unique<KTimer>(i % 2 ? "MIDI2" : "", &listener, 1 + i % 3, true, "background"));
        background.back()->start();
    }

    // Each worker makes 150 timers on a random manager with a random interval and repeat flag. It
    // ends each one in one of four ways, one of which is destroying it while it is still active.
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 150; ++i) {
            const char* manager = random() % 2 ? "MIDI2" : "";
            auto timer = std::make_unique<KTimer>(manager, &listener, 1 + random() % 3, random() % 2 == 0, "stress");
            timer->start();
            if (random() % 2)
                sleepMs(static_cast<int>(random() % 3));
            switch (random() % 4) {
            case 0: timer->stop(true); break;
            case 1: timer->stop(false); break;
            case 2: timer->start(); break;
            default: break;  // destroyed while active
            }
            if (random() % 3 == 0)
                background[random() % background.size()]->start();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed)
        threads.emplace_back(worker, seed);
    for (std::thread& thread : threads)
        thread.join();
    // The background timers are destroyed before the checks, so no callback is left running and
    // the per-manager counters settle at zero.
    background.clear();

    EXPECT_GT(listener.calls.load(), 0);
    EXPECT_EQ(listener.overlaps.load(), 0);
    EXPECT_EQ(listener.inDefault.load() + listener.inMidi2.load(), 0);
}

TEST(KTimer, DestroyedManagerDropsItsTimersAndALaterStartMakesANewOne)
{
    const KString name = "doomed manager";
    RecordingListener listener;
    KTimer kept(name, &listener, 60000, true, "kept");
    auto later = std::make_unique<KTimer>(name, &listener, 60000, true, "destroyed after its manager");
    kept.start();
    later->start();

    KTimerManager* manager = KTimerManager::find(name);
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager->isRunning(); }));
    // Deleting the manager stops and drops its timers, and find() no longer returns it.
    delete manager;  // what AutoDelete::deleteAll() does at the end of the program

    EXPECT_EQ(KTimerManager::find(name), nullptr);
    EXPECT_FALSE(kept.isActive());
    later.reset();  // must not wait for, or touch, the destroyed manager
    EXPECT_EQ(listener.calls.load(), 0);

    // Like every singleton, a manager asked for after its destruction is made
    // again (with an error trace), and timers run on it.
    ::testing::internal::CaptureStderr();
    // Starting a timer under that name again makes a new manager. That writes the re-instantiation
    // error to standard error, and the timer then fires on the new manager.
    kept.setInterval(10);
    kept.start();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot re-instantiate KTimerManager 'doomed manager'!"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return listener.calls.load() > 0; }));
    kept.stop(true);
}
