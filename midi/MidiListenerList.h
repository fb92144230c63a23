// MidiListenerList: a listener list that MIDI data threads can walk without a
// lock while other threads add and remove listeners. Each change publishes a new
// immutable snapshot; a walk holds the snapshot it started with. remove() waits
// (up to 2 s) until walks of older snapshots that run on other threads have
// finished, so a listener that removed itself may be destroyed afterwards. A
// removal from inside a walk on the same thread does not wait (it would wait for
// itself): the walk under way may still call the removed listener.
//
// Order: with priorities, listeners are kept in ascending priority (a new one
// goes after those of equal priority); without, in registration order.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"

namespace Pk {

namespace MidiListenerWalk {
/** Walks under way on the calling thread, across all lists. */
int& depthOnThisThread();
}  // namespace MidiListenerWalk

template <typename T>
class MidiListenerList {
public:
    static constexpr int removalWaitMs = 2000;

    MidiListenerList() : current(std::make_shared<Snapshot>()) {}
    MidiListenerList(const MidiListenerList&) = delete;
    MidiListenerList& operator=(const MidiListenerList&) = delete;

    /** Adds unless present; false when it was there already. */
    bool add(T* listener, int priority = 0)
    {
        if (!listener)
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        for (const Entry& e : current->items)
            if (e.listener == listener)
                return false;
        auto next = std::make_shared<Snapshot>();
        next->items = current->items;
        size_t at = next->items.size();
        while (at > 0 && next->items[at - 1].priority > priority)
            --at;
        next->items.insert(next->items.begin() + static_cast<long>(at), Entry{listener, priority});
        current = next;
        count.store(static_cast<int>(next->items.size()), std::memory_order_release);
        return true;
    }

    /** Removes; see the class comment for the wait. False when it was not in the list. */
    bool remove(T* listener)
    {
        std::shared_ptr<Snapshot> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bool found = false;
            auto next = std::make_shared<Snapshot>();
            for (const Entry& e : current->items) {
                if (e.listener == listener)
                    found = true;
                else
                    next->items.push_back(e);
            }
            if (!found)
                return false;
            old = current;
            current = next;
            count.store(static_cast<int>(next->items.size()), std::memory_order_release);
        }
        if (MidiListenerWalk::depthOnThisThread() == 0) {
            uint32_t start = Kelo::nowMs();
            while (old->walkers.load(std::memory_order_acquire) > 0) {
                if (Kelo::msSince(start) > removalWaitMs) {
                    Kelo::trace(2, "MIDI listener list: a delivery did not end in time");
                    break;
                }
                Kelo::sleepMs(1);
            }
        }
        return true;
    }

    bool contains(T* listener) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Entry& e : current->items)
            if (e.listener == listener)
                return true;
        return false;
    }

    int size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(current->items.size());
    }

    /**
     * Calls visit(listener) for each listener, in list order (or from the last to
     * the first with reverse) while visit returns true. Returns false when a visit
     * stopped the walk.
     */
    template <typename Fn>
    bool forEach(Fn visit, bool reverse = false) const
    {
        if (count.load(std::memory_order_acquire) == 0)
            return true;  // nothing to walk; a listener added meanwhile is like one added after the walk
        std::shared_ptr<Snapshot> snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            snapshot = current;
            snapshot->walkers.fetch_add(1, std::memory_order_relaxed);
        }
        struct Walk {
            Snapshot& s;
            explicit Walk(Snapshot& snap) : s(snap) { ++MidiListenerWalk::depthOnThisThread(); }
            ~Walk()
            {
                --MidiListenerWalk::depthOnThisThread();
                s.walkers.fetch_sub(1, std::memory_order_release);
            }
        } walk(*snapshot);
        const size_t n = snapshot->items.size();
        for (size_t k = 0; k < n; ++k) {
            T* listener = snapshot->items[reverse ? n - 1 - k : k].listener;
            if (!visit(listener))
                return false;
        }
        return true;
    }

private:
    struct Entry {
        T* listener;
        int priority;
    };
    struct Snapshot {
        std::vector<Entry> items;
        std::atomic<int> walkers{0};
    };

    mutable std::mutex mutex;
    std::shared_ptr<Snapshot> current;
    std::atomic<int> count{0};  // size of current, for walks of an empty list without the lock
};

}  // namespace Pk
