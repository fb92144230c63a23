#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/thread/KLeafMutex.h"

using Kelo::KLeafMutex;

TEST(KLeafMutex, ThreadsTakingItInTurnLoseNoUpdate)
{
    // A plain counter: any two increments overlapping would lose one (and
    // ThreadSanitizer would see the race).
    KLeafMutex mutex;
    long counter = 0;
    constexpr int threads = 4, rounds = 50000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                std::lock_guard<KLeafMutex> lock(mutex);
                ++counter;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
}

TEST(KLeafMutex, AWaiterGetsItOnlyAfterTheHolderLetsGo)
{
    KLeafMutex mutex;
    mutex.lock();
    std::atomic<bool> started{false}, letGo{false}, sawLetGo{false};
    std::thread waiter([&] {
        EXPECT_FALSE(mutex.try_lock());
        started.store(true);
        mutex.lock();  // sleeps until the unlock below
        sawLetGo.store(letGo.load());
        mutex.unlock();
    });
    while (!started.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give the waiter time to go to sleep
    letGo.store(true);
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(sawLetGo.load());
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}
