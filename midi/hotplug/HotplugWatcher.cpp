/*
 * Keeps one process-wide watcher and turns hot-plug events into coalesced, delayed listener calls.
 * getInstance, exists, triggerIfExists and releaseInstance share the instance pointer under
 * instanceMutex, so a trigger from another thread cannot reach a watcher that is being destroyed.
 * addListener and removeListener keep activeKinds and pollKinds under listenerMutex, and call
 * startWatching or stopWatching for each kind that gains its first listener or loses its last one.
 * trigger only ORs bits into atomics and starts timers; timerCallback swaps those bits out and
 * passes them to deliver, which calls the listeners without the kinds lock held.
 */
#include "midi/hotplug/HotplugWatcher.h"

#include <mutex>

#include "foundation/log/KLog.h"
#include "midi/hotplug/HotplugWatcherLinux.h"

using Kelo::KMutexLock;

namespace Pk {

namespace {

// The instance mutex also guards triggerIfExists against the watcher's
// destruction on another thread.
std::mutex instanceMutex;
HotplugWatcher* instance = nullptr;  // under instanceMutex
bool destroyed = false;              // under instanceMutex

}  // namespace

HotplugWatcher* HotplugWatcher::getInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instance) {
        // After releaseInstance has run, this logs a trace and still creates a new watcher.
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate HotplugWatcherLinux!");
        instance = new HotplugWatcherLinux;
    }
    return instance;
}

bool HotplugWatcher::exists()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    return instance != nullptr;
}

bool HotplugWatcher::triggerIfExists(int kind, int delayMs)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instance)
        return false;
    instance->trigger(kind, delayMs);
    return true;
}

void HotplugWatcher::releaseInstance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    // The check lets this be called again from the base destructor after a derived destructor has
    // already called it; it also leaves a newer instance in place.
    if (instance == this) {
        instance = nullptr;
        destroyed = true;
    }
}

HotplugWatcher::HotplugWatcher()
    : notifyTimer(this, notifyDelayMs, false, "HotplugWatcher_Notify"),
      pollTimer(this, pollIntervalMs, true, "HotplugWatcher_Polling"),
      repeatTimer(this, repeatDelayMs, false, "HotplugWatcher_Repeat")
{
}

HotplugWatcher::~HotplugWatcher()
{
    // Taken out of the instance first, so triggerIfExists can no longer reach this watcher while
    // its timers are stopped.
    releaseInstance();
    stopTimers();
}

void HotplugWatcher::stopTimers()
{
    // The flag is set before the timers are stopped, so a callback or trigger that is already on
    // its way returns without delivering anything.
    stopped.store(1);
    notifyTimer.stop(true);
    pollTimer.stop(true);
    repeatTimer.stop(true);
    Kelo::stopTimersOf(this);
}

// ---------------------------------------------------------------- listeners

void HotplugWatcher::addListener(Listener* listener)
{
    if (!listener)
        return;
    KMutexLock lock(listenerMutex);
    if (!listeners.add(listener))
        return;
    const int wanted = listener->getKinds() & kindMask;
    // The seven bits 0x01 to 0x40 make up kindMask. For example, if the listener wants 0x03 and
    // 0x01 is already active, only 0x02 is started, and it goes into pollKinds when startWatching
    // refuses it.
    for (int bit = 1; bit <= 0x40; bit <<= 1) {
        if (!(wanted & bit) || (activeKinds & bit))
            continue;
        activeKinds |= bit;
        if (!startWatching(bit))
            pollKinds |= bit;
    }
    if (pollKinds != 0)
        pollTimer.startIfStopped();
}

void HotplugWatcher::removeListener(Listener* listener)
{
    // Outside the kinds lock: the removal waits for a call of listener on the timer
    // thread, and that call may add or remove listeners itself.
    if (!listeners.remove(listener))
        return;
    KMutexLock lock(listenerMutex);
    int stillWanted = 0;
    listeners.forEach([&](Listener* l) { stillWanted |= l->getKinds() & kindMask; });
    // For example, with active 0x03 and the remaining listeners wanting only 0x01, gone is 0x02.
    // activeKinds is narrowed before the loop, so stopWatching already sees the reduced set.
    const int gone = activeKinds & ~stillWanted;
    activeKinds = stillWanted & activeKinds;
    for (int bit = 1; bit <= 0x40; bit <<= 1) {
        if (!(gone & bit))
            continue;
        if (pollKinds & bit)
            pollKinds &= ~bit;
        else
            stopWatching(bit);
    }
    // Polling goes on only while some listener still needs a kind that cannot be watched.
    if (listeners.isEmpty() || pollKinds == 0)
        pollTimer.stop();
}

int HotplugWatcher::getListenerCount() const
{
    return listeners.size();
}

int HotplugWatcher::getActiveKinds() const
{
    KMutexLock lock(listenerMutex);
    return activeKinds;
}

int HotplugWatcher::getPollKinds() const
{
    KMutexLock lock(listenerMutex);
    return pollKinds;
}

// ---------------------------------------------------------------- events

void HotplugWatcher::trigger(int kind, int delayMs)
{
    if (isStopped())
        return;
    // Kinds accumulate between firings. Each firing takes them with exchange(0), so a trigger that
    // arrives after that point is kept for the next firing.
    pendingKinds.fetch_or(kind);
    notifyTimer.setInterval(delayMs < 0 ? notifyDelayMs : delayMs);
    notifyTimer.start();
    repeatKinds.fetch_or(kind);
    repeatTimer.start();
}

void HotplugWatcher::timerCallback(Kelo::KTimer* timer)
{
    if (isStopped())
        return;
    if (timer == &notifyTimer) {
        deliver(pendingKinds.exchange(0), false);
    } else if (timer == &repeatTimer) {
        deliver(repeatKinds.exchange(0), true);
    } else if (timer == &pollTimer) {
        // pollKinds is copied under the lock and delivered after the lock is released, because
        // listeners may add or remove listeners from their callback.
        int kinds;
        {
            KMutexLock lock(listenerMutex);
            kinds = pollKinds;
        }
        deliver(kinds, true);
    }
}

void HotplugWatcher::deliver(int kinds, bool repeat)
{
    if (kinds == 0)
        return;
    listeners.forEach([&](Listener* l) {
        const int wanted = l->getKinds() & kindMask;
        if (wanted == 0)
            return;
        // With kinds 0x7F and a listener wanting 0x7F, or with kinds -1, the listener gets one
        // call with -1. With kinds 0x03 and a listener wanting 0x01, it gets one call with 0x01.
        if ((wanted == kindMask && (kinds & kindMask) == kindMask) || kinds == allKinds) {
            repeat ? l->hotplugRepeat(allKinds) : l->hotplugEvent(allKinds);
            return;
        }
        for (int bit = 1; bit <= 0x40; bit <<= 1)
            if (wanted & kinds & bit)
                repeat ? l->hotplugRepeat(bit) : l->hotplugEvent(bit);
    });
}

}  // namespace Pk
