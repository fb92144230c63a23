// The route parameters of MidiMasterCommands: routes between aliases named on
// the command line, or by their number in the router's list.
#include <algorithm>
#include <vector>

#include "app/TPKMaster.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiMasterCommands.h"
#include "midi/MidiPortNames.h"

namespace Pk {

using Kelo::KString;

namespace {

// Log lines are dropped when no master is alive, as in the commands file.
void logLine(const KString& text, int level)
{
    if (isMasterAlive())
        getMaster()->log(text, level);
}

// An endpoint word: "<name" is an input alias, ">name" an output alias,
// otherwise the role decides (sources are inputs, destinations outputs).
MIDIAlias* endpoint(const KString& word, bool source)
{
    // The word is cleaned and trimmed before the marker test, so " <Keys" still counts as an input
    // marker.
    KString name = word;
    sanitizePortText(name);
    name = name.trimmed();
    int direction = source ? MIDIAlias::Input : MIDIAlias::Output;
    // A marker overrides the role; e.g. the source word ">Synth" looks for an output alias named
    // Synth.
    if (name.startsWith("<")) {
        direction = MIDIAlias::Input;
        name = name.mid(1).trimmed();
    } else if (name.startsWith(">")) {
        direction = MIDIAlias::Output;
        name = name.mid(1).trimmed();
    }
    // An empty or unknown name is logged under its role and gives null, which makes every caller
    // fail.
    MIDIAlias* alias = name.isEmpty() ? nullptr : MIDIAliasManager::getInstance()->find(name, direction, false);
    if (!alias)
        logLine(KString(source ? "Source" : "Destination") + " alias does not exist: " + name, LogError);
    return alias;
}

KString describeRoute(const MIDIAlias* from, const MIDIAlias* to)
{
    return MIDIAliasManager::describeShort(from) + " --> " + MIDIAliasManager::describeShort(to);
}

}  // namespace

// The router is made only when a route is: a batch that began without one
// has nothing to end.
void MidiMasterCommands::beginRouterBatch()
{
    // One entry per begin records whether a router existed then, so endRouterBatch closes only the
    // updates it opened, even if a route command made the router in between.
    routerBatches.push_back(MIDIRouter::exists());
    if (routerBatches.back())
        MIDIRouter::getInstance()->beginUpdate();
}

void MidiMasterCommands::endRouterBatch()
{
    // An end without a begin is ignored.
    if (routerBatches.empty())
        return;
    const bool began = routerBatches.back();
    routerBatches.pop_back();
    if (began && MIDIRouter::exists())
        MIDIRouter::getInstance()->endUpdate();
}

KString MidiMasterCommands::routesText()
{
    // Empty without a router, so savedAliasesText then holds only aliases.
    return MIDIRouter::exists() ? MIDIRouter::getInstance()->routesXml() : KString();
}

bool MidiMasterCommands::changeRoute(RouteAction action, const KString& sourceWord, const KString& destinationWord)
{
    MIDIAlias* from = endpoint(sourceWord, true);
    if (!from)
        return false;
    // Emptiness is tested on the word as given, before endpoint cleans it.
    if (destinationWord.isEmpty()) {
        // No destination ("(none)"): there is no route to make or change.
        logLine(KString::formatted("Route from %s has no destination: nothing to do.",
                                   MIDIAliasManager::describeShort(from).c_str()),
                LogError);
        return false;
    }
    MIDIAlias* to = endpoint(destinationWord, false);
    if (!to)
        return false;
    // Without a router there are no routes to change; only adding makes one.
    if (action != RouteAction::Add && !MIDIRouter::exists()) {
        // Any action but Add is refused here while no router exists, so only Add reaches
        // getInstance without one.
        const char* what = action == RouteAction::Remove ? "deleted" : action == RouteAction::Enable ? "enabled" : "disabled";
        logLine(KString::formatted("Route cannot be %s: does not exist: ", what) + describeRoute(from, to), LogError);
        return false;
    }
    MIDIRouter* router = MIDIRouter::getInstance();
    const int existing = router->findRoute(from, to);
    const KString text = describeRoute(from, to);
    switch (action) {
    case RouteAction::Add: {
        // Adding a route that exists but is disabled enables it again and counts as a change; an
        // enabled one is only reported, and false is returned.
        if (existing >= 0) {
            MIDIRoute* route = router->getRoute(existing);
            if (route && route->isDisabled()) {
                router->setFlag(route, MIDIRoute::Disabled, false);
                logLine("Route enabled: " + text, LogInfo);
                return true;
            }
            logLine("Route exists already: " + text, LogInfo);
            return false;
        }
        // Routes already blocked are remembered so that only blocks caused by this add are
        // reported afterwards.
        std::vector<MIDIRoute*> blockedBefore;
        for (int i = 0; i < router->getCount(); ++i)
            if (MIDIRoute* route = router->getRoute(i); route && route->isBlocked())
                blockedBefore.push_back(route);
        const int index = router->addRoute(from, to);
        if (index < 0) {
            logLine("Cannot add route: " + text, LogError);
            return false;
        }
        logLine(KString::formatted("Route #%d added: ", index) + text, LogInfo);
        // The route that closes a cycle is blocked: the new one or one before it.
        for (int i = 0; i < router->getCount(); ++i) {
            MIDIRoute* route = router->getRoute(i);
            if (route && route->isBlocked() &&
                std::find(blockedBefore.begin(), blockedBefore.end(), route) == blockedBefore.end())
                logLine(KString::formatted("Route #%d is blocked, it would close a loop: ", i) +
                            describeRoute(route->getFrom(), route->getTo()),
                        LogError);
        }
        return true;
    }
    case RouteAction::Remove:
        // Fails both when no such route exists and when removeRoute reports nothing removed.
        if (existing < 0 || router->removeRoute(existing, false) == 0) {
            logLine("Route cannot be deleted: does not exist: " + text, LogError);
            return false;
        }
        logLine("Route deleted: " + text, LogInfo);
        return true;
    case RouteAction::Enable:
    case RouteAction::Disable: {
        const bool enable = action == RouteAction::Enable;
        MIDIRoute* route = existing >= 0 ? router->getRoute(existing) : nullptr;
        // Incomplete routes count as missing for enable and disable.
        if (!route || !route->isComplete()) {
            logLine(KString::formatted("Route cannot be %sabled: does not exist: ", enable ? "en" : "dis") + text,
                    LogError);
            return false;
        }
        // A route already in the wanted state returns false without a log line.
        if (route->isDisabled() == !enable)
            return false;
        router->setFlag(route, MIDIRoute::Disabled, !enable);
        logLine(KString::formatted("Route %sabled: ", enable ? "en" : "dis") + text, LogInfo);
        return true;
    }
    }
    // Reached only for an action value outside the cases above.
    return false;
}

bool MidiMasterCommands::changeRouteAt(RouteAction action, int index)
{
    // No router or a negative index leaves route null, and a null or incomplete route counts as
    // missing.
    MIDIRouter* router = MIDIRouter::exists() ? MIDIRouter::getInstance() : nullptr;
    MIDIRoute* route = router && index >= 0 ? router->getRoute(index) : nullptr;
    const bool exists = route && route->isComplete();
    if (action == RouteAction::Remove) {
        // router cannot be null here, because exists needs a route and a route needs a router.
        if (!exists || router->removeRoute(index, false) == 0) {
            logLine(KString::formatted("Route #%d cannot be deleted: does not exist", index), LogError);
            return false;
        }
        logLine(KString::formatted("Route #%d deleted", index), LogInfo);
        return true;
    }
    const bool enable = action == RouteAction::Enable;
    if (!exists) {
        logLine(KString::formatted("Route #%d cannot be %sabled: does not exist", index, enable ? "en" : "dis"),
                LogError);
        return false;
    }
    // No change and no log line when the route is already in the wanted state.
    if (route->isDisabled() == !enable)
        return false;
    router->setFlag(route, MIDIRoute::Disabled, !enable);
    logLine(KString::formatted("Route #%d %sabled", index, enable ? "en" : "dis"), LogInfo);
    return true;
}

bool MidiMasterCommands::addTestRoutes()
{
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    MIDIRouter* router = MIDIRouter::getInstance();
    bool changed = false;
    // Pairs test input n with test output n for n of 1 and 2 and adds only routes not yet present;
    // true when at least one was added.
    for (int n = 1; n <= 2; ++n) {
        MIDIAlias* from = aliases->find(KString::formatted("Test Alias In %d", n), MIDIAlias::Input, true);
        MIDIAlias* to = aliases->find(KString::formatted("Test Alias Out %d", n), MIDIAlias::Output, true);
        if (from && to && router->findRoute(from, to) < 0 && router->addRoute(from, to) >= 0)
            changed = true;
    }
    return changed;
}

}  // namespace Pk
