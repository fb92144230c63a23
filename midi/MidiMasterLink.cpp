// Registers the device layer with the engine master during static
// initialisation (this file is linked into every program that uses kelo_midi).
#include "midi/MidiMasterLink.h"

#include "foundation/io/KIniFile.h"
#include "midi/DeviceTypes.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiManager.h"
#include "midi/MidiMasterCommands.h"

namespace Pk {

void MidiMasterLink::loadMidiSettings(const Kelo::KIniFile& iniFile)
{
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    MidiManager* manager = MidiManager::getInstance();
    aliases->beginUpdate();
    // Applying settings replaces the aliases; ports keep their entries.
    aliases->removeAll();
    manager->loadSettings(iniFile);
    aliases->loadSettings(iniFile);
    aliases->bindDeviceAliases();
    // The routes come after the aliases they name; the router is made only when
    // there are routes to keep.
    if (MIDIRouter::exists() || iniFile.hasSection(MIDIRouter::routesSection))
        MIDIRouter::getInstance()->loadSettings(iniFile);
    aliases->endUpdate();
    DeviceTypes::getInstance()->loadSettings(iniFile);
}

void MidiMasterLink::saveMidiSettings(Kelo::KIniFile& iniFile)
{
    if (MidiManager::exists())
        MidiManager::getInstance()->saveSettings(iniFile);
    if (MIDIAliasManager::exists())
        MIDIAliasManager::getInstance()->saveSettings(iniFile);
    if (MIDIRouter::exists())
        MIDIRouter::getInstance()->saveSettings(iniFile);
    if (DeviceTypes::exists())
        DeviceTypes::getInstance()->saveSettings(iniFile);
}

void MidiMasterLink::loadingSettings(Kelo::KIniFile& iniFile)
{
    loadMidiSettings(iniFile);
}

void MidiMasterLink::savingSettings(Kelo::KIniFile& iniFile)
{
    saveMidiSettings(iniFile);
}

void MidiMasterLink::aboutToRun()
{
    MidiManager::getInstance()->setStopped(false, false);
    DeviceTypes::getInstance()->start();
}

void MidiMasterLink::shutDown()
{
    if (MidiManager::exists())
        MidiManager::getInstance()->setStopped(true, true);
}

namespace {

struct MasterLinkRegistration {
    MidiMasterLink link;
    MidiMasterCommands commands;
    MasterLinkRegistration()
    {
        PKMasterListener::addMasterListener(&link);
        PKMasterListener::addMasterListener(&commands);
        setMasterMidiControl(&commands);
    }
    ~MasterLinkRegistration() { setMasterMidiControl(nullptr); }
};

MasterLinkRegistration registration;

}  // namespace

}  // namespace Pk
