/*
 * Carries out the master's MIDI commands against the alias manager, the MIDI manager and the
 * router, and logs each outcome through the master while one is alive. Alias commands first
 * resolve names and decide what to do, some of it under the MIDI layer's mutex. They then apply
 * the retargets and removals, partly between beginUpdate and endUpdate so that listeners get one
 * batch. Batches nest the router's update inside the alias manager's, closing them in reverse
 * order. From masterInitialised to shutDown the object listens to the aliases, and each notice
 * schedules a save only when the kept text differs from the last one stored under savedMutex.
 */
#include "midi/MidiMasterCommands.h"

#include <vector>

#include "app/TPKMaster.h"
#include "foundation/core/KMutex.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"
#include "midi/MidiMasterLink.h"
#include "midi/MidiPortNames.h"

namespace Pk {

using Kelo::KString;

namespace {

// Links an alias walk follows before it gives up (a chain of aliases that
// never reaches a port, or a cycle of them).
constexpr int maxAliasLinks = 49;

// Messages are dropped when isMasterAlive reports no master, and getMaster is only reached after
// that check.
void logLine(const KString& text, int level)
{
    if (isMasterAlive())
        getMaster()->log(text, level);
}

const char* directionWord(bool input)
{
    return input ? "INPUT" : "OUTPUT";
}

// Command-line text is user text: control bytes become blanks, as in port names.
KString cleaned(const KString& text)
{
    // A copy is cleaned so the caller's text stays as given; e.g. "My\tPort " has its tab turned
    // into a blank and the trailing blank trimmed, giving "My Port".
    KString copy = text;
    sanitizePortText(copy);
    return copy.trimmed();
}

}  // namespace

// Unhooks only when masterInitialised set watching and the manager still exists, so nothing is
// touched once the manager is gone.
MidiMasterCommands::~MidiMasterCommands()
{
    if (MIDIAliasManager::exists() && watching) {
        MIDIAliasManager::getInstance()->removeListener(this);
        MIDIAliasManager::getInstance()->setNameFilter(nullptr);
    }
}

// ---------------------------------------------------------------- batches and scans

void MidiMasterCommands::beginBatch()
{
    // Alias updates open first and router updates nest inside them, and endBatch closes them in
    // reverse, so each begin needs exactly one matching end.
    MIDIAliasManager::getInstance()->beginUpdate();
    beginRouterBatch();
}

void MidiMasterCommands::endBatch()
{
    endRouterBatch();
    MIDIAliasManager::getInstance()->endUpdate();
}

void MidiMasterCommands::rescan()
{
    MidiManager::getInstance()->rescan(true, true);
}

// ---------------------------------------------------------------- aliases

bool MidiMasterCommands::assignAlias(bool input, const KString& aliasWord, const KString& deviceWord,
                                     bool explicitlyNone)
{
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    const int direction = input ? MIDIAlias::Input : MIDIAlias::Output;
    const KString aliasName = cleaned(aliasWord);
    const KString device = cleaned(deviceWord);
    // A name that cleans down to nothing is refused before any lookup.
    if (aliasName.isEmpty()) {
        logLine(KString::formatted("Alias name is empty: '%s'", aliasWord.c_str()), LogError);
        return false;
    }
    // The device first, so that a device that does not exist changes nothing.
    KString resolved;
    if (device.isNotEmpty()) {
        // Follows alias targets from the named device until it reaches a device alias or an alias
        // with no target, stopping after maxAliasLinks steps; e.g. A -> B -> device D stops on D
        // after two links.
        MIDIAlias* current = aliases->findUnique(device, direction, false);
        int links = 0;
        while (current && !current->isDeviceAlias() && current->hasTarget() && links < maxAliasLinks) {
            current = aliases->find(current->getTarget(), direction, true);
            ++links;
        }
        // Refused when the walk found nothing, or when it stopped on the limit while still
        // pointing onward, which is how a cycle ends.
        if (!current || (!current->isDeviceAlias() && current->hasTarget())) {
            logLine(KString::formatted("Device does not exist: %s", deviceWord.c_str()), LogError);
            return false;
        }
        // An untargeted end of the chain is retargeted to its own name, and resolved is then read
        // from it.
        if (!current->hasTarget())
            aliases->retarget(current->getName(), direction, KString(), current->getName(), false);
        resolved = current->getTarget();
    }
    // The unique match is tried first and a plain find second; if both give nothing the call fails
    // without a log line.
    MIDIAlias* alias = aliases->findUnique(aliasName, direction, true);
    if (!alias)
        alias = aliases->find(aliasName, direction, true);
    if (!alias)
        return false;
    // Pending and none flags are cleared, and NonePersistent is set again only when asked, so an
    // earlier explicit none does not survive a real assignment.
    int flags = alias->getFlags() & ~(MIDIAlias::NonePersistent | MIDIAlias::AddedPending | MIDIAlias::ChangedPending);
    if (explicitlyNone)
        flags |= MIDIAlias::NonePersistent;
    // An explicit none stores the fixed none text as the target instead of the resolved device.
    const KString target = explicitlyNone ? KString(MIDIAlias::nonePersistentText) : resolved;
    // An alias with neither a target nor the none flag counts as created, so the call reports
    // success even when retarget reports no change.
    const bool created = alias->getTarget().isEmpty() && !alias->hasFlag(MIDIAlias::NonePersistent);
    const bool changed = aliases->retarget(alias->getName(), direction, KString(), target, false, flags) != 0;
    if (changed || created)
        logLine(KString::formatted("Assigning to %s: %s", resolved.isEmpty() ? "(none)" : resolved.c_str(),
                                   MIDIAliasManager::describe(alias).c_str()),
                LogInfo);
    return changed || created;
}

bool MidiMasterCommands::removeAlias(bool input, const KString& aliasWord)
{
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    const int direction = input ? MIDIAlias::Input : MIDIAlias::Output;
    const KString name = cleaned(aliasWord);
    // Decided under the layer's lock; the changes (and the notices they cause)
    // come after it is let go.
    MIDIAlias* alias = nullptr;
    MIDIAliasList unassign;
    KString refusal;
    {
        Kelo::KMutexLock lock(midiLayerMutex());
        // Checks run in order and the first that applies wins: missing, in use, present device
        // alias, device with a busy assigned alias, targeted auto-alias.
        alias = name.isEmpty() ? nullptr : aliases->find(name, direction, false);
        const KString aliasName = alias ? alias->getName() : KString();
        if (!alias) {
            refusal = KString::formatted("Cannot remove MIDI port (alias): '%s' does not exist", aliasWord.c_str());
        } else if (alias->hasRequestersOrWatchers()) {
            refusal = KString::formatted("Cannot remove alias which is currently in use: %s '%s'",
                                         directionWord(input), aliasName.c_str());
        } else if (alias->isDeviceAlias()) {
            if (alias->isPresent()) {
                refusal = KString::formatted("Cannot remove existing device alias: %s '%s'", directionWord(input),
                                             aliasName.c_str());
            } else {
                // An absent device alias is removed only if every other alias aimed at its target
                // is idle; those are gathered to lose their target, and one busy alias refuses the
                // whole removal.
                MIDIAliasList assigned;
                aliases->collectAliases(alias->getTarget(), direction, assigned);
                for (MIDIAlias* other : assigned) {
                    if (other == alias)
                        continue;
                    if (other->hasRequestersOrWatchers()) {
                        refusal = KString::formatted("Cannot remove device with assigned aliases: %s '%s'",
                                                     directionWord(input), aliasName.c_str());
                        break;
                    }
                    unassign.add(other);
                }
            }
        } else if (alias->hasFlag(MIDIAlias::Temporary | MIDIAlias::AutoBound) && alias->hasTarget()) {
            // Temporary or auto-bound aliases are refused only while they still have a target;
            // untargeted ones fall through and are removed.
            refusal = KString::formatted("Cannot remove auto-alias: %s '%s'", directionWord(input), aliasName.c_str());
        }
    }
    if (refusal.isNotEmpty()) {
        logLine(refusal, LogError);
        return false;
    }
    // Unassignments and the removal share one update, so listeners get one batch.
    aliases->beginUpdate();
    for (MIDIAlias* other : unassign) {
        logLine(KString::formatted("Assigning to (none): %s", MIDIAliasManager::describe(other).c_str()), LogInfo);
        aliases->retarget(other->getName(), direction, KString(), KString(), false);
    }
    logLine(KString("Removing ") + MIDIAliasManager::describe(alias), LogInfo);
    aliases->remove(alias);
    aliases->endUpdate();
    return true;
}

// ---------------------------------------------------------------- settings

void MidiMasterCommands::saveSections(Kelo::KIniFile& iniFile)
{
    MidiMasterLink::saveMidiSettings(iniFile);
}

void MidiMasterCommands::resolveAliases(bool collectUnresolved, Kelo::KStringList& unresolved)
{
    // Returns at once when either manager is missing, leaving unresolved as it was.
    if (!MidiManager::exists() || !MIDIAliasManager::exists())
        return;
    MidiManager* manager = MidiManager::getInstance();
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    // Matches are kept as name, direction and port name, and retarget looks each one up again by
    // name after the lock is let go.
    struct Found {
        KString name;
        int direction;
        KString port;
    };
    std::vector<Found> found;
    {
        Kelo::KMutexLock lock(midiLayerMutex());
        for (int i = 0; i < aliases->getCount(); ++i) {
            MIDIAlias* alias = aliases->getAlias(i);
            // Only aliases with a direction, with requesters or watchers, and with no target yet
            // are considered.
            if (!alias || alias->getDirection() == MIDIAlias::None || !alias->hasRequestersOrWatchers() ||
                alias->hasTarget())
                continue;
            const int isInput = alias->isInput() ? 1 : 0;
            // The port is looked up by the alias's name on the alias's side, and that port's entry
            // name becomes the new target.
            const int index = manager->findPort(alias->getName(), isInput, 0);
            // Aliases without a port are reported only when asked, and never those explicitly set
            // to none.
            if (index >= 0)
                found.push_back({alias->getName(), alias->getDirection(), manager->getEntryName(index, isInput)});
            else if (collectUnresolved && !alias->hasFlag(MIDIAlias::NonePersistent))
                unresolved.add(alias->getName());
        }
    }
    aliases->beginUpdate();
    for (const Found& f : found)
        aliases->retarget(f.name, f.direction, KString(), f.port, false);
    aliases->endUpdate();
}

// ---------------------------------------------------------------- watching the aliases

void MidiMasterCommands::masterInitialised()
{
    // Each master watches the alias manager of its time (adding twice does nothing).
    watching = true;
    // The filter is set first, the stored text next and the listener last, so no notice can
    // compare against a text that was never stored.
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    aliases->setNameFilter(this);
    // Worked out before the leaf lock is taken: it takes the layer's lock.
    const KString now = savedAliasesText();
    {
        std::lock_guard<std::mutex> lock(savedMutex);
        savedText = now;
    }
    aliases->addListener(this);
}

void MidiMasterCommands::shutDown()
{
    // A second call, or one without masterInitialised, returns at once because watching is false.
    if (!watching)
        return;
    watching = false;
    if (MIDIAliasManager::exists()) {
        MIDIAliasManager::getInstance()->removeListener(this);
        MIDIAliasManager::getInstance()->setNameFilter(nullptr);
    }
}

KString MidiMasterCommands::savedAliasesText()
{
    // Empty when no alias manager exists, and the router's text is then left out too.
    if (!MIDIAliasManager::exists())
        return KString();
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    KString text;
    // The lock is held until return, so it also covers the routesText call.
    Kelo::KMutexLock lock(midiLayerMutex());
    for (int i = 0; i < aliases->getCount(); ++i) {
        const MIDIAlias* alias = aliases->getAlias(i);
        // Temporary aliases, device aliases and aliases with no direction never reach the settings
        // text.
        if (!alias || alias->getDirection() == MIDIAlias::None ||
            alias->hasFlag(MIDIAlias::Temporary | MIDIAlias::DeviceAlias))
            continue;
        const bool none = alias->hasFlag(MIDIAlias::NonePersistent);
        // An untargeted alias is kept only when it is marked none.
        if (!alias->hasTarget() && !none)
            continue;
        // Each line holds the direction number, a colon, the name, a tab and the target; e.g.
        // alias Keys with direction value 1 aimed at port P gives "1:Keys\tP".
        text += KString::fromInt(alias->getDirection()) + ":" + alias->getName() + "\t" +
                (none ? KString(MIDIAlias::nonePersistentText) : alias->getTarget()) + "\n";
    }
    return text + routesText();
}

void MidiMasterCommands::checkSavedAliases()
{
    // Only a change of what the settings keep is worth a save: ports coming and
    // going change device aliases and bindings all the time.
    const KString now = savedAliasesText();
    {
        // Compare and store are one step under savedMutex, so when several notices carry the same
        // new text, only the first schedules a save.
        std::lock_guard<std::mutex> lock(savedMutex);
        if (now == savedText)
            return;
        savedText = now;
    }
    // A save is scheduled only while a master is alive.
    if (isMasterAlive())
        getMaster()->scheduleSaveSoon();
}

}  // namespace Pk
