// TLogDispatcher: the "PK Log Dispatcher" thread of the engine log. The engine's
// threads queue their lines into a fixed ring (enqueue never blocks on output and
// never allocates); the dispatcher thread hands them to the TLogMessageCallback,
// outside the ring's mutex, so a slow console or file write delays only this
// thread. A full ring drops the new line and reports "Log message queue
// overflow!" as an error.
#pragma once

#include <atomic>

#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/log/KLog.h"
#include "foundation/log/TLogListener.h"
#include "foundation/thread/KThread.h"

namespace Pk {

class TLogDispatcher : public Kelo::KThread {
public:
    static constexpr int slotCount = 2000;
    static constexpr int slotSize = 150;  // 149 bytes of text and the terminating NUL

    TLogDispatcher();
    ~TLogDispatcher() override;

    /**
     * Queues a line (cut to 149 bytes); any thread. When the ring is full the line
     * is dropped and the overflow is reported to the error sink.
     */
    void enqueue(const Kelo::KString& text);

    /** Receives the lines on the dispatcher thread; must outlive the thread. */
    void setCallback(TLogMessageCallback* callback) { this->callback.store(callback); }
    /** While paused, enqueue does not wake the thread and queued lines are dropped unseen. */
    void setPaused(bool paused) { this->paused.store(paused); }
    /** Receives the overflow error (kind 0); null: the process-wide error registry. */
    void setErrorSink(Kelo::ErrorMessageCallback* sink) { errorSink.store(sink); }

    /** Dispatcher objects that exist; for tests of the self-deleting stop. */
    static int liveCount() { return live.load(); }

private:
    void run() override;

    char ring[slotCount][slotSize];
    int writeIndex = 0;
    int readIndex = 0;
    int queued = 0;
    mutable Kelo::KMutex queueMutex;
    std::atomic<TLogMessageCallback*> callback{nullptr};
    std::atomic<Kelo::ErrorMessageCallback*> errorSink{nullptr};
    std::atomic<bool> paused{false};

    static std::atomic<int> live;
};

}  // namespace Pk
