// MidiMasterCommands: the device layer's side of the engine master's MIDI
// parameters (rescans, alias assignment and removal, routes), its save of the
// MIDI sections and its alias resolution. It also watches the aliases for the
// master: a change of what the settings keep ("MIDI.alias") arms the master's
// save for one second later, and it is the aliases' name filter (names are
// used as given).
//
// Threads: the parameter operations run on the message thread; the alias
// notifications arrive on whichever thread changed the aliases and only arm the
// master's save timer.
#pragma once

#include <mutex>
#include <vector>

#include "app/MasterMidiControl.h"
#include "app/PKMasterListener.h"
#include "midi/MIDIAliasManager.h"

namespace Pk {

class MidiMasterCommands : public MasterMidiControl,
                           public PKMasterListener,
                           public MIDIAliasManager::Listener,
                           public MIDIAliasManager::AliasNameFilter {
public:
    ~MidiMasterCommands() override;

    // MasterMidiControl (message thread).
    void beginBatch() override;
    void endBatch() override;
    void rescan() override;
    bool assignAlias(bool input, const Kelo::KString& alias, const Kelo::KString& device,
                     bool explicitlyNone) override;
    bool removeAlias(bool input, const Kelo::KString& alias) override;
    bool changeRoute(RouteAction action, const Kelo::KString& source, const Kelo::KString& destination) override;
    bool changeRouteAt(RouteAction action, int index) override;
    bool addTestRoutes() override;
    void saveSections(Kelo::KIniFile& iniFile) override;
    void resolveAliases(bool collectUnresolved, Kelo::KStringList& unresolved) override;

    // PKMasterListener: watches the aliases from the master's initialisation to its shutdown.
    void masterInitialised() override;
    void shutDown() override;

    // MIDIAliasManager::Listener (any thread).
    void aliasesChanged() override { checkSavedAliases(); }
    void aliasAdded(MIDIAlias*) override { checkSavedAliases(); }
    void aliasChanged(MIDIAlias*) override { checkSavedAliases(); }

    // MIDIAliasManager::AliasNameFilter.
    Kelo::KString filterName(const Kelo::KString& name) override { return name; }

    /** What "MIDI.alias" would hold now: one line per kept alias. */
    static Kelo::KString savedAliasesText();

private:
    std::mutex savedMutex;  // a leaf lock: guards savedText
    Kelo::KString savedText;
    bool watching = false;  // message thread

    void checkSavedAliases();
    // The router's part (MidiMasterRoutes.cpp).
    std::vector<bool> routerBatches;  // message thread: per open batch, whether the router took part
    void beginRouterBatch();
    void endRouterBatch();
    /** The routes the settings keep, as text. */
    static Kelo::KString routesText();
};

}  // namespace Pk
