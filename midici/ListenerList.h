// The listener lists of the MIDI-CI objects (devices, their records and
// Property Exchange data, the factory). Listeners are called last registered
// first, on the thread of the change, from a snapshot; one removed by an
// earlier callback of the same walk is skipped. remove() waits until no walk of
// the list is under way on another thread, so the listener may be destroyed
// when it returns. A thread inside a walk itself (a listener removing itself or
// another one from its callback) does not wait: it would wait for its own walk.
// Walks of an empty list take no lock.
#pragma once

#include <atomic>

#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"

namespace Pk {

namespace ListenerWalks {
/** Walks of any listener list under way on the calling thread. */
inline int& depthOnThisThread()
{
    static thread_local int depth = 0;
    return depth;
}
}  // namespace ListenerWalks

template <typename T>
class ListenerList {
public:
    static constexpr int WaitLimitMs = 2000;

    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    void add(T* listener)
    {
        if (!listener)
            return;
        Kelo::KMutexLock guard(lock);
        listeners.addIfAbsent(listener);
        count.store(listeners.size());
    }

    void remove(T* listener)
    {
        {
            Kelo::KMutexLock guard(lock);
            listeners.remove(listener);
            count.store(listeners.size());
        }
        waitForWalksOnOtherThreads();
    }

    bool contains(T* listener) const
    {
        Kelo::KMutexLock guard(lock);
        return listeners.contains(listener);
    }

    /** Calls fn(listener) for each listener, last registered first. */
    template <typename Fn>
    void forEach(Fn fn)
    {
        if (count.load() == 0)
            return;
        Walk walk(*this);
        Kelo::KList<T*> snapshot;
        {
            Kelo::KMutexLock guard(lock);
            snapshot = listeners;
        }
        for (int i = snapshot.size() - 1; i >= 0; --i)
            if (contains(snapshot[i]))
                fn(snapshot[i]);
    }

private:
    class Walk {
    public:
        explicit Walk(ListenerList& list) : owner(list)
        {
            owner.walks.fetch_add(1);
            ++ListenerWalks::depthOnThisThread();
        }
        ~Walk()
        {
            --ListenerWalks::depthOnThisThread();
            owner.walks.fetch_sub(1);
        }

    private:
        ListenerList& owner;
    };

    void waitForWalksOnOtherThreads() const
    {
        if (ListenerWalks::depthOnThisThread() > 0)
            return;
        const uint32_t start = Kelo::nowMs();
        while (walks.load() > 0) {
            if (Kelo::msSince(start) > WaitLimitMs) {
                Kelo::trace(2, "MIDI 2.0 listener list: a notification did not end in time");
                return;
            }
            Kelo::sleepMs(1);
        }
    }

    mutable Kelo::KMutex lock;
    Kelo::KList<T*> listeners;
    std::atomic<int> count{0};  // size of listeners
    std::atomic<int> walks{0};  // forEach calls under way
};

}  // namespace Pk
