// Tests of KListenerList: order, changes from inside a walk, and removal that
// waits for a call running on another thread however long it takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread/KListenerList.h"
#include "support/WaitUntil.h"

using namespace Kelo;

namespace {

struct Named {
    Named(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
    std::string name;
    std::vector<std::string>* log;
    std::function<void(Named*)> action;
    void call()
    {
        log->push_back(name);
        if (action)
            action(this);
    }
};

}  // namespace

TEST(KListenerList, WalksInPriorityThenRegistrationOrderOrExactlyReversed)
{
    std::vector<std::string> log;
    Named a{"a", &log}, b{"b", &log}, c{"c", &log}, d{"d", &log};
    KListenerList<Named> list;
    EXPECT_TRUE(list.add(&a, 5));
    EXPECT_TRUE(list.add(&b));
    EXPECT_TRUE(list.add(&c, 5));
    EXPECT_TRUE(list.add(&d, -1));
    EXPECT_FALSE(list.add(&b, 7));
    EXPECT_FALSE(list.add(nullptr));
    EXPECT_EQ(list.size(), 4);

    list.forEach([](Named* n) { n->call(); });
    EXPECT_EQ(log, (std::vector<std::string>{"d", "b", "a", "c"}));
    log.clear();
    list.forEach([](Named* n) { n->call(); }, true);
    EXPECT_EQ(log, (std::vector<std::string>{"c", "a", "b", "d"}));
    log.clear();
    // A visit returning false ends the walk.
    EXPECT_FALSE(list.forEach([](Named* n) {
        n->call();
        return n->name != "b";
    }));
    EXPECT_EQ(log, (std::vector<std::string>{"d", "b"}));
    EXPECT_TRUE(list.remove(&b));
    EXPECT_FALSE(list.remove(&b));
    EXPECT_FALSE(list.contains(&b));

    KListenerList<Named> latest(ListenerOrder::LatestFirst);
    latest.add(&a);
    latest.add(&b);
    latest.add(&c);
    log.clear();
    latest.forEach([](Named* n) { n->call(); });
    EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(KListenerList, CallbackMayRemoveItselfAndOthersAndAddWithoutWaitingForItself)
{
    std::vector<std::string> log;
    Named first{"first", &log}, second{"second", &log}, third{"third", &log}, late{"late", &log};
    KListenerList<Named> list;
    list.add(&first);
    list.add(&second);
    list.add(&third);
    first.action = [&](Named* self) {
        EXPECT_TRUE(list.remove(self));   // must not wait for its own call
        EXPECT_TRUE(list.remove(&third)); // not called later in this walk
        EXPECT_TRUE(list.add(&late));     // first called by the next walk
    };
    list.forEach([](Named* n) { n->call(); });
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    log.clear();
    list.forEach([](Named* n) { n->call(); });
    EXPECT_EQ(log, (std::vector<std::string>{"second", "late"}));
}

// The listener is destroyed as soon as remove() returns; a removal that stopped
// waiting before the slow call ended would let that call touch freed memory.
TEST(KListenerList, RemovalWaitsForASlowCallOnAnotherThreadHoweverLongItTakes)
{
    struct Slow {
        Gate entered, release;
        std::atomic<int> touched{0};
    };
    auto* slow = new Slow;
    KListenerList<Slow> list;
    list.add(slow);

    std::thread walker([&] {
        list.forEach([](Slow* s) {
            s->entered.open();
            s->release.waitOpen(20000);
            s->touched.fetch_add(1);  // after the wait: the listener must still live
        });
    });
    ASSERT_TRUE(slow->entered.waitOpen(10000));

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        list.remove(slow);
        removed.store(true);
        delete slow;
    });
    // Longer than any give-up the old list had (2 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(removed.load());
    slow->release.open();
    remover.join();
    walker.join();
    EXPECT_TRUE(removed.load());
}

// Many threads walk while others add and remove; a listener is marked dead when
// its removal returns, and no call may find it dead (TSan and ASan watch too).
TEST(KListenerList, NoCallReachesAListenerAfterItsRemovalReturned)
{
    struct Probe {
        std::atomic<bool> alive{true};
        std::atomic<int> calls{0};
    };
    KListenerList<Probe> list;
    std::atomic<bool> stop{false};
    std::atomic<int> deadCalls{0};
    std::vector<std::thread> walkers;
    for (int t = 0; t < 3; ++t)
        walkers.emplace_back([&] {
            while (!stop.load())
                list.forEach([&](Probe* p) {
                    if (!p->alive.load())
                        deadCalls.fetch_add(1);
                    p->calls.fetch_add(1);
                });
        });
    std::vector<std::thread> changers;
    for (int t = 0; t < 2; ++t)
        changers.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                auto probe = std::make_unique<Probe>();
                list.add(probe.get(), (round + t) % 3);
                std::this_thread::yield();
                list.remove(probe.get());
                probe->alive.store(false);
                // Destroyed here: a call still running would be a use-after-free.
            }
        });
    for (auto& t : changers)
        t.join();
    stop.store(true);
    for (auto& t : walkers)
        t.join();
    EXPECT_EQ(deadCalls.load(), 0);
    EXPECT_EQ(list.size(), 0);
}
