// Tests of the engine log dispatcher: the first line, the 149-byte cut, the
// overflow of the ring while the dispatcher is blocked, and stopping a busy
// dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/WaitUntil.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "foundation/log/TLogDispatcher.h"
#include "foundation/log/TLogger.h"

using namespace Kelo;
using Pk::TLogDispatcher;
using Pk::TLogger;

namespace {

// Stands in for the master: records the lines; can hold the first one until released.
class RecordingMaster : public Pk::TLogMessageCallback {
public:
    // When holdFirstLine is set, the first line delivered blocks the calling dispatcher thread
    // inside logMessage until release is called.
    explicit RecordingMaster(bool holdFirstLine = false) : holding(holdFirstLine) {}

    // Stores the line under the lock. While holding, it marks held, wakes waitHeld and then waits.
    // The wait gives up the mutex, so count and received stay callable while the dispatcher is
    // blocked.
    void logMessage(const KString& text) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        lines.push_back(text);
        if (holding) {
            held = true;
            changed.notify_all();
            // The 20-second bound keeps a test that never releases from hanging the dispatcher
            // thread forever.
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return !holding; });
        }
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns true once some line is being held, or false after 10 seconds.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; });
    }
    std::vector<KString> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy made under the lock, so the caller can read it while the dispatcher keeps
        // appending.
        return lines;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<KString> lines;
    bool holding;
    bool held = false;
};

// Records the kind and text of each error report. It is used both as the logger's own error sink
// and as an entry in the global ErrorMessageCallback registry.
struct RecordingErrors : ErrorMessageCallback {
    std::mutex mutex;
    std::vector<std::pair<int, KString>> messages;
    void errorMessage(int kind, const KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(kind, text);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

}  // namespace

TEST(TLogger, StartingTheLoggerQueuesLoggerStartedAsItsFirstLine)
{
    RecordingMaster master;
    TLogger logger;
    logger.setCallback(&master);
    logger.start();
    logger.log("IN   00.01: note on");
    // The two numbers are written as two-digit fields after "OUT  ", so 2 and 3 become "02.03".
    logger.logOutgoing("note off", 2, 3);
    // Delivery happens on the dispatcher thread, so the test waits for all three lines before
    // stopping.
    ASSERT_TRUE(waitUntil([&] { return master.count() == 3; }));
    logger.stop();

    const std::vector<KString> lines = master.received();
    EXPECT_EQ(lines[0], "Logger started.");
    EXPECT_EQ(lines[1], "IN   00.01: note on");
    EXPECT_EQ(lines[2], "OUT  02.03: note off");
}

TEST(TLogger, LongLinesReachTheMasterCutTo149Bytes)
{
    struct Case {
        int length;
        int delivered;
    };
    // Each case gives a length and the length delivered, which is min(length, 149). A zero-length
    // line is still delivered, as an empty line.
    const Case cases[] = {{0, 0}, {148, 148}, {149, 149}, {150, 149}, {200, 149}};

    RecordingMaster master;
    TLogger logger;
    logger.setCallback(&master);
    logger.start();
    for (const Case& c : cases) {
        KString text;
        for (int i = 0; i < c.length; ++i)
            text += static_cast<char>('a' + i % 26);
        logger.log(text);
    }
    // The expected count is the start line plus one line per case.
    ASSERT_TRUE(waitUntil([&] { return master.count() == 1 + std::size(cases); }));
    logger.stop();

    const std::vector<KString> lines = master.received();
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Index i + 1 skips "Logger started.".
        const KString& line = lines[i + 1];
        EXPECT_EQ(line.length(), cases[i].delivered) << "text of " << cases[i].length << " bytes";
        for (int b = 0; b < line.length(); ++b)
            ASSERT_EQ(line[b], static_cast<char>('a' + b % 26)) << "byte " << b;
    }
}

TEST(TLogger, LineQueuedIntoAFullRingWhileTheDispatcherIsBlockedIsDroppedAndReported)
{
    // The master holds the start line, so the dispatcher blocks and nothing is drained from the
    // ring.
    RecordingMaster master(true);
    RecordingErrors errors;
    TLogger logger;
    logger.setCallback(&master);
    logger.setErrorSink(&errors);
    logger.start();
    // "Logger started." is being delivered and keeps its slot until the callback returns.
    ASSERT_TRUE(master.waitHeld());

    // The held start line keeps one slot, so slotCount - 1 more lines exactly fill the ring.
    for (int i = 1; i < TLogDispatcher::slotCount; ++i)
        logger.log(KString::formatted("line %d", i));
    EXPECT_EQ(errors.count(), 0u) << "2000 lines fit";
    // This line finds no free slot. It is dropped, and a single KindError goes to the sink set
    // with setErrorSink.
    logger.log("line 2000");
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.messages[0].first, KindError);
    EXPECT_EQ(errors.messages[0].second, "Log message queue overflow!");

    master.release();
    ASSERT_TRUE(waitUntil([&] { return master.count() == 2000; }));
    logger.stop();  // delivers whatever is left: nothing beyond the 2000 may come
    const std::vector<KString> lines = master.received();
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines[0], "Logger started.");
    for (int i = 1; i < 2000; ++i)
        ASSERT_EQ(lines[i], KString::formatted("line %d", i));
}

TEST(TLogger, OverflowOfAPausedLoggerGoesToTheErrorRegistry)
{
    // Paused, the dispatcher thread is not started: nothing drains the ring.
    RecordingMaster master;
    RecordingErrors errors;
    // No error sink is set here, so the overflow report must reach the callbacks registered with
    // add.
    ErrorMessageCallback::add(&errors);
    {
        TLogger logger;
        logger.setCallback(&master);
        logger.setPaused(true);
        logger.start();
        // The start line already occupies a slot, so the last of these slotCount fillers is the
        // one that overflows.
        for (int i = 1; i <= TLogDispatcher::slotCount; ++i)
            logger.log("filler");
    }
    // The logger is destroyed at the end of the inner block, before the remove, so any report made
    // during teardown is still counted.
    ErrorMessageCallback::remove(&errors);

    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.messages[0].first, KindError);
    EXPECT_EQ(errors.messages[0].second, "Log message queue overflow!");
    EXPECT_EQ(master.count(), 0u);
}

TEST(TLogger, StopLeavesABusyDispatcherToDeliverItsQueueAndDeleteItself)
{
    RecordingMaster master(true);
    auto logger = std::make_unique<TLogger>();
    logger->setCallback(&master);
    logger->start();
    ASSERT_TRUE(master.waitHeld());
    for (int i = 1; i <= 10; ++i)
        logger->log(KString::formatted("queued %d", i));

    // Stop returns while the dispatcher is still blocked in the master's callback, leaving it with
    // ten queued lines.
    logger->stop();
    EXPECT_FALSE(logger->isStarted());
    // A line logged after stop is not delivered; only the start line and the ten queued lines
    // arrive, 11 in all.
    logger->log("after stop");
    logger.reset();  // the dispatcher must not call back into a deleted logger
    EXPECT_EQ(TLogDispatcher::liveCount(), 1);

    master.release();
    // After release, the dispatcher delivers its queue and deletes itself, bringing the live count
    // back to zero.
    ASSERT_TRUE(waitUntil([&] { return TLogDispatcher::liveCount() == 0; }));
    const std::vector<KString> lines = master.received();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[10], "queued 10");
}
