/*
 * Implements the MIDI port action. Its incoming side matches port events (plugged in, unplugged,
 * opened, closed, open error) for its alias; its outgoing side assigns, unassigns or restarts an
 * alias. Incoming instances register with a process-wide tracker, which subscribes to the MIDI
 * manager and to master notifications only while something is tracked. The tracker turns those
 * callbacks into level-1 EventMidiPort events for the current engine, with the direction in the
 * upper 16 bits of the code and the operation in the lower.
 */
#include "engine/actions/PKA_MIDIPort.h"

#include <algorithm>

#include "engine/EngineContext.h"
#include "engine/TTransEngine.h"
#include "midi/MIDIAlias.h"
#include "midi/MIDIAliasManager.h"

namespace Pk {

using Kelo::KString;

namespace {

const char* directionText(const MIDIAlias* alias)
{
    if (!alias)
        return "port";
    return alias->isInput() ? "INPUT" : "OUTPUT";
}

KString orNone(const KString& text)
{
    return text.isEmpty() ? KString("(none)") : text;
}

}  // namespace

PKA_MIDIPort::PKA_MIDIPort(bool incoming) : TTransAction(incoming)
{
    // Only incoming actions are tracked; the destructor checks the same condition.
    if (incoming)
        PKA_MIDIPortTracker::instance().add(this);
}

PKA_MIDIPort::~PKA_MIDIPort()
{
    if (isIncoming())
        PKA_MIDIPortTracker::instance().remove(this);
}

KString PKA_MIDIPort::describe() const
{
    const KString name = orNone(alias ? alias->getName() : KString());
    if (isIncoming()) {
        static const char* const formats[] = {"Plugged in MIDI %s \"%s\"", "Unplugged MIDI %s \"%s\"",
                                              "Opened MIDI %s \"%s\"", "Closed MIDI %s \"%s\"",
                                              "Open Error: MIDI %s \"%s\""};
        // Out-of-range operations fall back to the first format.
        const int op = operation >= 0 && operation <= 4 ? operation : 0;
        return KString::formatted(formats[op], directionText(alias), name.c_str());
    }
    switch (operation) {
    case Unassign: return KString::formatted("Unassign MIDI %s alias \"%s\"", directionText(alias), name.c_str());
    case Restart: return KString::formatted("Restart MIDI %s \"%s\"", directionText(alias), name.c_str());
    default:
        return KString::formatted("Assign MIDI %s alias \"%s\" to \"%s\"", directionText(alias), name.c_str(),
                                  orNone(target).c_str());
    }
}

// Text form is "MIPo", two hex digits for the operation, 'o' or 'i', the counted name and, for an
// outgoing Assign, the counted target. Incoming operation 3 on input "Keys" gives
// "MIPo03i0004Keys".
KString PKA_MIDIPort::toText() const
{
    KString text = KString("MIPo") + actiontext::hex2(operation);
    text += (alias && alias->isOutput()) ? "o" : "i";
    text += actiontext::counted(alias ? alias->getName() : KString());
    if (!isIncoming() && operation == Assign)
        text += actiontext::counted(target);
    return text;
}

// Parsing starts after the seven fixed characters. Incoming operations must be below 5 and
// outgoing ones at most 2. On failure an error is reported, 0 is returned and the fields stay
// unchanged. On success pos, the number of characters consumed, is returned. An empty trimmed name
// leaves the alias null, which is rejected for Assign.
int PKA_MIDIPort::load(const KString& text, Kelo::ErrorMessageCallback* errors)
{
    int op = 0;
    int pos = 7;
    KString name, newTarget;
    bool ok = text.length() > 8 && text.startsWith("MIPo") && actiontext::readHex2(text, 4, op) &&
              (isIncoming() ? op < 5 : op <= 2) && (text[6] == 'i' || text[6] == 'o') &&
              actiontext::readCounted(text, pos, name);
    const bool assign = !isIncoming() && op == Assign;
    if (ok && assign)
        ok = actiontext::readCounted(text, pos, newTarget);
    if (!ok) {
        if (errors)
            errors->errorMessage(Kelo::KindError, "corrupt MIDI port action");
        return 0;
    }
    name = name.trimmed();
    if (assign && name.isEmpty()) {
        if (errors)
            errors->errorMessage(Kelo::KindError, "port to be assigned is empty");
        return 0;
    }
    operation = op;
    target = newTarget.trimmed();
    alias = name.isEmpty() ? nullptr
                           : MIDIAliasManager::getInstance()->find(name, text[6] == 'i' ? MIDIAlias::Input
                                                                                         : MIDIAlias::Output,
                                                                   true);
    return pos;
}

// Rebuilds the code the way postPortEvent packs it and also requires the alias's bound index. An
// input opened at index 3 matches only an input alias bound to 3 with the same operation.
bool PKA_MIDIPort::matchIncoming(TRuntimeEvent& event)
{
    if (event.type != EventMidiPort || !alias)
        return false;
    const int code = (alias->getDirection() << 16) | operation;
    if (event.code != code || event.index != alias->getBoundIndex())
        return false;
    logMatched(event);
    return true;
}

// Restart always reports success. Unassign retargets the alias to an empty target. Assign refuses
// an empty target, or a device alias pointed anywhere but its current target. Both return true
// only when retarget reports a change.
bool PKA_MIDIPort::executeOutgoing(TRuntimeEvent& event)
{
    if (!alias) {
        logAlways(event, "ERROR: no MIDI port set.");
        return false;
    }
    const KString name = alias->getName();
    const char* dir = alias->isInput() ? "INPUT" : "OUTPUT";
    switch (operation) {
    case Restart:
        MidiManager::getInstance()->restartPort(alias);
        logDone(event);
        return true;
    case Unassign: {
        const bool changed =
            MIDIAliasManager::getInstance()->retarget(name, alias->getDirection(), name, KString(), false) != 0;
        if (changed)
            logDone(event);
        return changed;
    }
    default: {
        if (target.isEmpty()) {
            logAlways(event, KString::formatted("ERROR: cannot assign MIDI %s '%s', no target port specified.", dir,
                                                name.c_str()));
            return false;
        }
        if (alias->isDeviceAlias() && !alias->getTarget().equals(target)) {
            logAlways(event, KString::formatted("ERROR: cannot override MIDI %s '%s' because it is a MIDI device.",
                                                dir, name.c_str()));
            return false;
        }
        const bool changed =
            MIDIAliasManager::getInstance()->retarget(name, alias->getDirection(), name, target, false) != 0;
        if (changed)
            logDone(event);
        return changed;
    }
    }
}

// ---------------------------------------------------------------- trackers

void PKActionTracker::add(TTransAction* action)
{
    {
        // Duplicate adds are ignored.
        std::lock_guard<std::mutex> lock(trackedMutex);
        if (std::find(tracked.begin(), tracked.end(), action) != tracked.end())
            return;
        tracked.push_back(action);
    }
    // Called after trackedMutex is released, because update calls trackedCount, which locks the
    // same non-recursive mutex.
    actionAdded(action);
    update();
}

void PKActionTracker::remove(TTransAction* action)
{
    {
        // Removing an untracked action does nothing.
        std::lock_guard<std::mutex> lock(trackedMutex);
        auto it = std::find(tracked.begin(), tracked.end(), action);
        if (it == tracked.end())
            return;
        tracked.erase(it);
    }
    actionRemoved(action);
    update();
}

int PKActionTracker::trackedCount() const
{
    std::lock_guard<std::mutex> lock(trackedMutex);
    return static_cast<int>(tracked.size());
}

PKA_MIDIPortTracker& PKA_MIDIPortTracker::instance()
{
    // Lives to the end of the process: the MIDI manager and the master may still
    // hold it as listener while static objects are destroyed.
    static PKA_MIDIPortTracker* tracker = new PKA_MIDIPortTracker;
    return *tracker;
}

// The count is read under subscribeMutex, so concurrent updates cannot interleave their subscribe
// and unsubscribe steps. Subscriptions exist exactly while at least one action is tracked.
void PKA_MIDIPortTracker::update()
{
    std::lock_guard<std::mutex> lock(subscribeMutex);
    const bool want = trackedCount() > 0;
    if (want && !subscribedToManager) {
        MidiManager* midi = MidiManager::getInstance();
        midi->addControlListener(this);
        midi->addDiscoveryListener(this);
        subscribedToManager = true;
    } else if (!want && subscribedToManager) {
        if (MidiManager::exists()) {
            MidiManager* midi = MidiManager::getInstance();
            midi->removeControlListener(this);
            midi->removeDiscoveryListener(this);
        }
        subscribedToManager = false;
    }
    if (want && !subscribedToMaster) {
        PKMasterListener::addMasterListener(this);
        subscribedToMaster = true;
    } else if (!want && subscribedToMaster) {
        PKMasterListener::removeMasterListener(this);
        subscribedToMaster = false;
    }
}

bool PKA_MIDIPortTracker::isSubscribed() const
{
    // const_cast is needed because subscribeMutex is not mutable.
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(subscribeMutex));
    return subscribedToManager;
}

// Events are posted with level 1 and no delay; with no current engine they are dropped.
void PKA_MIDIPortTracker::postPortEvent(int index, int isInput, int operation)
{
    TRuntimeEvent event;
    event.type = EventMidiPort;
    event.level = 1;
    event.index = index;
    event.code = ((isInput ? MIDIAlias::Input : MIDIAlias::Output) << 16) | operation;
    TTransEngine::postToCurrent(event, 0);
}

void PKA_MIDIPortTracker::portOpened(int index, int isInput)
{
    postPortEvent(index, isInput, PKA_MIDIPort::Opened);
}

void PKA_MIDIPortTracker::portClosed(int index, int isInput)
{
    postPortEvent(index, isInput, PKA_MIDIPort::Closed);
}

// Posts OpenError only for an index in range whose port is present, pending and not open.
void PKA_MIDIPortTracker::portStateChanged(int index, int isInput)
{
    if (!MidiManager::exists())
        return;
    MidiManager* midi = MidiManager::getInstance();
    if (index >= 0 && index < midi->getEntryCount(isInput) && midi->isPresent(index, isInput) &&
        midi->isPending(index, isInput) && !midi->isOpen(index, isInput))
        postPortEvent(index, isInput, PKA_MIDIPort::OpenError);
}

void PKA_MIDIPortTracker::portAppeared(MidiManager*, int index, int isInput)
{
    postPortEvent(index, isInput, PKA_MIDIPort::PluggedIn);
}

void PKA_MIDIPortTracker::portVanished(MidiManager*, int index, int isInput)
{
    postPortEvent(index, isInput, PKA_MIDIPort::Unplugged);
}

// Announces every present port as plugged in, inputs before outputs, so the incoming actions of
// the activated project also see ports that were already connected.
void PKA_MIDIPortTracker::projectActivated(const KString&)
{
    if (!MidiManager::exists())
        return;
    MidiManager* midi = MidiManager::getInstance();
    for (int isInput : {1, 0})
        for (int i = 0; i < midi->getEntryCount(isInput); ++i)
            if (midi->isPresent(i, isInput))
                postPortEvent(i, isInput, PKA_MIDIPort::PluggedIn);
}

}  // namespace Pk
