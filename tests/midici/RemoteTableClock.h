// A manual clock for the factory's remote table (last-seen times and the age
// rule of a MUID change), for as long as it lives: it starts at the real
// current time and moves only when the test advances it.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/core/KTime.h"
#include "midici/MIDI2Factory.h"

class RemoteTableClock {
public:
    RemoteTableClock()
    {
        time().store(Kelo::nowMs());
        Pk::MIDI2Factory::setTimeSource(&read);
    }
    ~RemoteTableClock() { Pk::MIDI2Factory::setTimeSource(nullptr); }
    RemoteTableClock(const RemoteTableClock&) = delete;
    RemoteTableClock& operator=(const RemoteTableClock&) = delete;

    uint32_t now() const { return time().load(); }
    void advance(uint32_t ms) { time().fetch_add(ms); }

private:
    static std::atomic<uint32_t>& time()
    {
        static std::atomic<uint32_t> manual{0};
        return manual;
    }
    static uint32_t read() { return time().load(); }
};
