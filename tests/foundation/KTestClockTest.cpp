// Tests of the stepped test clock: time stands until advance(), callbacks due on
// the way run before advance() returns, in due order across managers, timers
// started by callbacks within the step included.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/core/KTestClock.h"
#include "foundation/core/KTime.h"
#include "foundation/thread/KTimer.h"

using namespace Kelo;

namespace {

struct Call {
    std::string name;
    uint32_t at;
};

// Logs which timer fired at which program time.
class CallLog : public KTimer::Listener {
public:
    std::function<void(KTimer*)> action;

    ~CallLog() override
    {
        stopTimersOf(this);
        stopTimersOf(this, "MIDI2");
    }
    void timerCallback(KTimer* timer) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({timer->getName().c_str(), nowMs()});
        }
        if (action)
            action(timer);
    }
    std::vector<Call> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> result;
        result.swap(calls);
        return result;
    }

private:
    std::mutex mutex;
    std::vector<Call> calls;
};

}  // namespace

TEST(KTestClock, TimeStandsUntilAdvancedAndReturnsToTheRealClockAfterwards)
{
    {
        KTestClock clock;
        const uint32_t start = clock.now();
        EXPECT_EQ(nowMs(), start);
        sleepMs(30);
        EXPECT_EQ(nowMs(), start);
        EXPECT_TRUE(clock.advance(2500));
        EXPECT_EQ(nowMs(), start + 2500);
        EXPECT_EQ(msSince(start), 2500);
    }
    EXPECT_LE(static_cast<int32_t>(nowMs() - wallMs()), 0);
    EXPECT_GE(static_cast<int32_t>(nowMs() - wallMs()), -5);
}

TEST(KTestClock, AdvanceRunsEveryCallbackDueInTheStepInDueOrderAcrossManagers)
{
    KTestClock clock;
    const uint32_t t0 = clock.now();
    CallLog log;
    KTimer late(&log, 30, false, "late");
    KTimer middle("MIDI2", &log, 20, false, "middle");
    KTimer early(&log, 10, false, "early");
    KTimer chained("MIDI2", &log, 5, false, "chained");
    KTimer beyond(&log, 31, false, "beyond");
    // The first callback starts a timer of the other manager that falls due within the step.
    log.action = [&](KTimer* timer) {
        if (timer == &early)
            chained.start();
    };
    late.start();
    middle.start();
    early.start();
    beyond.start();

    EXPECT_TRUE(clock.advance(9));
    EXPECT_TRUE(log.taken().empty());

    EXPECT_TRUE(clock.advance(21));
    const std::vector<Call> calls = log.taken();
    ASSERT_EQ(calls.size(), 4u);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"early", 10}, {"chained", 15}, {"middle", 20}, {"late", 30}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].name, expected[i].first) << i;
        EXPECT_EQ(calls[i].at - t0, expected[i].second) << calls[i].name;
    }
    EXPECT_EQ(nowMs() - t0, 30u);

    EXPECT_TRUE(clock.advance(1));
    ASSERT_EQ(log.taken().size(), 1u);
}

TEST(KTestClock, RepeatingTimerFiresOncePerIntervalOfManualTime)
{
    KTestClock clock;
    CallLog log;
    KTimer timer(&log, 100, true, "tick");
    timer.start();
    EXPECT_TRUE(clock.advance(1000));
    EXPECT_EQ(log.taken().size(), 10u);
    EXPECT_TRUE(clock.advance(99));
    EXPECT_TRUE(log.taken().empty());
    EXPECT_TRUE(clock.advance(1));
    EXPECT_EQ(log.taken().size(), 1u);
    // A callback that restarts its own timer at once runs again within the same step.
    int restarts = 0;
    timer.stop(true);
    KTimer again(&log, 50, false, "again");
    log.action = [&](KTimer* t) {
        if (t == &again && ++restarts < 3) {
            again.setFirstDelay(0);
            again.start();
        }
    };
    again.start();
    EXPECT_TRUE(clock.advance(50));
    EXPECT_EQ(log.taken().size(), 3u);
}
