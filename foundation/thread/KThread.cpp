#include "foundation/thread/KThread.h"

#include <sched.h>

#include <cstdio>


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

}  // namespace

struct KThread::Launch {
    KThread* thread;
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
    if (running.load())
        return true;
    stopRequested.store(false);
    running.store(true);
    auto* launch = new Launch{this, priority};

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
        running.store(false);
        stopRequested.store(true);
        return false;
    }
    return true;
}

void* KThread::entry(void* arg)
{
    auto* launch = static_cast<Launch*>(arg);
    KThread* thread = launch->thread;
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

    thread->runBody();
    return nullptr;
}

void KThread::runBody()
{
    if (runner)
        runner->run(this);
    else
        this->run();

    mutex.lock();
    if (listener)
        listener->threadEnded(this);
    const bool deleteMe = deleteWhenFinished;
    running.store(false);
    // Notified with the mutex held: a waiter in stop() can only return, and
    // destroy the object, once the unlock below is done.
    runEnded.notify_all();
    mutex.unlock();
    if (deleteMe)
        delete this;
}

void KThread::requestStop()
{
    stopRequested.store(true);
    wake();
}

void KThread::wake()
{
    event.signal();
}

bool KThread::isCurrentThread() const
{
    KMutexLock lock(mutex);
    return running.load() && pthread_equal(threadId, pthread_self());
}

void KThread::stop()
{
    if (isCurrentThread()) {
        requestStop();
        return;
    }
    // Taken even when the thread has ended: its last touch of this object (the
    // notification after the listener call) happens under the mutex, so a
    // caller that destroys the object after stop() never races it.
    KMutexLock lock(mutex);
    if (!running.load())
        return;
    requestStop();
    if (deleteWhenFinished)
        return;
    runEnded.wait(mutex, [this] { return !running.load(); });
}

void KThread::deleteLater()
{
    {
        KMutexLock lock(mutex);
        if (running.load()) {
            deleteWhenFinished = true;
            return;
        }
    }
    delete this;
}

}  // namespace Kelo
