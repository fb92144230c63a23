// Lets the removal of a listener wait for callbacks that other threads are
// making to it. Every walk over a listener list of a MIDI 2.0 device or of the
// factory runs inside a Walk of that list's ListenerCalls; after a listener has
// left the list, waitForOtherThreads() returns once no walk of the list is
// under way any more, so the listener may be destroyed then. A thread that is
// inside a walk itself (a listener removing itself or another one from its
// callback) does not wait: it would wait for its own walk, which may still
// call the removed listener once.
#pragma once

#include <atomic>

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"

namespace Pk {

class ListenerCalls {
public:
    static constexpr int WaitLimitMs = 2000;

    class Walk {
    public:
        explicit Walk(ListenerCalls& calls) : owner(calls)
        {
            owner.underWay.fetch_add(1);
            ++depthOnThisThread();
        }
        ~Walk()
        {
            --depthOnThisThread();
            owner.underWay.fetch_sub(1);
        }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        ListenerCalls& owner;
    };

    void waitForOtherThreads() const
    {
        if (depthOnThisThread() > 0)
            return;
        const uint32_t start = Kelo::nowMs();
        while (underWay.load() > 0) {
            if (Kelo::msSince(start) > WaitLimitMs) {
                Kelo::trace(2, "MIDI 2.0 listener list: a notification did not end in time");
                return;
            }
            Kelo::sleepMs(1);
        }
    }

private:
    static int& depthOnThisThread()
    {
        static thread_local int depth = 0;
        return depth;
    }

    std::atomic<int> underWay{0};
};

}  // namespace Pk
