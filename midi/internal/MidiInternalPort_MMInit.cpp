// Registers the internal-port backend with the MIDI manager. This file is linked
// into every program that uses the device layer (see midi/CMakeLists.txt), so the
// static initialiser below always runs.
#include "midi/MidiManager.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/internal/MidiInternalPortFactory.h"

namespace Pk {

class MidiInternalPort_MMInit : public MidiManagerInitializer {
public:
    MidiInternalPort_MMInit() { registerInitializer(this); }
    void registerFactories(MidiManager* manager) override
    {
        manager->addFactory(MidiInternalPortFactory::getInstance(), false);
    }
};

namespace {
MidiInternalPort_MMInit internalPortInit;
}  // namespace

}  // namespace Pk
