// HotplugWatcherLinux: the watcher on Linux. Its thread "HotplugWatcher" waits
// for udev events of USB devices and sound cards and triggers a delivery for
// every one ("add" 500 ms later, when the new device's drivers have had time to
// register, anything else after the usual 200 ms). A pipe wakes the thread for a
// prompt stop.
//
// The monitor listens to udevd's events when udevd runs, so that device nodes
// exist and have their permissions by the time the listeners rescan; on systems
// without udevd (containers, minimal systems) it listens to the kernel's own
// events, since udevd's source would stay silent there.
#pragma once

#include "foundation/thread/KThread.h"
#include "midi/hotplug/HotplugWatcher.h"

struct udev;

namespace Pk {

class HotplugWatcherLinux : public HotplugWatcher, public Kelo::KThread {
public:
    static constexpr int threadStackSize = 0xC000;

    /** The program uses HotplugWatcher::getInstance; tests may make their own. */
    HotplugWatcherLinux();
    /** Stops the thread and timers. */
    ~HotplugWatcherLinux() override;

    /** The thread body; returns when asked to stop. */
    void run() override;

    /** True while the udev thread runs (some kind is watched). */
    bool isWatching() const;

protected:
    bool startWatching(int kind) override;
    void stopWatching(int kind) override;

private:
    void stopThread();
    void wakeThread();

    struct udev* context = nullptr;  // under the listener lock; the thread uses it while it runs
    int pipeRead = -1;
    int pipeWrite = -1;
};

}  // namespace Pk
