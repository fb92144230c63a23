// HotplugWatcher: tells interested components that hardware may have been
// plugged in or removed, so that they list their ports again. Events (from udev
// on the Linux watcher's thread, or from a backend calling trigger) are
// coalesced by timers and delivered twice: soon after the event and once more a
// few seconds later, when slow devices have settled. Kinds that cannot be watched
// are polled instead, every ten seconds.
//
// Threads: trigger may be called from any thread and only starts timers;
// listeners are called on the default timer thread, last added first, with no
// lock held (a KListenerList): removeListener returns only when no call to the
// removed listener is running on another thread. A listener may add or remove
// listeners from its callback.
#pragma once

#include <atomic>

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/thread/KListenerList.h"
#include "foundation/thread/KTimer.h"

namespace Pk {

class HotplugWatcher : public Kelo::AutoDelete, public Kelo::KTimer::Listener {
public:
    /** Kinds are the bits 0x01 to 0x40; allKinds (-1) stands for every kind. */
    static constexpr int kindMidi = 0x01;
    static constexpr int kindMask = 0x7F;
    static constexpr int allKinds = -1;

    static constexpr int notifyDelayMs = 200;
    static constexpr int addDelayMs = 500;
    static constexpr int repeatDelayMs = 4000;
    static constexpr int pollIntervalMs = 10000;

    class Listener {
    public:
        virtual ~Listener() = default;
        /** Soon after an event: kind is one bit, or -1 for all kinds. Timer thread. */
        virtual void hotplugEvent(int kind) {}
        /** The second delivery of an event, or a polling tick. Timer thread. */
        virtual void hotplugRepeat(int kind) {}
        /** The kinds wanted; 0x7F for all. Read when the listener is added and removed. */
        virtual int getKinds() { return kindMask; }
    };

    /** The process-wide watcher (the Linux one), created on first use. */
    static HotplugWatcher* getInstance();
    static bool exists();
    /**
     * trigger on the process-wide watcher when it exists, without creating it;
     * safe against its concurrent destruction. True when it existed. Any thread.
     */
    static bool triggerIfExists(int kind, int delayMs);

    ~HotplugWatcher() override;

    /** Adds listener (once) and starts watching, or polling, the kinds it wants. */
    void addListener(Listener* listener);
    /** Removes listener and stops watching kinds nobody wants any more. */
    void removeListener(Listener* listener);
    int getListenerCount() const;

    /**
     * Something may have changed: the kind is delivered after delayMs (200 ms when
     * negative; a new trigger re-arms the delay) and again repeatDelayMs later.
     * Nothing while stopped. Any thread.
     */
    void trigger(int kind, int delayMs = -1);
    /** While stopped, triggers and timers do nothing. */
    void setStopped(bool on) { stopped.store(on ? 1 : 0); }
    bool isStopped() const { return stopped.load() != 0; }

    int getActiveKinds() const;
    int getPollKinds() const;
    /** Shorter intervals for tests; the defaults are the constants above. */
    void setRepeatDelay(int ms) { repeatTimer.setInterval(ms); }
    void setPollInterval(int ms) { pollTimer.setInterval(ms); }

    /**
     * Calls every listener that wants some kind of kinds (-1: all), from the last
     * added to the first: one call with -1 when the listener wants every kind and
     * all are in the set, or when the set is -1; else one call per bit it wants,
     * lowest first. repeat selects hotplugRepeat. Timer thread (tests: any).
     */
    void deliver(int kinds, bool repeat);

    void timerCallback(Kelo::KTimer* timer) override;

protected:
    HotplugWatcher();

    /** Begins watching one kind; false when it cannot be watched (it is polled). Listener lock held. */
    virtual bool startWatching(int kind) { return false; }
    /** Ends watching one kind. Listener lock held. */
    virtual void stopWatching(int kind) {}
    /** Takes this watcher out of getInstance; the first thing a derived destructor does. */
    void releaseInstance();

private:
    mutable Kelo::KMutex listenerMutex;
    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
    // listenerMutex guards the kinds below; it is never held while a listener is called.
    int activeKinds = 0;               // under listenerMutex
    int pollKinds = 0;                 // under listenerMutex
    std::atomic<int> stopped{0};
    std::atomic<int> pendingKinds{0};
    std::atomic<int> repeatKinds{0};
    Kelo::KTimer notifyTimer;
    Kelo::KTimer pollTimer;
    Kelo::KTimer repeatTimer;

    void stopTimers();
};

}  // namespace Pk
