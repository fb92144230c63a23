// MidiManagerHotplugLink: connects the MIDI manager to the hot-plug watcher. The
// manager listens for MIDI hot-plug events while it runs: the link registers with
// the watcher when the manager has started (after its first scan) and leaves it
// when the manager stops or goes away. Hot-plug events arrive on the timer thread
// and become the manager's rescans.
#pragma once

#include <atomic>

#include "midi/hotplug/HotplugWatcher.h"

namespace Pk {

class MidiManager;

class MidiManagerHotplugLink : public HotplugWatcher::Listener {
public:
    ~MidiManagerHotplugLink() override;

    /** Registers with the process-wide watcher (creating it) on behalf of manager. */
    void attach(MidiManager* manager);
    /** Leaves the watcher; no call to the manager is running once this returns. */
    void detach();

    void hotplugEvent(int kind) override;
    void hotplugRepeat(int kind) override;
    int getKinds() override;

private:
    std::atomic<MidiManager*> target{nullptr};
};

}  // namespace Pk
