// KTestClock: a program clock that a test steps by hand. While one lives (on the
// test's stack), nowMs() and every KTimerManager run on manual time, which starts
// at the real nowMs() of the construction and moves only through advance(). The
// destructor returns the program to the real clock.
//
//   Kelo::KTestClock clock;
//   KTimer timer(&listener, 100, false);
//   timer.start();
//   clock.advance(100);  // the callback has run when this returns
//
// advance(ms) moves the time from one due time to the next and, at each, waits
// (on a signal from the timer threads, never by polling) until every manager has
// run the callbacks due by then. So it returns only after every KTimer callback
// due up to the new time has run, in due order, timers started by those
// callbacks included when they fall due within the step. Callbacks still run on
// their managers' threads.
//
// Only one test clock exists at a time; it is meant for the test's main thread.
// Timers left running when it ends keep their manual due times, which the real
// clock then reaches after the time the test advanced: stop them first.
// Work that is not a KTimer callback (a MIDI delivery thread, for instance) is
// not waited for.
#pragma once

#include <cstdint>

namespace Kelo {

class KTestClock {
public:
    KTestClock();
    ~KTestClock();

    KTestClock(const KTestClock&) = delete;
    KTestClock& operator=(const KTestClock&) = delete;

    /** The manual time. */
    uint32_t now() const;

    /**
     * Moves the time forward by ms and runs the callbacks due on the way (see the
     * class comment). False when the timer threads did not settle within
     * settleLimitMs of real time at one step (a callback that hangs); the step is
     * then left there and a line goes to stderr, so a test fails instead of hanging.
     */
    bool advance(uint32_t ms);

    /** Waits until the timer threads have handled everything due at the current time. */
    bool settle();

    /** True while a test clock is installed. */
    static bool isActive();
    /** Counts moves of the manual time; the timer managers compare it to know they ran after the last one. */
    static uint64_t generation();

    static constexpr int settleLimitMs = 20000;

private:
    void moveTo(uint32_t time);
};

}  // namespace Kelo
