// MIDICIAutoInquiries: the automatic inquiries of a local MIDI-CI device (its
// Profile Inquiry and its Property Exchange capability inquiry), paced. Every
// remote device that Discovery finds would otherwise cost the device two more
// messages at once: a peer that invents MUIDs could make it send three messages
// for each one it sends. The remote devices wait here in arrival order and are
// inquired at most PerTick every IntervalMs; at most MaxWaiting wait (those
// beyond are not inquired automatically, with one warning per burst), and a
// device whose record is removed meanwhile leaves the queue without a message.
//
// Threads: add and drop on any thread (the MIDI delivery thread); the "MIDI2"
// timer thread inquires. The queue is guarded by lock, which is held only to
// decide (it may take the factory's remote-table lock inside, never the other
// way round): the inquiry callback runs after it is let go, on the timer
// thread, where the factory deletes removed records, so a record found there
// stays valid for the callback.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "foundation/thread/KTimer.h"
#include "midici/MUID.h"

namespace Pk {

class MIDI2DeviceInfo;

class MIDICIAutoInquiries : public Kelo::KTimer::Listener {
public:
    static constexpr int IntervalMs = 20;
    /** Remote devices inquired per tick: 100 a second. */
    static constexpr int PerTick = 2;
    static constexpr size_t MaxWaiting = 1024;

    /** Inquires one remote device (timer thread; the record is valid for the call). */
    using Inquire = std::function<void(MIDI2DeviceInfo& remote)>;

    explicit MIDICIAutoInquiries(Inquire inquire);
    /** Stops the timer and waits for a callback under way. */
    ~MIDICIAutoInquiries() override;
    MIDICIAutoInquiries(const MIDICIAutoInquiries&) = delete;
    MIDICIAutoInquiries& operator=(const MIDICIAutoInquiries&) = delete;

    /** Queues muid unless it waits already; false when the queue is full and it was not queued. */
    bool add(muid_t muid);
    /** The remote device went away: it is not inquired. */
    void drop(muid_t muid);
    /** Forgets every waiting device. */
    void clear();
    size_t waitingCount() const;
    /** Devices not queued because the queue was full, since the start. */
    size_t refusedCount() const;

    void timerCallback(Kelo::KTimer* timer) override;

private:
    Inquire inquire;
    mutable std::mutex lock;  // guards the members below
    std::deque<muid_t> order;
    std::unordered_set<muid_t> waiting;  // the MUIDs of order that are still to be inquired
    size_t refused = 0;
    bool warnedFull = false;
    Kelo::KTimer timer;
};

}  // namespace Pk
