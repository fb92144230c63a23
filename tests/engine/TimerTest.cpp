// Translator timers on the stepped clock: counted and endless timers, refused
// set-ups, a period of 0, suspension, names and numbers.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/TTTManager.h"
#include "foundation/core/KTestClock.h"

namespace {

using Pk::TTTManager;

// Records each firing's name and the stepped clock's time at that moment, under a mutex so the
// test can read the lists while firings are recorded. The clock pointer must be set before the
// first firing, as the fixture and each table case do.
class Fired : public Pk::TTransTimerManager::Callback {
public:
    void timerFired(const Kelo::KString& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name.c_str());
        times.push_back(clock->now());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return names.size();
    }
    std::vector<uint32_t> firingTimes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
    Kelo::KTestClock* clock = nullptr;
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<uint32_t> times;
};

class TimerTest : public ::testing::Test {
protected:
    // The manager comes from getInstance and outlives each test, so stopping all timers and
    // resuming clears anything an earlier test left running or suspended.
    void SetUp() override
    {
        timers = TTTManager::getInstance();
        timers->stopAll();
        timers->resume();
        fired.clock = &clock;
    }
    void TearDown() override { timers->stopAll(); }

    Kelo::KTestClock clock;
    TTTManager* timers = nullptr;
    Fired fired;
};

TEST_F(TimerTest, CountedTimerFiresItsCountOnePeriodApartThenStops)
{
    // With delay 0, period 100 and count 3 the due times are 0, 100 and 200 ms after start. The
    // bounds below allow each firing to be up to pollIntervalMs late. After the third firing
    // polling stops and nothing is left to purge.
    const uint32_t start = clock.now();
    ASSERT_TRUE(timers->startTimer("a", 0, 100, 3, &fired));
    ASSERT_TRUE(clock.advance(1000));
    const auto times = fired.firingTimes();
    ASSERT_EQ(times.size(), 3u);
    // Polled every 2 ms: each firing comes within one poll of its due time.
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_GE(times[i] - start, 100u * i);
        EXPECT_LT(times[i] - start, 100u * i + TTTManager::pollIntervalMs + 1);
    }
    EXPECT_FALSE(timers->isPolling());
    EXPECT_EQ(timers->activeCount(), 0);
    EXPECT_EQ(timers->purge(), 0);
}

TEST_F(TimerTest, SetUpsAreRefusedOrBounded)
{
    struct Case {
        const char* what;
        int period, count;
        bool accepted;
        size_t firingsIn500ms;
    };
    const Case cases[] = {
        {"endless with period 0", 0, 0, false, 0},
        {"negative count", 10, -1, false, 0},
        {"negative period", -5, 2, false, 0},
        {"counted with period 0 fires once", 0, 5, true, 1},
        {"endless every 100 ms", 100, 0, true, 6},  // at 0, 100, ... 500
    };
    // Each case gets its own Fired so counts do not mix. stopAll ends an accepted endless timer
    // before the next case, and the clock keeps advancing across cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fired f;
        f.clock = &clock;
        EXPECT_EQ(timers->startTimer(c.what, 0, c.period, c.count, &f), c.accepted);
        ASSERT_TRUE(clock.advance(500));
        EXPECT_EQ(f.count(), c.firingsIn500ms);
        timers->stopAll();
    }
}

TEST_F(TimerTest, RestartWithRefusedValuesRemovesTheRunningTimer)
{
    // Endless, period 50, no delay: firings at 0 and 50 fall within 60 ms. The refused restart
    // with period 0 and count 0 still removes the running timer, so no further firings follow.
    ASSERT_TRUE(timers->startTimer("r", 0, 50, 0, &fired));
    ASSERT_TRUE(clock.advance(60));
    EXPECT_EQ(fired.count(), 2u);
    EXPECT_FALSE(timers->startTimer("r", 0, 0, 0, &fired));
    EXPECT_EQ(timers->activeCount(), 0);
    ASSERT_TRUE(clock.advance(200));
    EXPECT_EQ(fired.count(), 2u);
}

TEST_F(TimerTest, SuspendedFiringsAreLost)
{
    // First due at 100, then every 100 ms. The due times 100 and 200 pass while suspended. The
    // bounds allow at most one firing right after resuming and at most two by 352 ms, so missed
    // firings are not queued.
    ASSERT_TRUE(timers->startTimer("s", 100, 100, 0, &fired));
    timers->suspend();
    EXPECT_FALSE(timers->isPolling());
    ASSERT_TRUE(clock.advance(250));
    timers->resume();
    // The schedule kept running: the missed periods are not delivered.
    ASSERT_TRUE(clock.advance(2));
    EXPECT_LE(fired.count(), 1u);
    ASSERT_TRUE(clock.advance(100));
    EXPECT_GE(fired.count(), 1u);
    EXPECT_LE(fired.count(), 2u);
}

TEST_F(TimerTest, NumbersAreStableAndUnknownNamesGetNone)
{
    // timerNumber with false only looks a name up and gives 0 for an unknown one. With true it
    // assigns a positive number, which stays with the name after the timer is killed.
    EXPECT_FALSE(timers->killTimer("never used"));
    EXPECT_EQ(timers->timerNumber("never used", false), 0);
    const int a = timers->timerNumber("named", true);
    const int b = timers->timerNumber("other", true);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(timers->timerNumber("named", false), a);
    ASSERT_TRUE(timers->startTimer("named", 10, 10, 0, &fired));
    EXPECT_TRUE(timers->killTimer("named"));
    EXPECT_EQ(timers->timerNumber("named", true), a);
}

}  // namespace
