// MIDIAliasManager: the process-wide owner of all MIDI aliases. It finds and
// creates aliases by name and direction, re-points them, keeps the requesters and
// watchers that decide which ports are open, gives every listed port an alias of
// its own (a device alias), and keeps the user's aliases in the settings section
// "MIDI.alias". After every change it asks the MIDI manager to rebind the aliases
// to its port entries ("apply") and tells its listeners.
//
// Threads: any engine thread may call it; all changes run under the device
// layer's mutex (MidiLayerMutex.h) and every notification is synchronous on the
// changing thread. Inside beginUpdate/endUpdate notifications and applies are
// deferred to the outermost endUpdate.
#pragma once

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KString.h"
#include "foundation/core/KTextBuilder.h"
#include "foundation/thread/KListenerList.h"
#include "foundation/thread/KListenerList.h"
#include "midi/MIDIAlias.h"

namespace Kelo {
class KIniFile;
class XmlElement;
}

namespace Pk {

class MIDIDeviceRequester;

class MIDIAliasManager : public Kelo::AutoDelete {
public:
    static constexpr const char* settingsSection = "MIDI.alias";

    class Listener {
    public:
        virtual ~Listener();
        /** After every apply (rebinding). */
        virtual void aliasesChanged() {}
        virtual void aliasAdded(MIDIAlias* alias) {}
        virtual void aliasChanged(MIDIAlias* alias) {}
    };

    /** Turns a name given to the manager into the name to use (before trimming). */
    class AliasNameFilter {
    public:
        virtual ~AliasNameFilter() = default;
        virtual Kelo::KString filterName(const Kelo::KString& name) = 0;
    };

    static MIDIAliasManager* getInstance();
    static bool exists();
    ~MIDIAliasManager() override;

    int getCount() const;
    MIDIAlias* getAlias(int index) const;
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void setNameFilter(AliasNameFilter* filter) { nameFilter = filter; }
    void setPersist(bool on) { persist = on ? 1 : 0; }

    void beginUpdate();
    void endUpdate();
    /** Applies now outside an update, else at the end of it. */
    void requestApply();

    /** Takes ownership; returns the index. */
    int add(MIDIAlias* alias);
    /** Direction 0; the slot stays. */
    void remove(MIDIAlias* alias);
    void removeAll();

    int findIndex(const Kelo::KString& name, int direction) const;
    /** The alias of that name and direction; created without target when missing and create is set (flags -1 = 0). */
    MIDIAlias* find(const Kelo::KString& name, int direction, bool create = false, int flags = -1);
    /** Resolves a name typed by a user: exact, else the only prefix match, else the only substring match. */
    MIDIAlias* findUnique(const Kelo::KString& name, int direction, bool userOnly) const;
    int assign(const Kelo::KString& name, const Kelo::KString& target, int direction, int flags = -1);
    int retarget(const Kelo::KString& oldName, int direction, const Kelo::KString& newName,
                 const Kelo::KString& newTarget, bool create, int flags = -1);
    /** Takes ownership of alias (a freshly read one): adds it or merges it into the existing one. */
    int merge(MIDIAlias* alias, bool keepFlags, bool takeTarget);
    /** Gives every named port entry of the MIDI manager its device alias. */
    void bindDeviceAliases();
    void collectAliases(const Kelo::KString& target, int direction, MIDIAliasList& list) const;
    MIDIAlias* counterpartAlias(MIDIAlias* alias) const;

    void addRequester(MIDIAlias* alias, MIDIDeviceRequester* requester);
    void removeRequester(MIDIAlias* alias, MIDIDeviceRequester* requester);
    void addWatcher(MIDIAlias* alias, MIDIDeviceRequester* requester);
    void removeWatcher(MIDIAlias* alias, MIDIDeviceRequester* requester);
    /** Removes the requester from every alias; returns how many aliases had it. */
    int removeRequesterEverywhere(MIDIDeviceRequester* requester);
    int removeWatcherEverywhere(MIDIDeviceRequester* requester);
    /** Watches the directed aliases of either list and stops watching all others. */
    void setWatcherAliases(MIDIDeviceRequester* requester, const MIDIAliasList* listA, const MIDIAliasList* listB);
    /** A requester going away: removed as requester and watcher everywhere, in one update. */
    void withdrawRequester(MIDIDeviceRequester* requester);

    void saveSettings(Kelo::KIniFile& settings) const;
    void loadSettings(const Kelo::KIniFile& settings);

    /** Omit bits of writeXml. */
    enum XmlOmit { OmitType = 0x1, OmitDevice = 0x2 };
    /**
     * Appends a child element called elementName with the attributes "Name",
     * "Type" ("in"/"out") and "Device" (the target); nothing for an alias without
     * direction. Returns the new element or null.
     */
    Kelo::XmlElement* writeXml(const MIDIAlias* alias, Kelo::XmlElement& parent, const Kelo::KString& elementName,
                               int omit = 0) const;
    /**
     * Reads an alias element and merges it; direction 0 takes it from "Type".
     * Problems are appended to errors (may be null). flags -1: keep the merged
     * alias's flags. Returns the alias in the manager, or null.
     */
    MIDIAlias* readXml(const Kelo::XmlElement& node, int direction, Kelo::KStringList* errors, int flags = -1);

    static Kelo::KString describe(const MIDIAlias* alias);
    /** 'IN  "name"' or 'OUT "name"'; empty for null. */
    static Kelo::KString describeShort(const MIDIAlias* alias);
    static void addShortDescription(Kelo::KTextBuilder& line, const MIDIAlias* alias);

private:
    MIDIAliasManager();

    Kelo::KOwnedList<MIDIAlias> aliases;
    Kelo::KListenerList<Listener> listeners;
    int updateDepth = 0;
    int applyPending = 0;
    int notifyPending = 0;
    AliasNameFilter* nameFilter = nullptr;
    int persist = 1;

    Kelo::KString filtered(const Kelo::KString& name) const;
    void notifyAdded(MIDIAlias* alias);
    void notifyChanged(MIDIAlias* alias);
    void apply();
    void listChangedByRequester(bool wasEmpty, bool isEmpty);
};

}  // namespace Pk
