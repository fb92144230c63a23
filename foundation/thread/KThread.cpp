#include "foundation/thread/KThread.h"

#include <sched.h>

#include <cstdio>

#include "foundation/core/KTime.h"

namespace Kelo {

namespace {

// Instrumented code needs far more stack than the same code without it; a thread
// sized for the plain build would overflow under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t stackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t stackScale = 8;
#else
constexpr size_t stackScale = 1;
#endif
#else
constexpr size_t stackScale = 1;
#endif

constexpr int stopWaitMs = 2000;
constexpr int staleStopRequestMs = 1900;

}  // namespace

struct KThread::Launch {
    KThread* thread;
    uint64_t run;
    int priority;
};

KThread::KThread(const KString& threadName, bool startNow) : name(threadName)
{
    if (startNow)
        start();
}

KThread::KThread(KThreadRunner* threadRunner, bool startNow, const KString& threadName)
    : runner(threadRunner), name(threadName)
{
    if (startNow)
        start();
}

KThread::~KThread()
{
    KThread::requestStop();
    KThread::wake();
    stop();
    // The ending thread's last touch of this object happens under the mutex.
    mutex.lock();
    mutex.unlock();
}

size_t KThread::effectiveStackSize(int bytes)
{
    if (bytes <= 0)
        return 0;
    if (bytes < 16384)
        return 16384;
    size_t size = 16384;
    while (size < static_cast<size_t>(bytes))
        size <<= 1;
    return size;
}

int KThread::systemPriority(int priority, int minimum, int maximum)
{
    int percent;
    switch (priority) {
    case High: percent = 75; break;
    case Highest: percent = 97; break;
    case Low: percent = 25; break;
    case Lowest: percent = 5; break;
    default: percent = 50; break;
    }
    int value = minimum + (maximum - minimum) * percent / 100;
    if (value < minimum)
        value = minimum;
    if (value > maximum)
        value = maximum;
    return value;
}

void KThread::setPriority(int value)
{
    KMutexLock lock(mutex);
    priority = (value >= Normal && value <= Lowest) ? value : Normal;
}

void KThread::setStackSize(int bytes)
{
    KMutexLock lock(mutex);
    stackSize = bytes > 0 ? bytes : 0;
}

void KThread::setListener(KThreadListener* newListener)
{
    KMutexLock lock(mutex);
    listener = newListener;
}

bool KThread::start()
{
    KMutexLock lock(mutex);
    if (activeRun.load() != 0)
        return true;
    stopRequested.store(false);
    stopRequestTime.store(wallMs());
    const uint64_t run = ++runCounter;
    activeRun.store(run);
    bodyCount.fetch_add(1);
    auto* launch = new Launch{this, run, priority};

    pthread_attr_t attr;
    bool haveAttr = pthread_attr_init(&attr) == 0;
    if (haveAttr) {
        size_t stack = effectiveStackSize(stackSize);
        if (stack > 0)
            pthread_attr_setstacksize(&attr, stack * stackScale);
        if (priority > Normal) {
            sched_param param{};
            param.sched_priority = systemPriority(priority, sched_get_priority_min(SCHED_RR),
                                                  sched_get_priority_max(SCHED_RR));
            pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
            pthread_attr_setschedpolicy(&attr, SCHED_RR);
            pthread_attr_setschedparam(&attr, &param);
        }
    }
    int rc = pthread_create(&threadId, haveAttr ? &attr : nullptr, entry, launch);
    if (haveAttr)
        pthread_attr_destroy(&attr);
    // Without the privilege for SCHED_RR (the usual case) the creation fails: the
    // thread then runs with the default policy and stack.
    if (rc != 0 && haveAttr)
        rc = pthread_create(&threadId, nullptr, entry, launch);
    if (rc != 0) {
        delete launch;
        activeRun.store(0);
        bodyCount.fetch_sub(1);
        stopRequested.store(true);
        return false;
    }
    return true;
}

void* KThread::entry(void* arg)
{
    auto* launch = static_cast<Launch*>(arg);
    KThread* thread = launch->thread;
    const uint64_t run = launch->run;
    const int priority = launch->priority;
    delete launch;

    pthread_t self = pthread_self();
    pthread_detach(self);
    char shortName[16];
    snprintf(shortName, sizeof shortName, "%s", thread->name.c_str());
    pthread_setname_np(self, shortName);

    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(self, &policy, &param) == 0 && (priority > Normal || policy != SCHED_OTHER)) {
        param.sched_priority =
            systemPriority(priority, sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR));
        pthread_setschedparam(self, SCHED_RR, &param);  // fails silently without privilege
    }

    thread->runBody(run);
    return nullptr;
}

void KThread::runBody(uint64_t run)
{
    if (runner)
        runner->run(this);
    else
        this->run();

    mutex.lock();
    if (activeRun.load() != run) {
        // Abandoned by stop(): the listener was told then, and the object may
        // belong to a newer run by now.
        bodyCount.fetch_sub(1);
        mutex.unlock();
        return;
    }
    if (listener)
        listener->threadEnded(this);
    const bool deleteMe = deleteWhenFinished;
    activeRun.store(0);
    bodyCount.fetch_sub(1);
    mutex.unlock();
    if (deleteMe)
        delete this;
}

void KThread::requestStop()
{
    if (!stopRequested.exchange(true))
        stopRequestTime.store(wallMs());
    wake();
}

void KThread::wake()
{
    event.signal();
}

bool KThread::isCurrentThread() const
{
    KMutexLock lock(mutex);
    return activeRun.load() != 0 && pthread_equal(threadId, pthread_self());
}

bool KThread::stop()
{
    if (!isRunning())
        return true;
    if (isCurrentThread()) {
        requestStop();
        return true;
    }
    requestStop();
    {
        KMutexLock lock(mutex);
        if (deleteWhenFinished)
            return true;
    }
    // Real time: a stopped test clock must not make this wait endless.
    int32_t since = static_cast<int32_t>(wallMs() - stopRequestTime.load());
    if (since < 0 || since > stopWaitMs)
        since = staleStopRequestMs;
    const uint32_t requested = wallMs() - static_cast<uint32_t>(since);
    while (isRunning()) {
        if (static_cast<int32_t>(wallMs() - requested) >= stopWaitMs) {
            {
                KMutexLock lock(mutex);
                if (activeRun.load() == 0)
                    return true;
                activeRun.store(0);
                if (listener)
                    listener->threadEnded(this);
            }
            sleepMs(5);
            return false;
        }
        sleepMs(1);
    }
    return true;
}

void KThread::deleteLater()
{
    {
        KMutexLock lock(mutex);
        if (activeRun.load() != 0) {
            deleteWhenFinished = true;
            return;
        }
    }
    delete this;
}

}  // namespace Kelo
