/*
 * Checks the hot-plug watcher's listener bookkeeping and delivery with a watcher subclass that
 * records its start and stop calls per kind and a listener that records what it receives, with
 * time stepped by the test clock. Delivery splits an announced bit set into the kinds each
 * listener wants. A burst of triggers becomes one event and then one later repeat. A stopped
 * watcher drops triggers, and kinds whose watching cannot start are polled with repeats. The last
 * test runs the Linux watcher's real udev thread and needs it to end before the last listener's
 * removal returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AlsaTestSupport.h"
#include "foundation/core/KTestClock.h"
#include "midi/hotplug/HotplugWatcher.h"
#include "midi/hotplug/HotplugWatcherLinux.h"

using Pk::HotplugWatcher;

namespace {

/** A watcher whose kinds can or cannot be watched, as the test says. */
class TestWatcher : public HotplugWatcher {
public:
    // With canWatch false, every startWatching call fails, which the polling test relies on.
    explicit TestWatcher(bool canWatch = true) : watchable(canWatch) {}
    ~TestWatcher() override { releaseInstance(); }
    // Start and stop calls in order, as "start <kind>" and "stop <kind>".
    std::vector<std::string> calls;  // "start 1", "stop 1"

protected:
    // Returning false tells the watcher that this kind cannot be watched.
    bool startWatching(int kind) override
    {
        calls.push_back("start " + std::to_string(kind));
        return watchable;
    }
    void stopWatching(int kind) override { calls.push_back("stop " + std::to_string(kind)); }

private:
    bool watchable;
};

// Records each call as the tag followed by "event <kind>" or "repeat <kind>"; getKinds returns the
// mask it was built with, by default kindMask.
class RecordingHotplugListener : public HotplugWatcher::Listener {
public:
    explicit RecordingHotplugListener(int wanted = HotplugWatcher::kindMask, const char* tag = "")
        : kinds(wanted), name(tag)
    {
    }
    void hotplugEvent(int kind) override { record("event", kind); }
    void hotplugRepeat(int kind) override { record("repeat", kind); }
    int getKinds() override { return kinds; }

    // Returns a copy taken under the lock, so the test can read while the watcher delivers from
    // another thread.
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int count(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        // Adds one for each exact match.
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }

private:
    void record(const char* what, int kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(name + what + " " + std::to_string(kind));
    }
    int kinds;
    std::string name;
    std::mutex mutex;
    std::vector<std::string> calls;
};

// set is the announced bit set, where -1 stands for all kinds; expected is what the listener
// records.
struct DeliveryCase {
    const char* what;
    int listenerKinds;
    int set;
    std::vector<std::string> expected;
};

}  // namespace

TEST(HotplugWatcher, DeliveryGivesEachListenerTheKindsItWants)
{
    // Traced: a listener wanting 0x05 with 0x07 announced shares bits 1 and 4 and gets them lowest
    // first. A listener wanting 0x7F with 0x12 announced gets 2 and 16. Any non-empty mask gets an
    // announced -1 as one "event -1", and a listener wanting nothing gets no call at all.
    const DeliveryCase cases[] = {
        {"all kinds wanted, all announced", 0x7F, -1, {"event -1"}},
        {"all kinds wanted, every bit set", 0x7F, 0x7F, {"event -1"}},
        {"MIDI wanted, all announced", 0x01, -1, {"event -1"}},
        {"one wanted bit of several", 0x03, 0x06, {"event 2"}},
        {"two wanted bits, lowest first", 0x05, 0x07, {"event 1", "event 4"}},
        {"all kinds wanted, some announced", 0x7F, 0x12, {"event 2", "event 16"}},
        {"nothing wanted", 0x00, -1, {}},
        {"nothing in common", 0x01, 0x02, {}},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestWatcher watcher;
        RecordingHotplugListener listener(c.listenerKinds);
        watcher.addListener(&listener);
        // false delivers through hotplugEvent; the next test passes true and gets hotplugRepeat.
        watcher.deliver(c.set, false);
        EXPECT_EQ(listener.received(), c.expected);
        watcher.removeListener(&listener);
    }
}

TEST(HotplugWatcher, ListenersAreCalledFromTheLastAddedToTheFirst)
{
    TestWatcher watcher;
    RecordingHotplugListener first(0x7F, "first "), second(0x01, "second ");
    watcher.addListener(&first);
    watcher.addListener(&second);
    watcher.addListener(&first);  // once only
    // Two listeners despite three adds. first's mask 0x7F has seven bits, giving seven start
    // calls, and second's bit 1 is already watched by then.
    EXPECT_EQ(watcher.getListenerCount(), 2);
    // Each kind is started once, when the first listener wants it.
    EXPECT_EQ(watcher.calls.size(), 7u);

    std::vector<std::string> order;
    // Wants kind 1 and appends its name to the shared order on each repeat, so the order of calls
    // across listeners can be seen.
    struct Spy : RecordingHotplugListener {
        Spy(std::vector<std::string>& o, const char* n) : RecordingHotplugListener(1), log(o), name(n) {}
        void hotplugRepeat(int) override { log.push_back(name); }
        std::vector<std::string>& log;
        std::string name;
    } a(order, "a"), b(order, "b");
    watcher.addListener(&a);
    watcher.addListener(&b);
    // The last added, b, is called first and then a; first and second each get a single repeat.
    watcher.deliver(1, true);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(first.count("first repeat 1"), 1);
    EXPECT_EQ(second.count("second repeat 1"), 1);
    // Every listener is removed before it leaves scope.
    for (auto* l : std::vector<HotplugWatcher::Listener*>{&first, &second, &a, &b})
        watcher.removeListener(l);
}

TEST(HotplugWatcher, KindsStopBeingWatchedWhenTheLastListenerWantingThemLeaves)
{
    TestWatcher watcher;
    // midi wants kind 1 and usb wants kinds 1 and 2, so adding usb only starts kind 2.
    RecordingHotplugListener midi(0x01), usb(0x03);
    watcher.addListener(&midi);
    watcher.addListener(&usb);
    EXPECT_EQ(watcher.calls, (std::vector<std::string>{"start 1", "start 2"}));
    // Only kind 2 stops, because midi still wants kind 1.
    watcher.removeListener(&usb);
    EXPECT_EQ(watcher.getActiveKinds(), 0x01);
    watcher.removeListener(&midi);
    EXPECT_EQ(watcher.getActiveKinds(), 0);
    EXPECT_EQ(watcher.calls, (std::vector<std::string>{"start 1", "start 2", "stop 2", "stop 1"}));
}

TEST(HotplugWatcher, TriggerDeliversSoonAndOnceMoreLaterCoalescingBursts)
{
    Kelo::KTestClock clock;
    TestWatcher watcher;
    // Traced: triggers with a 250 ms delay give the event at 250 ms, nothing more at 799 ms, and
    // the repeat at 800 ms, which is the repeat delay counted from the triggers.
    watcher.setRepeatDelay(800);
    RecordingHotplugListener listener(0x01);
    watcher.addListener(&listener);

    // A burst of triggers (a USB device brings several udev events) is one delivery.
    for (int i = 0; i < 5; ++i)
        watcher.trigger(HotplugWatcher::allKinds, 250);
    ASSERT_TRUE(clock.advance(249));
    EXPECT_TRUE(listener.received().empty());
    ASSERT_TRUE(clock.advance(1));
    EXPECT_EQ(listener.received(), (std::vector<std::string>{"event -1"}));
    ASSERT_TRUE(clock.advance(549));
    EXPECT_EQ(listener.received(), (std::vector<std::string>{"event -1"}));
    ASSERT_TRUE(clock.advance(1));
    EXPECT_EQ(listener.received(), (std::vector<std::string>{"event -1", "repeat -1"}));
    // After the one repeat, no more deliveries come however long the clock runs.
    ASSERT_TRUE(clock.advance(5000));
    EXPECT_EQ(listener.received(), (std::vector<std::string>{"event -1", "repeat -1"})) << "once more, not again";
    watcher.removeListener(&listener);
}

TEST(HotplugWatcher, StoppedWatcherIgnoresTriggers)
{
    Kelo::KTestClock clock;
    TestWatcher watcher;
    watcher.setRepeatDelay(50);
    RecordingHotplugListener listener(0x01);
    watcher.addListener(&listener);
    // A trigger that arrives while the watcher is stopped is dropped, not kept: after the restart,
    // only the new trigger's event arrives, once.
    watcher.setStopped(true);
    watcher.trigger(1, 0);
    ASSERT_TRUE(clock.advance(1000));
    EXPECT_TRUE(listener.received().empty());
    watcher.setStopped(false);
    watcher.trigger(1, 0);
    // A trigger with a 0 delay is delivered at the next clock step.
    ASSERT_TRUE(clock.advance(1));
    EXPECT_EQ(listener.count("event 1"), 1);
    watcher.removeListener(&listener);
}

TEST(HotplugWatcher, KindsThatCannotBeWatchedArePolled)
{
    Kelo::KTestClock clock;
    // startWatching fails, so kind 1 moves to the polled kinds.
    TestWatcher watcher(false);
    // With a 30 ms interval, 60 ms gives two polls, each delivered as a repeat.
    watcher.setPollInterval(30);
    RecordingHotplugListener listener(0x01);
    watcher.addListener(&listener);
    EXPECT_EQ(watcher.getPollKinds(), 0x01);
    ASSERT_TRUE(clock.advance(60));
    EXPECT_EQ(listener.count("repeat 1"), 2);
    watcher.removeListener(&listener);
    // Removing the last listener ends the polling. No stop call follows, because watching never
    // started.
    EXPECT_EQ(watcher.getPollKinds(), 0);
    // Nobody is polled any more, and the polled kind was never "stopped".
    ASSERT_TRUE(clock.advance(300));
    EXPECT_EQ(listener.count("repeat 1"), 2);
    EXPECT_EQ(watcher.calls, (std::vector<std::string>{"start 1"}));
}

TEST(HotplugWatcherLinux, RemovingTheLastListenerEndsTheUdevThreadWhileItWaits)
{
    AlsaTest::ReportCapture reports;
    Pk::HotplugWatcherLinux watcher;
    RecordingHotplugListener listener(0x01);
    watcher.addListener(&listener);
    // If the watcher reported that it cannot use udev, the rest of the test cannot run.
    if (reports.count("HotplugWatcherLinux: cannot") > 0)
        GTEST_SKIP() << "udev cannot be used here";
    // With udev usable, kind 1 is watched rather than polled.
    EXPECT_EQ(watcher.getPollKinds(), 0);
    // waitUntil gives the thread a bounded time to start.
    ASSERT_TRUE(waitUntil([&] { return watcher.isWatching(); }));
    Kelo::sleepMs(50);  // into its select: the real thread, on purpose
    // removeListener must wait for the thread to end, which is why isWatching is checked right
    // after it returns.
    watcher.removeListener(&listener);
    EXPECT_FALSE(watcher.isWatching()) << "removeListener returned before the thread ended";
    // Watching again after a stop works.
    watcher.addListener(&listener);
    EXPECT_TRUE(waitUntil([&] { return watcher.isWatching(); }));
    watcher.removeListener(&listener);
    EXPECT_FALSE(watcher.isWatching());
}
