// Registers the ALSA raw MIDI backend with the MIDI manager, and lets it follow
// the hot-plug watcher while the manager runs. Linked into every program that
// links the backend (see midi/alsa_raw/CMakeLists.txt), so the static
// initialiser below always runs.
#include "midi/MidiManager.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/alsa_raw/AlsaMidiFactory.h"

namespace Pk {

class MidiPortAlsa_MMInit : public MidiManagerInitializer {
public:
    MidiPortAlsa_MMInit() { registerInitializer(this); }
    void registerFactories(MidiManager* manager) override
    {
        manager->addFactory(AlsaMidiFactory::getInstance(), false);
    }
    void afterStart(MidiManager*) override { AlsaMidiFactory::getInstance()->attachHotplug(); }
    void afterStop(MidiManager*) override { detach(); }
    void managerDestroyed(MidiManager*) override { detach(); }

private:
    static void detach()
    {
        if (AlsaMidiFactory::exists())
            AlsaMidiFactory::getInstance()->detachHotplug();
    }
};

namespace {
MidiPortAlsa_MMInit alsaRawInit;
}  // namespace

}  // namespace Pk
