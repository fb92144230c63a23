/*
 * Bounded producer/consumer log queue. write() appends under the mutex and wakes the writer
 * thread, and run() swaps the whole queue out and hands each line to the sink without holding the
 * lock. The accepted and done counters let flush() wait for the lines queued before it. State only
 * moves forward through Idle, Running and Stopped. Once it is Stopped, write() calls the sink on
 * the caller's thread under directMutex.
 */
#include "app/TLogWriter.h"

#include <pthread.h>

#include "foundation/core/KTime.h"

namespace Pk {

TLogWriter::TLogWriter(Sink lineSink, int queueCapacity)
    : sink(std::move(lineSink)), capacity(queueCapacity < 1 ? 1 : queueCapacity)
{
}

TLogWriter::~TLogWriter()
{
    stop();
}

void TLogWriter::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (state != Idle)
        return;
    state = Running;
    thread = std::thread([this] { run(); });
}

void TLogWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == Stopped)
            return;
        stopping = true;
        if (state == Idle) {
            // Never started: what was queued is written here.
            state = Stopped;
            std::lock_guard<std::mutex> direct(directMutex);
            for (const Line& line : queue)
                sink(line);
            if (droppedInBurst > 0)
                writeDropReport(droppedInBurst);
            queue.clear();
            droppedInBurst = 0;
            return;
        }
    }
    work.notify_all();
    // The join is skipped when stop() runs on the writer thread itself, because a thread cannot
    // join itself.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void TLogWriter::write(const Kelo::KString& text, bool toConsole, bool toFile)
{
    Line line{text, toConsole, toFile, Kelo::nowMs()};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != Stopped) {
            // On a full queue the line is only counted. droppedInBurst is reported and cleared by
            // the writer, while dropped keeps growing for droppedTotal().
            if (static_cast<int>(queue.size()) >= capacity) {
                ++droppedInBurst;
                ++dropped;
                return;
            }
            queue.push_back(std::move(line));
            ++accepted;
            if (state == Running)
                work.notify_one();
            return;
        }
    }
    std::lock_guard<std::mutex> direct(directMutex);
    sink(line);
}

void TLogWriter::flush()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (state != Running)
        return;
    // Only lines accepted so far are waited for. E.g. with accepted 12 and done 9, the call
    // returns once run() adds a batch of 3 or more; lines written afterwards do not extend the
    // wait.
    const uint64_t target = accepted;
    written.wait(lock, [&] { return done >= target || state != Running; });
}

uint64_t TLogWriter::droppedTotal() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return dropped;
}

void TLogWriter::writeDropReport(int count)
{
    Line report;
    report.text = Kelo::KString::formatted("Log queue full: %d lines dropped", count);
    report.toConsole = true;
    report.toFile = true;
    report.stamp = Kelo::nowMs();
    sink(report);
}

void TLogWriter::run()
{
    pthread_setname_np(pthread_self(), "Log Writer");
    std::deque<Line> batch;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work.wait(lock, [&] { return !queue.empty() || droppedInBurst > 0 || stopping; });
        if (queue.empty() && droppedInBurst == 0 && stopping)
            break;
        // Swapping takes every queued line at once and leaves the queue empty for writers while
        // the sink runs unlocked.
        batch.swap(queue);
        const int droppedNow = droppedInBurst;
        droppedInBurst = 0;
        lock.unlock();
        for (const Line& line : batch)
            sink(line);
        // Every line dropped came after the lines of this batch: the queue was full.
        if (droppedNow > 0)
            writeDropReport(droppedNow);
        const uint64_t count = batch.size();
        batch.clear();
        lock.lock();
        done += count;
        written.notify_all();
    }
    state = Stopped;
    written.notify_all();
}

}  // namespace Pk
