// TLogWriter: the "Log Writer" thread, which writes the master's finished log
// lines to the console and the log file, so that the thread that logs (a MIDI
// delivery thread with debug on) never waits for a terminal or a disk.
//
// - write() may be called from any thread; it holds the queue mutex only to
//   append the line and never blocks on output.
// - The queue is bounded. A line that finds it full is dropped and counted; when
//   the writer next catches up it writes one line "Log queue full: <n> lines
//   dropped" after the lines it had, so a burst of drops is reported once.
// - Lines are written whole, in the order write() accepted them, by one thread.
// - stop() (and the destructor) write everything queued before they return;
//   write() after stop() writes on the calling thread. Nothing is lost at exit.
// - flush() returns when every line accepted before it has been written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/core/KString.h"

namespace Pk {

class TLogWriter {
public:
    struct Line {
        Kelo::KString text;
        bool toConsole = false;
        bool toFile = false;
        uint32_t stamp = 0;  // nowMs() when the line was written
    };
    /** Writes one line; runs on the writer thread (or the caller's after stop()). */
    using Sink = std::function<void(const Line& line)>;

    static constexpr int defaultCapacity = 10000;

    explicit TLogWriter(Sink sink, int capacity = defaultCapacity);
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    /** Starts the thread; lines written before are queued and wait for it. */
    void start();
    /** Writes what is queued, ends the thread; later lines are written directly. */
    void stop();
    void write(const Kelo::KString& text, bool toConsole, bool toFile);
    void flush();

    /** Lines dropped so far because the queue was full. */
    uint64_t droppedTotal() const;

private:
    void run();
    void writeDropReport(int dropped);

    const Sink sink;
    const int capacity;
    mutable std::mutex mutex;
    std::condition_variable work;     // lines queued or stop requested
    std::condition_variable written;  // the writer finished a batch
    std::deque<Line> queue;           // under mutex
    int droppedInBurst = 0;           // under mutex
    uint64_t dropped = 0;             // under mutex
    uint64_t accepted = 0;            // under mutex: lines queued so far
    uint64_t done = 0;                // under mutex: lines written so far
    enum State { Idle, Running, Stopped };
    State state = Idle;               // under mutex
    bool stopping = false;            // under mutex
    std::mutex directMutex;           // orders direct writes after stop()
    std::thread thread;
};

}  // namespace Pk
