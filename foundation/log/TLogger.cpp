/*
 * Holds at most one TLogDispatcher at a time, guarded by mutex. start creates it and copies the
 * stored callback, pause state and error sink into it. Each setter stores its value and forwards
 * it to a live dispatcher, so settings made while stopped take effect at the next start. log
 * forwards to enqueue only while a dispatcher exists.
 */
#include "foundation/log/TLogger.h"

#include "foundation/log/TLogDispatcher.h"

namespace Pk {

TLogger::~TLogger()
{
    stop();
}

void TLogger::start()
{
    Kelo::KMutexLock lock(mutex);
    if (dispatcher)
        return;
    dispatcher = new TLogDispatcher();
    dispatcher->setCallback(callback);
    dispatcher->setPaused(paused);
    dispatcher->setErrorSink(errorSink);
    dispatcher->setListener(this);
    if (!paused)
        dispatcher->start();
    // Queued even while paused; the line then waits in the ring, because enqueue does not wake a
    // paused dispatcher.
    dispatcher->enqueue("Logger started.");
}

void TLogger::stop()
{
    TLogDispatcher* detached;
    {
        Kelo::KMutexLock lock(mutex);
        // Cleared under the lock, so any log() call after this point drops its text.
        detached = dispatcher;
        dispatcher = nullptr;
    }
    if (!detached)
        return;
    // Outside the logger's mutex: the ending thread calls its listener while it
    // holds its own mutex, so taking both in the other order here could deadlock.
    detached->setListener(nullptr);
    detached->requestStop();
    detached->deleteLater();
}

void TLogger::setCallback(TLogMessageCallback* newCallback)
{
    Kelo::KMutexLock lock(mutex);
    callback = newCallback;
    if (dispatcher)
        dispatcher->setCallback(newCallback);
}

void TLogger::setPaused(bool value)
{
    Kelo::KMutexLock lock(mutex);
    paused = value;
    if (dispatcher)
        dispatcher->setPaused(value);
}

void TLogger::setErrorSink(Kelo::ErrorMessageCallback* sink)
{
    Kelo::KMutexLock lock(mutex);
    errorSink = sink;
    if (dispatcher)
        dispatcher->setErrorSink(sink);
}

void TLogger::log(const Kelo::KString& text)
{
    Kelo::KMutexLock lock(mutex);
    if (dispatcher)
        dispatcher->enqueue(text);
}

bool TLogger::isStarted() const
{
    Kelo::KMutexLock lock(mutex);
    return dispatcher != nullptr;
}

}  // namespace Pk
