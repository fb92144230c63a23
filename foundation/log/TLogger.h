// TLogger: the engine's log output while "verbose" or "debug" is on. The engine
// writes its lines through the TDefaultLogListener interface from its own
// threads; the logger queues them in a TLogDispatcher, whose thread delivers
// them to the TLogMessageCallback (the master) at level 1.
//
// start(), stop() and the setters are called by the owner (the master, message
// thread); log() from any engine thread. The callback must outlive the
// dispatcher thread, which after stop() may still deliver queued lines.
#pragma once

#include "foundation/core/KMutex.h"
#include "foundation/log/KLog.h"
#include "foundation/log/TLogListener.h"
#include "foundation/thread/KThread.h"

namespace Pk {

class TLogDispatcher;

class TLogger : public Kelo::KThreadListener, public TDefaultLogListener {
public:
    TLogger() = default;
    /** Stops the logger (see stop()). */
    ~TLogger() override;

    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    /** Creates the dispatcher when there is none, starts its thread unless paused, queues "Logger started.". */
    void start();
    /**
     * Detaches the dispatcher: a running thread is asked to stop and deletes itself
     * when it has delivered what is queued; an idle dispatcher is deleted here.
     */
    void stop();

    void setCallback(TLogMessageCallback* callback);
    void setPaused(bool paused);
    /** Receives "Log message queue overflow!"; null (the default): the error registry. */
    void setErrorSink(Kelo::ErrorMessageCallback* sink);

    /** Queues text for the dispatcher; dropped while the logger is stopped. Any thread. */
    void log(const Kelo::KString& text) override;

    bool isStarted() const;

    /**
     * The dispatcher thread ended. Nothing to do: only stop() ends that thread,
     * and it detaches the logger as listener first, so that a logger deleted right
     * after stop() is never called from the ending dispatcher.
     */
    void threadEnded(Kelo::KThread* thread) override {}

private:
    mutable Kelo::KMutex mutex;  // guards dispatcher against log() from engine threads
    TLogDispatcher* dispatcher = nullptr;
    TLogMessageCallback* callback = nullptr;
    Kelo::ErrorMessageCallback* errorSink = nullptr;
    bool paused = false;
};

}  // namespace Pk
