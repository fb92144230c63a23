// MIDIRouter: the process-wide list of MIDI thru routes between aliases. The MIDI
// manager asks it, for every port entry, which aliases get a copy of that port's
// data (getThruTargets) and keeps the answer as the entry's snapshot, so the data
// path never asks the router. The router keeps the active routes free of loops,
// makes every enabled route a requester of its two aliases (their ports open),
// empties the routes of removed aliases, and keeps the routes in the settings
// and reads them from project files.
//
// Loops: ports are the nodes (two aliases bound to the same port are one node),
// routes the edges. The routes are weighed from the last listed to the first; a
// route is blocked exactly when it would close a cycle with the active routes
// listed after it. So of A->B and B->A the first listed is blocked, a diamond
// A->B, A->C, B->D, C->D blocks nothing, every blocked route would close a loop
// if it were let through, and the active routes never form one. The blocked
// bits are worked out again after every change of the routes or of the aliases'
// bindings.
//
// Threads: the routes are guarded by the device layer's mutex (MidiLayerMutex.h),
// the lock of the aliases they point to; any engine thread may change them (the
// message thread does: command line, settings). Listeners are called after the
// router has let go of that lock, on the thread that made the change (a caller
// that itself holds the layer lock, as the alias manager's notices do, still
// holds it). Inside beginUpdate/endUpdate the changes are reported once, at the
// outermost endUpdate.
#pragma once

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KListenerList.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIRoute.h"

namespace Kelo {
class KIniFile;
class XmlElement;
}

namespace Pk {

class MIDIRouter : public MIDIAliasManager::Listener, public Kelo::AutoDelete {
public:
    /** The section of a project file or of the settings that holds the routes. */
    static constexpr const char* routesSection = "MIDI.routes";
    /** Its key with the XML form of the routes. */
    static constexpr const char* routesKey = "Routes";

    class Listener {
    public:
        virtual ~Listener();
        /** Routes were added, removed, enabled, disabled, blocked or unblocked. */
        virtual void routesChanged() {}
    };

    /** Creates the router on first use; it listens to the alias manager and tells the MIDI manager. */
    static MIDIRouter* getInstance();
    static bool exists();
    ~MIDIRouter() override;

    /** Latest added is told first; adding twice does nothing. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Nest; the changes made inside are reported once, when the outermost endUpdate returns. */
    void beginUpdate();
    void endUpdate();

    /** Routes in the list, empty ones included (they keep their place until clear). */
    int getCount() const;
    /** The route at index, or null. The pointer stays valid until clear or the router's end. */
    MIDIRoute* getRoute(int index) const;
    /** Index of the route with exactly these two aliases, or -1. */
    int findRoute(const MIDIAlias* from, const MIDIAlias* to) const;

    /**
     * Adds the route from -> to (both aliases need a direction). Returns its index,
     * or -1. A route that exists already keeps its index and is enabled and shown
     * again (its hidden and disabled bits are taken from the new one).
     */
    int addRoute(MIDIAlias* from, MIDIAlias* to);
    /**
     * Takes ownership of route. An incomplete route is deleted (-1). A route with
     * the same source and destination (same direction, names equal ignoring case)
     * that is in the list already gets, with mergeFlags, the new route's hidden
     * and disabled bits; the new one is deleted and the existing index returned.
     * Otherwise the route is appended and registered; returns its index.
     */
    int insert(MIDIRoute* route, bool mergeFlags);
    /**
     * Empties the route: no flags, no aliases, requester of nothing; it keeps its
     * place. Refused (0) for an empty route and, unless force, for a route with
     * blockers. Returns 1 on success.
     */
    int removeRoute(int index, bool force = false);
    int removeRoute(MIDIAlias* from, MIDIAlias* to, bool force = false);
    /**
     * Sets the route's bits (Hidden, Disabled, Registered; Blocked is the router's
     * own and is ignored). A change of Disabled or Registered re-registers the
     * route's requests and checks the loops; any change is reported.
     */
    void setFlags(MIDIRoute* route, int flags);
    void setFlag(MIDIRoute* route, int bit, bool on);
    /** Empties every route (forced) and deletes them all. */
    void clear();

    /**
     * True when from and to are the same port, when a route links them directly,
     * or when active routes lead from from to a port from which such a direct
     * route goes to to.
     */
    bool isReachable(const MIDIAlias* from, const MIDIAlias* to) const;
    /**
     * Empties list, then adds the destination of every active route whose source
     * has the direction (isInput 1: input) and is bound to entry index. The MIDI
     * manager calls it under the layer mutex when the routes or bindings change.
     */
    void getThruTargets(int index, int isInput, MIDIAliasList& list) const;
    /** Some complete route has no blockers. */
    bool hasUserRoutes() const;

    /**
     * Replaces the routes (all are emptied) with the section "MIDI.routes" of
     * settings: the list form "In0"/"Out0", "In1"/"Out1", ... (input to output
     * aliases by name, created without target when missing) or, without "In0",
     * the XML form under the key "Routes". Problems are appended to errors, or
     * reported as errors when it is null.
     */
    void loadFromProject(const Kelo::KIniFile& settings, Kelo::KStringList* errors = nullptr);
    /** The routes of the settings file (the XML form); the same reader as loadFromProject. */
    void loadSettings(const Kelo::KIniFile& settings);
    /**
     * Writes the complete routes that have no blockers and no temporary alias as
     * the XML form ("MIDIRoutes", "Route" with "From" and "To"); removes the key
     * when there is none.
     */
    void saveSettings(Kelo::KIniFile& settings) const;
    /** The XML document of the routes that saveSettings writes, on one line. */
    Kelo::KString routesXml() const;

    // MIDIAliasManager::Listener: routes whose aliases were removed are emptied.
    void aliasesChanged() override;

private:
    MIDIRouter();

    Kelo::KOwnedList<MIDIRoute> routes;
    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
    int updateDepth = 0;
    int changePending = 0;

    /** Layer lock held: asks for the listeners to be told at the outermost endUpdate. */
    void changed() { changePending = 1; }
    /** Layer lock held: the route's requests follow its bits and aliases. */
    void registerRequests(MIDIRoute* route);
    /** Layer lock held: empties the route; false when refused. */
    bool empty(MIDIRoute* route, bool force);
    /** Layer lock held: sets the blocked bits; true when one changed. */
    bool resolveLoops();
    /** Reads the XML form; layer lock held. */
    void readXmlRoutes(const Kelo::KString& text, Kelo::KStringList& errors);
    void readListRoutes(const Kelo::KIniFile& settings, Kelo::KStringList& errors);
};

}  // namespace Pk
