// Registers the ALSA sequencer backend with the MIDI manager. Linked into every
// program that links the backend (see midi/alsa_seq/CMakeLists.txt), so the
// static initialiser below always runs.
#include "midi/MidiManager.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"

namespace Pk {

class MidiAlsaSeq_MMInit : public MidiManagerInitializer {
public:
    MidiAlsaSeq_MMInit() { registerInitializer(this); }
    void registerFactories(MidiManager* manager) override
    {
        manager->addFactory(AlsaSeqMidiFactory::getInstance(), false);
    }
};

namespace {
MidiAlsaSeq_MMInit alsaSeqInit;
}  // namespace

}  // namespace Pk
