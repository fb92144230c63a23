#include "foundation/core/KTestClock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "foundation/core/KTime.h"
#include "foundation/thread/KTimerManager.h"

namespace Kelo {

namespace clockcontrol {
// Defined in KTime.cpp: the state nowMs() reads.
extern std::atomic<bool> manual;
extern std::atomic<uint32_t> manualNow;
extern std::atomic<uint64_t> generation;
}  // namespace clockcontrol

KTestClock::KTestClock()
{
    if (clockcontrol::manual.load()) {
        std::fprintf(stderr, "KTestClock: a test clock is already installed.\n");
        std::abort();
    }
    clockcontrol::manualNow.store(wallMs());
    clockcontrol::generation.fetch_add(1);
    clockcontrol::manual.store(true);
    // Managers waiting on the real clock now wait for the steps instead.
    KTimerManager::clockMoved();
}

KTestClock::~KTestClock()
{
    clockcontrol::manual.store(false);
    clockcontrol::generation.fetch_add(1);
    KTimerManager::clockMoved();
}

uint32_t KTestClock::now() const
{
    return clockcontrol::manualNow.load();
}

bool KTestClock::isActive()
{
    return clockcontrol::manual.load();
}

uint64_t KTestClock::generation()
{
    return clockcontrol::generation.load();
}

void KTestClock::moveTo(uint32_t time)
{
    clockcontrol::manualNow.store(time);
    clockcontrol::generation.fetch_add(1);
    KTimerManager::clockMoved();
}

bool KTestClock::settle()
{
    uint32_t earliest = 0;
    bool hasDue = false;
    return KTimerManager::waitUntilSettled(settleLimitMs, earliest, hasDue);
}

bool KTestClock::advance(uint32_t ms)
{
    const uint32_t target = now() + ms;
    for (;;) {
        uint32_t earliest = 0;
        bool hasDue = false;
        if (!KTimerManager::waitUntilSettled(settleLimitMs, earliest, hasDue))
            return false;
        // A settled manager has nothing due at the current time: the next due
        // time lies ahead, and beyond the target the step ends.
        if (!hasDue || msBefore(target, earliest) || !msBefore(now(), earliest))
            break;
        moveTo(earliest);
    }
    if (now() != target)
        moveTo(target);
    uint32_t earliest = 0;
    bool hasDue = false;
    return KTimerManager::waitUntilSettled(settleLimitMs, earliest, hasDue);
}

}  // namespace Kelo
