/*
 * Connects each timer to its KTimerManager by name. Construction clamps the interval to at least 1
 * ms, and start() hands the timer to the manager. stop(), destruction and stopTimersOf pass the
 * work, and any waiting, on to a manager that already exists.
 */
#include "foundation/thread/KTimer.h"

#include "foundation/core/KTime.h"
#include "foundation/thread/KTimerManager.h"

namespace Kelo {

KTimer::KTimer(Listener* timerListener, int intervalMs, bool repeating, const KString& timerName,
               bool deleteStopped)
    : listener(timerListener),
      interval(intervalMs < 1 ? 1 : intervalMs),
      repeat(repeating),
      deleteWhenStopped(deleteStopped),
      name(timerName),
      managerName(KString())
{
}

KTimer::KTimer(const KString& manager, Listener* timerListener, int intervalMs, bool repeating,
               const KString& timerName)
    : listener(timerListener),
      interval(intervalMs < 1 ? 1 : intervalMs),
      repeat(repeating),
      deleteWhenStopped(false),
      name(timerName),
      managerName(manager)
{
}

KTimer::~KTimer()
{
    // Set before release(), so that schedule() ignores a start() made by this timer's callback
    // while it is still running.
    destroying.store(true);
    active.store(false);
    deleteWhenStopped.store(false);
    if (KTimerManager* manager = KTimerManager::find(managerName))
        manager->release(this);
}

void KTimer::start()
{
    // get() creates the manager when none exists; the other calls use find() and do nothing when
    // there is no manager.
    if (KTimerManager* manager = KTimerManager::get(managerName))
        manager->schedule(this);
}

void KTimer::startIfStopped()
{
    if (!active.load())
        start();
}

void KTimer::stop(bool waitForCallback)
{
    active.store(false);
    KTimerManager* manager = KTimerManager::find(managerName);
    if (!manager)
        return;
    manager->timerStopped(this);
    if (waitForCallback)
        manager->waitForCallback(this);
}

int stopTimersOf(KTimer::Listener* listener, const KString& managerName)
{
    KTimerManager* manager = KTimerManager::find(managerName);
    return manager ? manager->stopTimersOf(listener) : 0;
}

}  // namespace Kelo
