// The processor time the calling thread has used, in milliseconds. Work that
// keeps itself to a share of the message thread measures its cost with it:
// on a loaded machine the wall-clock time of a step includes the time other
// threads ran meanwhile, and a share measured by it would shrink to nothing
// just when the window is slow already.
#pragma once

#include <ctime>

namespace KeloUI::ThreadTime {

inline double cpuMs()
{
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0.0;
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

}  // namespace KeloUI::ThreadTime
