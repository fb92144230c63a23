// Tests of the log writer thread: a burst from a MIDI thread while the writer is
// slow, order and completeness at exit.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/TLogWriter.h"

using Pk::TLogWriter;

namespace {

// Collects the written lines; the first one can be held up until released.
class SlowSink {
public:
    // Read by the sink on the writer thread; set it before the sink is handed to a writer.
    bool holdFirst = false;

    TLogWriter::Sink sink()
    {
        // The lambda captures this, so the SlowSink must outlive every writer that uses its sink.
        return [this](const TLogWriter::Line& line) {
            std::unique_lock<std::mutex> lock(mutex);
            // Only the first line is held: entered is signalled, then the writer thread waits for
            // release for at most 20 s so a missing release cannot hang the test forever.
            if (holdFirst && lines.empty()) {
                entered = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
            }
            lines.push_back(line.text.c_str());
        };
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns false on timeout, letting ASSERT_TRUE fail instead of waiting without end.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy taken under the lock, since the writer thread may still be appending.
        return lines;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    std::vector<std::string> lines;
};

}  // namespace

TEST(TLogWriter, BurstWhileTheWriterIsSlowKeepsOrderAndReportsTheDropsOnce)
{
    SlowSink out;
    out.holdFirst = true;
    // The queue holds 100 lines; "0" is held inside the sink, so the writer thread is stuck while
    // the burst arrives.
    TLogWriter writer(out.sink(), 100);
    writer.start();
    writer.write("0", true, true);
    ASSERT_TRUE(out.waitEntered());
    // The MIDI thread never waits: 100 lines fit, the other 899 are dropped.
    std::thread midi([&] {
        for (int i = 1; i < 1000; ++i)
            writer.write(std::to_string(i).c_str(), true, false);
    });
    midi.join();
    out.release();
    writer.flush();
    writer.write("after", false, true);
    writer.flush();

    std::vector<std::string> expected;
    for (int i = 0; i <= 100; ++i)
        expected.push_back(std::to_string(i));
    // The drops are reported in one line after the queued lines and before anything written later,
    // and droppedTotal counts the same 899.
    expected.push_back("Log queue full: 899 lines dropped");
    expected.push_back("after");
    EXPECT_EQ(out.taken(), expected);
    EXPECT_EQ(writer.droppedTotal(), 899u);
}

TEST(TLogWriter, EveryLineQueuedBeforeStopIsWrittenInOrderAndLaterOnesDirectly)
{
    SlowSink out;
    std::vector<std::string> expectedA, expectedB;
    {
        // Capacity 100000 far exceeds the 4001 lines queued here, so nothing is dropped.
        TLogWriter writer(out.sink(), 100000);
        // Queued before start and still written first.
        writer.write("before start", true, true);
        writer.start();
        std::thread a([&] {
            for (int i = 0; i < 2000; ++i)
                writer.write(("a" + std::to_string(i)).c_str(), true, true);
        });
        std::thread b([&] {
            for (int i = 0; i < 2000; ++i)
                writer.write(("b" + std::to_string(i)).c_str(), false, true);
        });
        a.join();
        b.join();
        writer.stop();
        writer.write("after stop", true, true);  // written on this thread
        // The destructor stops again: nothing more to write.
    }
    const std::vector<std::string> lines = out.taken();
    // 4002 = "before start" + 2000 a-lines + 2000 b-lines + "after stop".
    ASSERT_EQ(lines.size(), 4002u);
    EXPECT_EQ(lines.front(), "before start");
    EXPECT_EQ(lines.back(), "after stop");
    int nextA = 0, nextB = 0;
    // Lines from a and b may interleave in any way, but each thread's own lines must come out in
    // order; the first letter picks which counter the line is checked against.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        int& next = line[0] == 'a' ? nextA : nextB;
        EXPECT_EQ(line.substr(1), std::to_string(next)) << "out of order at " << i;
        ++next;
    }
    EXPECT_EQ(nextA, 2000);
    EXPECT_EQ(nextB, 2000);
}
