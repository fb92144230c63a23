/*
 * Provides the program's clocks and the kernel version. wallMs reads the monotonic clock, falling
 * back to realtime, relative to the whole second of its first call. nowMs returns the manual time
 * instead while the manual flag is set. The kernel version is parsed from uname and cached.
 */
#include "foundation/core/KTime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/utsname.h>

namespace Kelo {

namespace {

std::atomic<int64_t> clockBase{-1};  // whole second of the first call, in seconds

bool readClock(struct timespec& ts)
{
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0)
        return true;
    return clock_gettime(CLOCK_REALTIME, &ts) == 0;
}

}  // namespace

namespace clockcontrol {

std::atomic<bool> manual{false};
std::atomic<uint32_t> manualNow{0};
std::atomic<uint64_t> generation{0};

}  // namespace clockcontrol

uint32_t nowMs()
{
    if (clockcontrol::manual.load(std::memory_order_acquire))
        return clockcontrol::manualNow.load(std::memory_order_acquire);
    return wallMs();
}

uint32_t wallMs()
{
    struct timespec ts {};
    readClock(ts);
    int64_t base = clockBase.load(std::memory_order_relaxed);
    if (base < 0) {
        int64_t expected = -1;
        // Compare-and-swap lets threads that make the first call together agree on a single base.
        clockBase.compare_exchange_strong(expected, static_cast<int64_t>(ts.tv_sec));
        base = clockBase.load(std::memory_order_relaxed);
    }
    // A first call at 5000.3 s sets the base to 5000 and returns 300; the cast to 32 bits makes
    // the value wrap.
    int64_t ms = (static_cast<int64_t>(ts.tv_sec) - base) * 1000 + ts.tv_nsec / 1000000;
    return static_cast<uint32_t>(ms);
}

void sleepMs(int ms)
{
    if (ms <= 0)
        return;
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so after a signal only the rest of the
    // sleep is repeated.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {

std::atomic<int> osMajor{-1}, osMinor{-1}, osPatch{-1};

bool readOsVersion()
{
    if (osMajor >= 0 && osMinor >= 0 && osPatch >= 0)
        return true;
    struct utsname name {};
    if (uname(&name) != 0)
        return false;
    int a = -1, b = -1, c = 0;
    // c defaults to 0 for a two-number release; a release that yields no major number stores -1,
    // so the next call parses again.
    std::sscanf(name.release, "%d.%d.%d", &a, &b, &c);
    osMajor = a;
    osMinor = b;
    osPatch = c;
    return true;
}

}  // namespace

int osMajorVersion()
{
    return readOsVersion() ? osMajor.load() : 0;
}

int osMinorVersion()
{
    return readOsVersion() ? osMinor.load() : 0;
}

}  // namespace Kelo
