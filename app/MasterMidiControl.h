// MasterMidiControl: what the engine master asks of the MIDI device layer when
// it carries out command-line parameters and saves the MIDI settings. The
// application core sits below the device layer, so the device layer installs
// its implementation (MidiMasterCommands) during static initialisation; without
// one (a program without kelo_midi) the MIDI parameters report that MIDI is not
// available. Every operation reports its own problems through the master's log
// and runs on the message thread.
#pragma once

#include "foundation/core/KList.h"
#include "foundation/core/KString.h"

namespace Kelo {
class KIniFile;
}

namespace Pk {

class MasterMidiControl {
public:
    enum class RouteAction { Add, Remove, Enable, Disable };

    virtual ~MasterMidiControl() = default;

    /** Starts and ends one batch of alias and route changes (listeners are told once, at the end). */
    virtual void beginBatch() = 0;
    virtual void endBatch() = 0;
    /** Rescans the MIDI ports (nothing while the MIDI manager is stopped). */
    virtual void rescan() = 0;
    /** Points the alias at a device (an alias or port name); empty device: none, or explicitly none. */
    virtual bool assignAlias(bool input, const Kelo::KString& alias, const Kelo::KString& device,
                             bool explicitlyNone) = 0;
    virtual bool removeAlias(bool input, const Kelo::KString& alias) = 0;
    /** A route between two endpoint words ("<name" an input alias, ">name" an output alias); true when changed. */
    virtual bool changeRoute(RouteAction action, const Kelo::KString& source, const Kelo::KString& destination) = 0;
    /** The same by position in the route list. */
    virtual bool changeRouteAt(RouteAction action, int index) = 0;
    /** Routes from the test input aliases to the test output aliases. */
    virtual bool addTestRoutes() = 0;
    /** Writes the MIDI manager's, the aliases' (with the routes) and the device types' sections. */
    virtual void saveSections(Kelo::KIniFile& iniFile) = 0;
    /** Points target-less aliases at ports of their own name; collects the ones still unresolved. */
    virtual void resolveAliases(bool collectUnresolved, Kelo::KStringList& unresolved) = 0;
};

/** The device layer's implementation (null when none is linked in). */
MasterMidiControl* masterMidiControl();
void setMasterMidiControl(MasterMidiControl* control);

}  // namespace Pk
