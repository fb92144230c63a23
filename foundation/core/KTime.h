// The millisecond clock of the program: unsigned 32-bit milliseconds of the
// monotonic clock, counted from the whole second of the first call. It wraps after
// about 49.7 days: compare times only through differences (msSince, msBefore).
//
// nowMs() is the program's clock: protocol windows, time-outs and every
// KTimerManager read it, and a KTestClock (foundation/core/KTestClock.h) steps it
// by hand in tests. wallMs() is always the real clock, for bounded waits on other
// threads (stopping a thread) that must end even while the program clock stands.
#pragma once

#include <cstdint>

namespace Kelo {

uint32_t nowMs();
/** The real monotonic clock on the same scale as nowMs(); never stepped. */
uint32_t wallMs();
void sleepMs(int ms);

/** Milliseconds from then to now, wrap-safe. */
inline int32_t msSince(uint32_t then) { return static_cast<int32_t>(nowMs() - then); }
/** True when time a lies before time b, wrap-safe. */
inline bool msBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

/**
 * First and second number of the kernel release; 0 when uname fails. Nothing
 * asks yet: kept for the system version that the translation engine reports.
 */
int osMajorVersion();
int osMinorVersion();

}  // namespace Kelo
