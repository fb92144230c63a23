// Tests of KThread and KEvent: the stop protocol, waiting for a slow body, restarts,
// self-deletion and the creation parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/WaitUntil.h"
#include "foundation/core/KTime.h"
#include "foundation/thread/KEvent.h"
#include "foundation/thread/KThread.h"

using namespace Kelo;

namespace {

// Records the thread passed to threadEnded and how often it was called, so tests can check that
// the end is reported once per run and for the right thread.
struct CountingListener : KThreadListener {
    std::atomic<int> ended{0};
    std::atomic<KThread*> lastThread{nullptr};
    void threadEnded(KThread* thread) override
    {
        lastThread.store(thread);
        ended.fetch_add(1);
    }
};

// A body that sleeps on the thread's event until asked to stop.
class WaitingThread : public KThread {
public:
    WaitingThread() : KThread("waiting") {}
    ~WaitingThread() override { stop(); }
    std::atomic<bool> entered{false};
    std::atomic<bool> ranOnItself{false};
    std::atomic<int> wakeUps{0};
    std::atomic<int> timeOuts{0};

private:
    // Loops on waitForWork with a 60 s limit. A time-out would be counted in timeOuts, which lets
    // a test tell a wake-up by stop() from one by the clock. Every pass of the loop counts one
    // wake-up.
    void run() override
    {
        ranOnItself.store(isCurrentThread());
        entered.store(true);
        while (!isStopRequested()) {
            if (!waitForWork(60000))
                timeOuts.fetch_add(1);
            wakeUps.fetch_add(1);
        }
    }
};

// A body that ignores stop requests until the test opens its gate.
class StubbornThread : public KThread {
public:
    explicit StubbornThread(Gate& releaseGate) : KThread("stubborn"), release(releaseGate) {}
    ~StubbornThread() override { stop(); }
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};

private:
    // Waits only on the gate and never checks isStopRequested, so the body ends only when the test
    // opens the gate.
    void run() override
    {
        entered.store(true);
        release.waitOpen(60000);
        returned.store(true);
    }
    Gate& release;
};

// Serves as the body of a plain KThread; it records the thread it was handed and counts each run.
struct CountingRunner : KThreadRunner {
    std::atomic<int> runs{0};
    std::atomic<KThread*> seen{nullptr};
    void run(KThread* thread) override
    {
        seen.store(thread);
        runs.fetch_add(1);
    }
};

}  // namespace

// stop() must signal the event the body waits on, so the body wakes long before its 60 s limit.
// stop() then waits for the body to end and reports the end to the listener once. isCurrentThread
// is true inside run and false on the test thread.
TEST(KThread, StopWakesABodyWaitingForWorkAndTellsTheListenerOnce)
{
    CountingListener listener;
    WaitingThread thread;
    thread.setListener(&listener);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntil([&] { return thread.entered.load(); }));
    EXPECT_TRUE(thread.isRunning());
    EXPECT_FALSE(thread.isCurrentThread());

    thread.stop();
    EXPECT_EQ(thread.timeOuts.load(), 0) << "stop() did not wake the body";
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.ranOnItself.load());
    EXPECT_EQ(listener.ended.load(), 1);
    EXPECT_EQ(listener.lastThread.load(), &thread);
}

TEST(KThread, RunnerIsTheBodyAndTheThreadCanBeStartedAgainAfterItEnded)
{
    CountingRunner runner;
    CountingListener listener;
    KThread thread(&runner, false, "runner");
    thread.setListener(&listener);

    // The same KThread object is started twice. Each run ends by itself and adds one to both the
    // runner's count and the listener's count, so round 2 expects 2 of each.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(thread.start());
        ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
        EXPECT_EQ(runner.runs.load(), round);
        EXPECT_EQ(listener.ended.load(), round);
    }
    EXPECT_EQ(runner.seen.load(), &thread);
}

TEST(KThread, StartWhileRunningDoesNotCreateASecondThread)
{
    WaitingThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntil([&] { return thread.entered.load(); }));
    // A second start() while the body runs returns true without making a new thread. Had it made
    // one, stop() would wake two bodies and wakeUps would reach 2.
    EXPECT_TRUE(thread.start());
    thread.stop();
    EXPECT_EQ(thread.wakeUps.load(), 1) << "a second body would have been woken too";
}

TEST(KThread, StopWaitsForABodyThatIgnoresTheRequestHoweverLongItTakes)
{
    Gate release;
    CountingListener listener;
    StubbornThread thread(release);
    thread.setListener(&listener);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntil([&] { return thread.entered.load(); }));

    std::atomic<bool> stopReturned{false};
    std::atomic<bool> bodyHadReturned{false};
    // stop() runs on a thread of its own so that the test can watch it block. bodyHadReturned is
    // read right after stop() returns, which proves the body had already finished by then.
    std::thread stopper([&] {
        thread.stop();
        bodyHadReturned.store(thread.returned.load());
        stopReturned.store(true);
    });
    // The 2.5 s sleep starts only after the stop request is visible, so it measures how long
    // stop() keeps waiting.
    ASSERT_TRUE(waitUntil([&] { return thread.isStopRequested(); }));
    // Longer than any give-up a stop could have: stop() must still be waiting.
    sleepMs(2500);
    EXPECT_FALSE(stopReturned.load()) << "stop() returned while the body still ran";
    release.open();
    stopper.join();
    EXPECT_TRUE(bodyHadReturned.load());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(listener.ended.load(), 1);
}

TEST(KThread, StopCalledFromTheBodyOnlyRequestsTheStop)
{
    // Inside run, stop() cannot wait for its own thread to end, so it only sets the request. The
    // body then sees isStopRequested as true and ends normally.
    struct SelfStopping : KThread {
        SelfStopping() : KThread("self") {}
        ~SelfStopping() override { stop(); }
        std::atomic<int> result{-1};
        void run() override
        {
            stop();
            result.store(isStopRequested() ? 1 : 0);
        }
    } thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }));
    EXPECT_EQ(thread.result.load(), 1);
}

TEST(KThread, DeleteLaterHandsARunningThreadToItselfAndDeletesAnIdleOneAtOnce)
{
    static std::atomic<int> destroyed{0};
    struct Tracked : KThread {
        explicit Tracked(std::atomic<bool>* gate) : KThread("tracked"), release(gate) {}
        ~Tracked() override
        {
            stop();
            destroyed.fetch_add(1);
        }
        void run() override
        {
            while (release && !release->load())
                sleepMs(1);
        }
        std::atomic<bool>* release;
    };
    destroyed.store(0);

    (new Tracked(nullptr))->deleteLater();
    EXPECT_EQ(destroyed.load(), 1);

    std::atomic<bool> release{false};
    auto* running = new Tracked(&release);
    ASSERT_TRUE(running->start());
    // A running thread is handed to its own thread instead. stop() then returns without waiting,
    // and nothing is destroyed until the body leaves its loop. The destructor then runs once,
    // which brings the count to 2.
    running->deleteLater();
    running->stop();  // a self-deleting thread is not waited for: this returns at once
    EXPECT_EQ(destroyed.load(), 1);
    release.store(true);
    EXPECT_TRUE(waitUntil([&] { return destroyed.load() == 2; }));
}

TEST(KThread, ThreadWithRealTimePriorityStartsWithOrWithoutThePrivilege)
{
    // Every priority, with a stack request of 30000 bytes, must still give a thread that starts
    // and stops, whether or not the process may use real-time scheduling.
    for (int priority : {KThread::High, KThread::Highest, KThread::Low, KThread::Lowest}) {
        WaitingThread thread;
        thread.setPriority(priority);
        thread.setStackSize(30000);
        ASSERT_TRUE(thread.start()) << "priority " << priority;
        EXPECT_TRUE(waitUntil([&] { return thread.entered.load(); })) << "priority " << priority;
        thread.stop();
        EXPECT_FALSE(thread.isRunning()) << "priority " << priority;
    }
}

TEST(KThread, StackSizeIsRoundedUpToAPowerOfTwoOfAtLeast16K)
{
    struct Case {
        int requested;
        size_t expected;
    };
    // Zero and negative sizes give 0. A positive size is rounded up to the next power of two, with
    // 16384 as the smallest result, so 30000 becomes 32768.
    const Case cases[] = {
        {0, 0},          {-4, 0},         {1, 16384},      {16383, 16384},
        {16384, 16384},  {16385, 32768},  {30000, 32768},  {65536, 65536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KThread::effectiveStackSize(c.requested), c.expected) << "requested " << c.requested;
}

TEST(KThread, PrioritiesMapToFixedShareOfTheSystemRange)
{
    struct Case {
        const char* what;
        int priority, minimum, maximum, expected;
    };
    // The expected values equal minimum + share × (maximum − minimum), rounded down. With 1..99,
    // 75 % of 98 is 73.5, which gives 74, and 97 % gives 96.06, so 96. An unknown priority counts
    // as Normal, so 0..10 gives 5. An empty range returns its only value.
    const Case cases[] = {
        {"high is 75 %", KThread::High, 1, 99, 74},
        {"highest is 97 %", KThread::Highest, 1, 99, 96},
        {"low is 25 %", KThread::Low, 1, 99, 25},
        {"lowest is 5 %", KThread::Lowest, 1, 99, 5},
        {"normal is 50 %", KThread::Normal, 1, 99, 50},
        {"unknown is 50 %", 17, 0, 10, 5},
        {"empty range", KThread::Highest, 7, 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KThread::systemPriority(c.priority, c.minimum, c.maximum), c.expected) << c.what;
}

TEST(KEvent, SignalWithNobodyWaitingEndsTheNextWaitAtOnce)
{
    KEvent event;
    // A signal given while nobody waits is kept, so the first wait returns true at once. Signals
    // do not add up, so the second wait times out.
    event.signal();
    EXPECT_TRUE(event.wait(10000));
    EXPECT_FALSE(event.wait(20)) << "only one signal is remembered";
}

TEST(KEvent, SignalFromAnotherThreadWakesAWaiter)
{
    KEvent event;
    std::atomic<bool> woken{false};
    std::atomic<bool> waiting{false};
    struct Waiter : KThreadRunner {
        KEvent* event;
        std::atomic<bool>* waiting;
        std::atomic<bool>* woken;
        void run(KThread*) override
        {
            waiting->store(true);
            woken->store(event->wait(30000));
        }
    } runner;
    runner.event = &event;
    runner.waiting = &waiting;
    runner.woken = &woken;
    // With true the constructor starts the thread itself, as no start() follows. The wait ends
    // with true whether the signal comes before or after the body reaches wait.
    KThread thread(&runner, true, "event waiter");
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    event.signal();
    ASSERT_TRUE(waitUntil([&] { return !thread.isRunning(); }, 10000));
    EXPECT_TRUE(woken.load());
}
