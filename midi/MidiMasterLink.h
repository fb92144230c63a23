// MidiMasterLink: connects the device layer to the engine master's stages. The
// master's settings load and save reach the MIDI manager ("MIDI.in", "MIDI.out"),
// the aliases ("MIDI.alias"), the routes ("MIDI.routes") and the device types
// through it; the manager is resumed when the master runs (opening the stored
// ports) and stopped with all ports closed once the master has shut down.
// Message thread (the master's notifications), or the default timer thread for
// automatic saves.
#pragma once

#include "app/PKMasterListener.h"

namespace Pk {

class MidiMasterLink : public PKMasterListener {
public:
    void loadingSettings(Kelo::KIniFile& iniFile) override;
    void savingSettings(Kelo::KIniFile& iniFile) override;
    void aboutToRun() override;
    void shutDown() override;

    /** The settings steps, also used by tests and by the master's import and export. */
    static void loadMidiSettings(const Kelo::KIniFile& iniFile);
    static void saveMidiSettings(Kelo::KIniFile& iniFile);
};

}  // namespace Pk
