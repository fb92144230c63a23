// Test helpers shared by the test binaries: waiting for another thread's work.
//
// waitUntil polls a condition that no signal announces (state of another thread
// seen from outside) every millisecond until it holds or the limit of real time
// is up, so a broken test fails instead of hanging. It measures real time
// (wallMs), so it works while a KTestClock holds the program clock. Where the
// code under test gives a signal, wait on that signal instead.
#pragma once

#include <functional>

#include "foundation/core/KTime.h"

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const uint32_t start = Kelo::wallMs();
    while (!condition()) {
        if (static_cast<int32_t>(Kelo::wallMs() - start) > timeoutMs)
            return false;
        Kelo::sleepMs(1);
    }
    return true;
}
