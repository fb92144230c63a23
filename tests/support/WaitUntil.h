// Test helper: polls a condition every millisecond until it holds or the time
// is up, so tests wait for other threads without fixed sleeps.
#pragma once

#include <functional>

#include "foundation/core/KTime.h"

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const uint32_t start = Kelo::nowMs();
    while (!condition()) {
        if (Kelo::msSince(start) > timeoutMs)
            return false;
        Kelo::sleepMs(1);
    }
    return true;
}
