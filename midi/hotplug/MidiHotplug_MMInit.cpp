// Puts the MIDI manager on the hot-plug watcher while the manager runs. Linked
// into every program that links kelo_midi_hotplug (see its CMakeLists.txt), so
// the static initialiser below always runs.
#include "midi/MidiManager.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/hotplug/MidiManagerHotplugLink.h"

namespace Pk {

class MidiHotplug_MMInit : public MidiManagerInitializer {
public:
    MidiHotplug_MMInit() { registerInitializer(this); }
    void afterStart(MidiManager* manager) override { link.attach(manager); }
    void afterStop(MidiManager*) override { link.detach(); }
    void managerDestroyed(MidiManager*) override { link.detach(); }

private:
    MidiManagerHotplugLink link;
};

namespace {
MidiHotplug_MMInit hotplugInit;
}  // namespace

}  // namespace Pk
