#include "midici/MIDICIAutoInquiries.h"

#include <vector>

#include "foundation/log/KLog.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIText.h"

namespace Pk {

MIDICIAutoInquiries::MIDICIAutoInquiries(Inquire inquireRemote)
    : inquire(std::move(inquireRemote)), timer("MIDI2", this, IntervalMs, true, "Automatic inquiries")
{
}

MIDICIAutoInquiries::~MIDICIAutoInquiries()
{
    timer.stop(true);
    Kelo::stopTimersOf(this, "MIDI2");
}

bool MIDICIAutoInquiries::add(muid_t muid)
{
    bool queued = false, warn = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (waiting.count(muid) != 0)
            return true;
        if (waiting.size() >= MaxWaiting) {
            ++refused;
            warn = !warnedFull;
            warnedFull = true;
        } else {
            // Devices dropped while waiting leave their place in the order
            // behind; it is compacted before it holds more of them than devices.
            if (order.size() >= 2 * MaxWaiting) {
                std::deque<muid_t> kept;
                for (muid_t m : order)
                    if (waiting.count(m) != 0)
                        kept.push_back(m);
                order.swap(kept);
            }
            waiting.insert(muid);
            order.push_back(muid);
            queued = true;
            // Started under the lock, as the callback stops it under the lock
            // when nothing is left: a queued device always finds it running.
            if (!timer.isActive())
                timer.start();
        }
    }
    if (warn)
        Kelo::reportWarning("MIDI 2.0: %d remote devices wait for their automatic inquiries; %s and further new "
                            "devices are not inquired automatically until they are done",
                            static_cast<int>(MaxWaiting), muidToText(muid).c_str());
    return queued;
}

void MIDICIAutoInquiries::drop(muid_t muid)
{
    std::lock_guard<std::mutex> guard(lock);
    waiting.erase(muid);
}

void MIDICIAutoInquiries::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    waiting.clear();
    order.clear();
}

size_t MIDICIAutoInquiries::waitingCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return waiting.size();
}

size_t MIDICIAutoInquiries::refusedCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return refused;
}

void MIDICIAutoInquiries::timerCallback(Kelo::KTimer* which)
{
    if (which != &timer)
        return;
    MIDI2Factory* factory = MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
    std::vector<muid_t> due;
    {
        std::lock_guard<std::mutex> guard(lock);
        while (!order.empty() && due.size() < static_cast<size_t>(PerTick)) {
            const muid_t muid = order.front();
            order.pop_front();
            // A device dropped or removed meanwhile costs no turn. (Lock order:
            // this queue's lock before the factory's remote-table lock.)
            if (waiting.erase(muid) != 0 && factory && factory->hasRemote(muid))
                due.push_back(muid);
        }
        // The queue drained: the next burst may warn again.
        if (order.empty()) {
            warnedFull = false;
            timer.stop();
        }
    }
    // The factory deletes removed records on this thread: one found now stays
    // valid for the call.
    for (muid_t muid : due)
        if (MIDI2DeviceInfo* remote = factory ? factory->findRemote(muid) : nullptr)
            inquire(*remote);
}

}  // namespace Pk
