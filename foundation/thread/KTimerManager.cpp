#include "foundation/thread/KTimerManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include "foundation/core/KMap.h"
#include "foundation/core/KTestClock.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"

namespace Kelo {

namespace {

constexpr int maxWaitMs = 2000;
constexpr int stallMs = 1000;

// The registry of managers by name. Never freed: timers may still look up their
// manager while static objects are destroyed at exit.
KMutex& registryMutex()
{
    static KMutex* mutex = new KMutex;
    return *mutex;
}

KMap<KString, KTimerManager*>& registry()
{
    static auto* map = new KMap<KString, KTimerManager*>;
    return *map;
}

uint32_t nonZero(uint32_t time)
{
    return time == 0 ? 1 : time;
}

// The signal of the timer threads to a test clock that waits for them to settle.
std::mutex& settleMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& settleCondition()
{
    static auto* condition = new std::condition_variable;
    return *condition;
}

void notifySettled()
{
    { std::lock_guard<std::mutex> lock(settleMutex()); }
    settleCondition().notify_all();
}

}  // namespace

void KTimerManager::clockMoved()
{
    KMutexLock lock(registryMutex());
    registry().forEach([](const KString&, KTimerManager*& manager) {
        if (!manager)
            return;
        {
            KMutexLock listLock(manager->listMutex);
            manager->settled = false;
        }
        manager->wake();
    });
}

void KTimerManager::markChanged()
{
    changed.store(true);
    settled = false;
}

bool KTimerManager::isSettled() const
{
    if (current)
        return false;
    // A manager whose thread found no timers and ended has nothing to run.
    if (timers.isEmpty() && pending.isEmpty() && (ending || !isRunning()))
        return true;
    return settled && !changed.load();
}

bool KTimerManager::waitUntilSettled(int limitMs, uint32_t& earliest, bool& hasDue)
{
    auto allSettled = [&] {
        hasDue = false;
        bool all = true;
        KMutexLock lock(registryMutex());
        registry().forEach([&](const KString&, KTimerManager*& manager) {
            if (!manager || !all)
                return;
            KMutexLock listLock(manager->listMutex);
            if (!manager->isSettled()) {
                all = false;
                return;
            }
            for (KTimer* timer : manager->timers) {
                if (!timer->active.load() || timer->due == 0)
                    continue;
                if (!hasDue || msBefore(timer->due, earliest))
                    earliest = timer->due;
                hasDue = true;
            }
        });
        return all;
    };
    std::unique_lock<std::mutex> lock(settleMutex());
    if (settleCondition().wait_for(lock, std::chrono::milliseconds(limitMs), allSettled))
        return true;
    std::fprintf(stderr, "KTestClock: the timer threads did not settle within %d ms.\n", limitMs);
    return false;
}

KTimerManager* KTimerManager::get(const KString& name)
{
    KMutexLock lock(registryMutex());
    if (KTimerManager** entry = registry().find(name))
        return *entry;  // null while that manager is being destroyed
    static KStringList* created = new KStringList;  // names that had a manager before
    if (created->indexOf(name.c_str()) >= 0) {
        // While the singletons are deleted at exit, timers of the objects still
        // going away are not started again.
        if (AutoDelete::isDeletingAll())
            return nullptr;
        trace(2, "Cannot re-instantiate KTimerManager '%s'!", name.c_str());
    } else
        created->add(name);
    auto* manager = new KTimerManager(name);
    registry().set(name, manager);
    return manager;
}

KTimerManager* KTimerManager::find(const KString& name)
{
    KMutexLock lock(registryMutex());
    return registry().get(name, nullptr);
}

KTimerManager::KTimerManager(const KString& name) : KThread("KTimerManager"), managerName(name) {}

KTimerManager::~KTimerManager()
{
    {
        KMutexLock lock(registryMutex());
        registry().set(managerName, nullptr);
    }
    destroying.store(true);
    requestStop();
    KList<KTimer*> doomed;
    {
        KMutexLock lock(listMutex);
        for (KList<KTimer*>* list : {&pending, &timers}) {
            for (KTimer* timer : *list) {
                timer->active.store(false);
                timer->registered = false;
                if (timer->deleteWhenStopped.load())
                    doomed.addIfAbsent(timer);
            }
            list->clear();
        }
    }
    stop();
    for (KTimer* timer : doomed)
        delete timer;
    // Destruction is over: a later request makes a new manager of this name.
    KMutexLock lock(registryMutex());
    KTimerManager** entry = registry().find(managerName);
    if (entry && *entry == nullptr)
        registry().remove(managerName);
}

int KTimerManager::timerCount() const
{
    KMutexLock lock(listMutex);
    int count = timers.size();
    for (KTimer* timer : pending)
        if (!timers.contains(timer))
            ++count;
    return count;
}

void KTimerManager::run()
{
    {
        KMutexLock lock(listMutex);
        markChanged();
    }
    while (!isStopRequested()) {
        int wait = runPass();
        if (wait < 0)
            break;
        if (wait > 0)
            waitForWork(wait);
    }
}

int KTimerManager::runPass()
{
    uint32_t next;
    uint64_t generation;
    for (;;) {
        if (changed.exchange(false)) {
            KList<KTimer*> doomed;
            {
                KMutexLock lock(listMutex);
                for (KTimer* timer : pending)
                    timers.addIfAbsent(timer);
                pending.clear();
                for (int i = timers.size() - 1; i >= 0; --i) {
                    KTimer* timer = timers[i];
                    if (timer->active.load())
                        continue;
                    timers.removeRange(i, 1);
                    timer->registered = false;
                    if (timer->deleteWhenStopped.load())
                        doomed.add(timer);
                }
            }
            for (KTimer* timer : doomed)
                delete timer;
            if (isStopRequested())
                return -1;
        }

        // Read before the time: a clock move after this makes the pass stale.
        generation = KTestClock::generation();
        const uint32_t now = nowMs();
        next = now + maxWaitMs;
        KList<KTimer*> snapshot;
        {
            KMutexLock lock(listMutex);
            snapshot = timers;
        }
        for (int i = snapshot.size() - 1; i >= 0; --i) {
            // Each timer is judged by the clock at its turn: after a long callback
            // of one timer the others must not look less late than they are, or a
            // stalled timer would fire once on the stale clock and again at once
            // in the next pass.
            uint32_t due = fireIfDue(snapshot[i], nowMs());
            if (due != 0 && msBefore(due, next))
                next = due;
        }
        if (!changed.load())
            break;
    }

    const bool testClock = KTestClock::isActive();
    bool ended = false;
    {
        KMutexLock lock(listMutex);
        if (!changed.load() && generation == KTestClock::generation())
            settled = true;
        if (timers.isEmpty() && pending.isEmpty() && !changed.load()) {
            // Decided under the list mutex, where schedule() looks at it: a timer
            // started from now on restarts the thread.
            ending = true;
            requestStop();
            ended = true;
        }
    }
    if (testClock)
        notifySettled();
    if (ended)
        return -1;
    if (testClock)
        return maxWaitMs;  // the clock wakes the thread when it moves
    int32_t wait = static_cast<int32_t>(next - nowMs());
    if (wait < 0)
        wait = 0;
    return wait > maxWaitMs ? maxWaitMs : wait;
}

uint32_t KTimerManager::fireIfDue(KTimer* timer, uint32_t now)
{
    {
        KMutexLock lock(listMutex);
        // The snapshot may hold timers that were destroyed meanwhile: look at the
        // pointer only until it is found in the list again.
        if (!timers.contains(timer) || !timer->active.load())
            return 0;
        if (timer->due == 0 || msBefore(now, timer->due))
            return timer->due;
        if (static_cast<int32_t>(now - timer->due) > stallMs)
            timer->due = now;
        current = timer;
        currentDestroyed = false;
    }

    uint32_t catchUp = now;
    for (;;) {
        uint32_t previousDue;
        KTimer::Listener* listener;
        {
            KMutexLock lock(listMutex);
            previousDue = timer->due;
            timer->due = 0;
            listener = timer->listener.load();
        }
        if (listener)
            listener->timerCallback(timer);

        KMutexLock lock(listMutex);
        if (currentDestroyed) {
            current = nullptr;
            currentDestroyed = false;
            callbackEnded.notify_all();
            return 0;
        }
        const bool repeating = timer->repeat.load();
        bool ended = !timer->active.load() || (!repeating && (timer->due == 0 || !listener));
        if (ended) {
            timer->due = 0;
            timer->active.store(false);
            markChanged();  // drop it in this pass
            break;
        }
        if (timer->due == 0)
            timer->due = nonZero(previousDue + static_cast<uint32_t>(timer->interval.load()));
        if (msBefore(now, timer->due))
            break;
        // Still overdue: catch up at once only while the calls so far took less
        // time than the periods they stand for.
        catchUp += static_cast<uint32_t>(timer->interval.load());
        if (msBefore(catchUp, nowMs()))
            break;
    }

    KMutexLock lock(listMutex);
    current = nullptr;
    callbackEnded.notify_all();
    return timer->due;
}

void KTimerManager::schedule(KTimer* timer)
{
    bool needThread;
    {
        KMutexLock lock(listMutex);
        // A timer being destroyed may still be started by its own running callback;
        // it must not be registered again.
        if (destroying.load() || timer->destroying.load())
            return;
        timer->active.store(true);
        const int firstDelay = timer->firstDelay.load();
        const int delay = firstDelay >= 0 ? firstDelay : timer->interval.load();
        timer->due = nonZero(nowMs() + static_cast<uint32_t>(delay));
        timer->registered = true;
        pending.addIfAbsent(timer);
        markChanged();
        needThread = ending || !isRunning();
    }
    if (needThread)
        restartThread();
    else
        wake();
}

void KTimerManager::restartThread()
{
    KMutexLock control(controlMutex);
    {
        KMutexLock lock(listMutex);
        if (destroying.load())
            return;
        if (isRunning() && !ending) {
            wake();
            return;  // another caller restarted it meanwhile
        }
    }
    stop();  // a thread that found no timers is on its way out of run()
    {
        KMutexLock lock(listMutex);
        ending = false;
        markChanged();
    }
    if (!start())
        trace(2, "KTimerManager '%s': cannot start its thread.", managerName.c_str());
}

void KTimerManager::timerStopped(KTimer* timer)
{
    {
        KMutexLock lock(listMutex);
        if (!timer->registered)
            return;
        markChanged();
    }
    wake();
}

void KTimerManager::removeTimer(KTimer* timer)
{
    pending.remove(timer);
    timers.remove(timer);
    timer->registered = false;
}

void KTimerManager::release(KTimer* timer)
{
    const bool onManagerThread = isCurrentThread();
    KMutexLock lock(listMutex);
    if (!timer->registered && current != timer)
        return;
    // The thread looks a timer up in the list, under this mutex, before it touches
    // it: once out of the list it is only touched again by a callback running now.
    removeTimer(timer);
    if (current != timer)
        return;
    if (onManagerThread) {
        // Deleted from its own callback: the firing step must not touch it again.
        currentDestroyed = true;
        return;
    }
    // Its callback runs on the manager's thread: the timer must outlive it.
    waitWhileCurrent([timer](KTimer* running) { return running == timer; });
}

void KTimerManager::waitWhileCurrent(const std::function<bool(KTimer*)>& matches)
{
    while (current && matches(current))
        callbackEnded.wait(listMutex);
}

void KTimerManager::waitForCallback(KTimer* timer)
{
    if (isCurrentThread())
        return;
    KMutexLock lock(listMutex);
    waitWhileCurrent([timer](KTimer* running) { return running == timer; });
}

int KTimerManager::stopTimersOf(KTimer::Listener* listener)
{
    int stopped = 0;
    {
        KMutexLock lock(listMutex);
        KList<KTimer*> matching;
        for (KList<KTimer*>* list : {&pending, &timers})
            for (KTimer* timer : *list)
                if (timer->listener.load() == listener)
                    matching.addIfAbsent(timer);
        for (KTimer* timer : matching) {
            timer->active.store(false);
            ++stopped;
            // The thread deletes these itself when it drops them.
            if (!timer->deleteWhenStopped.load())
                removeTimer(timer);
        }
        markChanged();
    }
    wake();
    if (!isCurrentThread()) {
        KMutexLock lock(listMutex);
        waitWhileCurrent([listener](KTimer* running) { return running->listener.load() == listener; });
    }
    return stopped;
}

}  // namespace Kelo
