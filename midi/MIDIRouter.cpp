// MIDIRouter: instance, the route list, requests, change reports, loops and the
// manager's thru targets. Settings and project files: MIDIRouterSettings.cpp.
#include "midi/MIDIRouter.h"

#include <atomic>
#include <vector>

#include "foundation/log/KLog.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"

using Kelo::KMutexLock;

namespace Pk {

namespace {

// Atomic so that getInstance can return an existing router without taking the mutex.
std::atomic<MIDIRouter*> instance{nullptr};
// Set when the instance is destroyed. A later getInstance only traces the fact and still builds a
// new router.
bool destroyed = false;

// A port as a node of the route graph: aliases bound to the same entry are the
// same node; an unbound alias is a node of its own.
struct PortKey {
    int direction;
    int32_t index;
    // Null for bound aliases, so two aliases bound to the same entry and direction give equal
    // keys, while unbound aliases compare by pointer with index -1.
    const MIDIAlias* alias;  // only for unbound aliases

    bool operator==(const PortKey& other) const
    {
        return direction == other.direction && index == other.index && alias == other.alias;
    }
};

PortKey keyOf(const MIDIAlias* alias)
{
    const int32_t index = alias->getBoundIndex();
    if (index >= 0)
        return PortKey{alias->getDirection(), index, nullptr};
    return PortKey{alias->getDirection(), -1, alias};
}

struct Edge {
    PortKey from;
    PortKey to;
};

// Linear scan. The key lists are small and PortKey has no hash.
bool contains(const std::vector<PortKey>& keys, const PortKey& key)
{
    for (const PortKey& k : keys)
        if (k == key)
            return true;
    return false;
}

// Every node that edges lead to from start, start included.
std::vector<PortKey> reachableFrom(const PortKey& start, const std::vector<Edge>& edges)
{
    // seen works as both the queue and the visited set. With edges A→B and B→C, seen grows from
    // [A] to [A, B] to [A, B, C].
    std::vector<PortKey> seen{start};
    for (size_t next = 0; next < seen.size(); ++next) {
        const PortKey at = seen[next];
        for (const Edge& e : edges)
            if (e.from == at && !contains(seen, e.to))
                seen.push_back(e.to);
    }
    return seen;
}

// Begins an update of the router and of the alias manager, so the requests that
// a change makes are applied once, before the router reports the change.
class Batch {
public:
    // The router begins first and ends last, so the alias manager's apply and notifications run
    // before the router reports its own change.
    explicit Batch(MIDIRouter* r) : router(r), aliases(MIDIAliasManager::getInstance())
    {
        router->beginUpdate();
        aliases->beginUpdate();
    }
    ~Batch()
    {
        aliases->endUpdate();
        router->endUpdate();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    MIDIRouter* router;
    MIDIAliasManager* aliases;
};

}  // namespace

MIDIRouter::Listener::~Listener()
{
    // Listeners leave the current router on destruction. Without a router there is nothing to
    // leave.
    if (MIDIRouter* router = instance.load())
        router->removeListener(this);
}

MIDIRouter* MIDIRouter::getInstance()
{
    // Double-checked creation: the fast path uses the atomic, and the check is repeated under the
    // mutex so that only one router is made.
    if (MIDIRouter* existing = instance.load(std::memory_order_acquire))
        return existing;
    KMutexLock lock(midiLayerMutex());
    if (!instance.load()) {
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate MIDIRouter!");
        auto* router = new MIDIRouter;
        instance.store(router);
        MIDIAliasManager::getInstance()->addListener(router);
        // The MIDI manager becomes a listener only if it already exists at this moment.
        if (MidiManager::exists())
            router->addListener(MidiManager::getInstance());
    }
    return instance.load();
}

bool MIDIRouter::exists()
{
    return instance.load() != nullptr;
}

MIDIRouter::MIDIRouter() = default;

MIDIRouter::~MIDIRouter()
{
    // Detached from the alias manager before the lock is taken, so no aliasesChanged call reaches
    // a router that is being destroyed.
    if (MIDIAliasManager::exists())
        MIDIAliasManager::getInstance()->removeListener(this);
    {
        KMutexLock lock(midiLayerMutex());
        if (instance.load() == this) {
            instance.store(nullptr);
            destroyed = true;
        }
        routes.clear();  // each route withdraws its requests
    }
    // The entries' thru targets were made from these routes.
    if (MidiManager::exists())
        MidiManager::getInstance()->routesChanged();
}

void MIDIRouter::addListener(Listener* listener)
{
    listeners.add(listener);
}

void MIDIRouter::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

void MIDIRouter::beginUpdate()
{
    KMutexLock lock(midiLayerMutex());
    ++updateDepth;
}

void MIDIRouter::endUpdate()
{
    // The depth stays at 1 while the listeners are told, so what they change
    // meanwhile is collected and reported by the next round here.
    for (;;) {
        {
            KMutexLock lock(midiLayerMutex());
            // An endUpdate without a matching beginUpdate is ignored.
            if (updateDepth <= 0)
                return;
            if (updateDepth > 1 || !changePending) {
                --updateDepth;
                return;
            }
            // Cleared before the listeners run, outside the lock, so a change they make sets the
            // flag again and the loop reports it. For example, at depth 2 the call only lowers the
            // depth to 1; at depth 1 with a pending change it notifies, and the next pass lowers
            // the depth to 0.
            changePending = 0;
        }
        listeners.forEach([](Listener* l) { l->routesChanged(); });
    }
}

int MIDIRouter::getCount() const
{
    KMutexLock lock(midiLayerMutex());
    return routes.size();
}

MIDIRoute* MIDIRouter::getRoute(int index) const
{
    KMutexLock lock(midiLayerMutex());
    return routes.get(index);
}

// Compares alias pointers, while insert treats routes with the same alias names as duplicates.
int MIDIRouter::findRoute(const MIDIAlias* from, const MIDIAlias* to) const
{
    if (!from || !to)
        return -1;
    KMutexLock lock(midiLayerMutex());
    for (int i = 0; i < routes.size(); ++i)
        if (routes[i]->getFrom() == from && routes[i]->getTo() == to)
            return i;
    return -1;
}

int MIDIRouter::addRoute(MIDIAlias* from, MIDIAlias* to)
{
    // Routes need two aliases that both have a direction. The new route adopts Hidden and Disabled
    // if it merges into an existing one.
    if (!from || !to || from->getDirection() == MIDIAlias::None || to->getDirection() == MIDIAlias::None)
        return -1;
    return insert(new MIDIRoute(from, to), true);
}

// Takes ownership of route and deletes it when it is incomplete or a duplicate. The Batch is made
// before the lock, so the lock is released before the Batch ends and listeners are told outside
// it.
int MIDIRouter::insert(MIDIRoute* route, bool mergeFlags)
{
    if (!route)
        return -1;
    if (!route->isComplete()) {
        delete route;
        return -1;
    }
    Batch batch(this);
    KMutexLock lock(midiLayerMutex());
    for (int i = 0; i < routes.size(); ++i) {
        MIDIRoute* existing = routes[i];
        if (!existing->isComplete() || !existing->getFrom()->sameName(route->getFrom()) ||
            !existing->getTo()->sameName(route->getTo()))
            continue;
        if (mergeFlags) {
            const int taken = MIDIRoute::Hidden | MIDIRoute::Disabled;
            // Only Hidden and Disabled come from the new route. For example, an existing 0x22
            // (Registered|Hidden) and a new 0x10 give (0x22 & ~0x12) | 0x10 = 0x30.
            setFlags(existing, (existing->getFlags() & ~taken) | (route->getFlags() & taken));
        }
        delete route;
        return i;
    }
    const int index = routes.size();
    // The id is the route's slot. Removed routes keep their slot as incomplete entries, so the ids
    // and indices of the other routes stay valid.
    route->id.store(index);
    // Blocked is cleared because resolveLoops decides it below.
    route->setFlagBits((route->getFlags() & ~MIDIRoute::Blocked) | MIDIRoute::Registered);
    routes.add(route);
    registerRequests(route);
    resolveLoops();
    changed();
    return index;
}

int MIDIRouter::removeRoute(int index, bool force)
{
    Batch batch(this);
    KMutexLock lock(midiLayerMutex());
    MIDIRoute* route = routes.get(index);
    return route && empty(route, force) ? 1 : 0;
}

int MIDIRouter::removeRoute(MIDIAlias* from, MIDIAlias* to, bool force)
{
    Batch batch(this);
    KMutexLock lock(midiLayerMutex());
    const int index = findRoute(from, to);
    return index >= 0 && empty(routes[index], force) ? 1 : 0;
}

// Empties the route in place instead of removing its slot. A route that is already incomplete
// returns false, so a second removal does nothing. Blockers refuse the removal unless force is
// set.
bool MIDIRouter::empty(MIDIRoute* route, bool force)
{
    if (!route->isComplete())
        return false;
    if (!force && !route->blockers.isEmpty())
        return false;
    // Flags are cleared first, so Registered is gone before the requests are withdrawn.
    route->setFlagBits(0);
    MIDIAliasManager::getInstance()->withdrawRequester(route);
    route->from.store(nullptr);
    route->to.store(nullptr);
    // Removing an edge can unblock other routes.
    resolveLoops();
    changed();
    return true;
}

void MIDIRouter::setFlags(MIDIRoute* route, int flags)
{
    if (!route)
        return;
    Batch batch(this);
    KMutexLock lock(midiLayerMutex());
    if (!routes.contains(route))
        return;
    const int old = route->getFlags();
    // Blocked is kept from the old flags, because only resolveLoops may set or clear it.
    const int next = (flags & ~MIDIRoute::Blocked) | (old & MIDIRoute::Blocked);
    if (next == old)
        return;
    route->setFlagBits(next);
    // Requests and loops are recomputed only when Disabled or Registered changes. A change to
    // Hidden is only reported.
    if ((old ^ next) & (MIDIRoute::Disabled | MIDIRoute::Registered)) {
        registerRequests(route);
        resolveLoops();
    }
    changed();
}

void MIDIRouter::setFlag(MIDIRoute* route, int bit, bool on)
{
    if (!route)
        return;
    Batch batch(this);
    KMutexLock lock(midiLayerMutex());
    // Read and written under one lock, so no other thread's change is lost between the two steps.
    const int flags = route->getFlags();
    setFlags(route, on ? (flags | bit) : (flags & ~bit));
}

void MIDIRouter::clear()
{
    Batch batch(this);
    KMutexLock lock(midiLayerMutex());
    // Forced, so blockers do not keep any route. The list is then emptied completely.
    for (MIDIRoute* route : routes)
        empty(route, true);
    routes.clear();
}

void MIDIRouter::registerRequests(MIDIRoute* route)
{
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    const bool registered = route->hasFlag(MIDIRoute::Registered);
    // A registered, complete and enabled route requests its ports, so they open. A registered but
    // disabled route only watches them. An unregistered route does neither.
    const bool requests = registered && route->isComplete() && !route->hasFlag(MIDIRoute::Disabled);
    for (MIDIAlias* alias : {route->getFrom(), route->getTo()}) {
        if (!alias)
            continue;
        if (requests) {
            aliases->addRequester(alias, route);
            aliases->removeWatcher(alias, route);
        } else if (registered) {
            aliases->addWatcher(alias, route);
            aliases->removeRequester(alias, route);
        } else {
            aliases->removeRequester(alias, route);
            aliases->removeWatcher(alias, route);
        }
    }
}

bool MIDIRouter::resolveLoops()
{
    // From the last route to the first: a route is blocked when its destination
    // already leads back to its source through the routes let through so far.
    // A disabled route carries nothing and adds no edge, but its bit tells
    // whether it would be blocked once enabled.
    std::vector<Edge> through;
    bool changedBits = false;
    for (int i = routes.size() - 1; i >= 0; --i) {
        MIDIRoute* route = routes[i];
        bool closes = false;
        if (route->isComplete()) {
            const Edge edge{keyOf(route->getFrom()), keyOf(route->getTo())};
            // A route whose destination already reaches its source is blocked, and a self-route
            // A→A is blocked too. With route 0 A→B and route 1 B→A, route 1 is checked first and
            // passes, so route 0 is blocked: the later route wins.
            closes = contains(reachableFrom(edge.to, through), edge.from);
            if (!closes && !route->isDisabled())
                through.push_back(edge);
        }
        const int old = route->getFlags();
        const int next = closes ? (old | MIDIRoute::Blocked) : (old & ~MIDIRoute::Blocked);
        if (next != old) {
            route->setFlagBits(next);
            changedBits = true;
        }
    }
    // True when any Blocked bit changed, so callers report only real changes.
    return changedBits;
}

bool MIDIRouter::isReachable(const MIDIAlias* from, const MIDIAlias* to) const
{
    if (!from || !to)
        return false;
    KMutexLock lock(midiLayerMutex());
    const PortKey target = keyOf(to);
    std::vector<Edge> active;
    for (MIDIRoute* route : routes)
        if (route->isActive())
            active.push_back(Edge{keyOf(route->getFrom()), keyOf(route->getTo())});
    const std::vector<PortKey> reached = reachableFrom(keyOf(from), active);
    if (contains(reached, target))
        return true;
    // Also counts a last hop over any complete route, disabled or blocked, whose destination is
    // the target and whose source is already reached.
    for (MIDIRoute* route : routes)
        if (route->isComplete() && keyOf(route->getTo()) == target && contains(reached, keyOf(route->getFrom())))
            return true;
    return false;
}

void MIDIRouter::getThruTargets(int index, int isInput, MIDIAliasList& list) const
{
    list.clear();
    // A nonzero isInput selects Input.
    const int direction = isInput ? MIDIAlias::Input : MIDIAlias::Output;
    KMutexLock lock(midiLayerMutex());
    for (MIDIRoute* route : routes) {
        if (!route->isActive())
            continue;
        MIDIAlias* from = route->getFrom();
        // Matches the source by the port entry it is bound to, not by the alias, so every alias of
        // that entry is included.
        if (from->getDirection() == direction && from->getBoundIndex() == index)
            list.add(route->getTo());
    }
}

bool MIDIRouter::hasUserRoutes() const
{
    KMutexLock lock(midiLayerMutex());
    for (MIDIRoute* route : routes)
        if (route->isComplete() && route->blockers.isEmpty())
            return true;
    return false;
}

void MIDIRouter::aliasesChanged()
{
    Batch batch(this);
    KMutexLock lock(midiLayerMutex());
    for (MIDIRoute* route : routes) {
        if (!route->isComplete())
            continue;
        // An alias that lost its direction, as remove leaves it, removes its routes without force,
        // so routes with blockers stay.
        if (route->getFrom()->getDirection() == MIDIAlias::None || route->getTo()->getDirection() == MIDIAlias::None)
            empty(route, false);
    }
    // Bindings may have changed: two aliases may now name one port.
    if (resolveLoops())
        changed();
}

}  // namespace Pk
