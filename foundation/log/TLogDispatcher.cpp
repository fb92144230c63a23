/*
 * Implements the dispatcher's ring of fixed-size slots. enqueue copies a line into the slot at
 * writeIndex under queueMutex. The thread's run loop copies out the slot at readIndex, delivers it
 * with no lock held, and then frees the slot. queued counts the occupied slots from 0 to
 * slotCount, and both indexes wrap modulo slotCount.
 */
#include "foundation/log/TLogDispatcher.h"

#include <cstring>

namespace Pk {

std::atomic<int> TLogDispatcher::live{0};

TLogDispatcher::TLogDispatcher() : KThread("PK Log Dispatcher")
{
    setPriority(Low);
    setStackSize(30000);
    // Counts dispatcher objects in existence; the destructor decrements it only after stop() has
    // returned.
    live.fetch_add(1);
}

TLogDispatcher::~TLogDispatcher()
{
    stop();
    live.fetch_sub(1);
}

void TLogDispatcher::enqueue(const Kelo::KString& text)
{
    bool accepted = false;
    {
        Kelo::KMutexLock lock(queueMutex);
        if (queued < slotCount) {
            size_t length = static_cast<size_t>(text.length());
            // A 200-byte text keeps its first 149 bytes, followed by the NUL.
            if (length > slotSize - 1)
                length = slotSize - 1;
            memcpy(ring[writeIndex], text.c_str(), length);
            ring[writeIndex][length] = 0;
            writeIndex = (writeIndex + 1) % slotCount;
            ++queued;
            accepted = true;
        }
    }
    // Reported after the mutex is released, so the error callback runs without queueMutex held.
    if (!accepted) {
        static const Kelo::KString overflow("Log message queue overflow!");
        if (Kelo::ErrorMessageCallback* sink = errorSink.load())
            sink->errorMessage(Kelo::KindError, overflow);
        else
            Kelo::reportErrorText(overflow);
    }
    if (!paused.load())
        wake();
}

void TLogDispatcher::run()
{
    while (!isStopRequested()) {
        for (;;) {
            Kelo::KString line;
            {
                Kelo::KMutexLock lock(queueMutex);
                if (queued == 0)
                    break;
                line = ring[readIndex];
            }
            // The slot stays counted while the callback runs: a line being delivered
            // still occupies its place in the ring.
            TLogMessageCallback* receiver = callback.load();
            // While paused, the line is still taken out of the ring, but it is discarded instead
            // of delivered.
            if (!paused.load() && receiver)
                receiver->logMessage(line);
            Kelo::KMutexLock lock(queueMutex);
            --queued;
            readIndex = (readIndex + 1) % slotCount;
        }
        waitForWork(0);  // a queued line or the stop request wakes it
    }
}

}  // namespace Pk
