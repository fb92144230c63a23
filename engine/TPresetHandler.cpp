/*
 * Runtime model of a loaded project. TPresetHandler keeps the ordered presets, each TTransList
 * keeps its translators, and each TTransMsg owns one incoming and one outgoing action. Changes
 * flow upward: swapping an action adjusts its preset's per-type action counts, and a count that
 * starts or stops being zero raises the handler's typesChanged flag. Handler methods pass
 * notifications to the listeners unless an update opened by beginUpdate is still running.
 * Switching a preset's activity moves it between the MIDI requester and watcher roles. clear()
 * runs in a fixed order: announce the change, take the presets out under listMutex, deactivate and
 * delete them, reset properties and ports, then report the close.
 */
#include "engine/TPresetHandler.h"

#include <algorithm>

#include "app/TPKMaster.h"
#include "engine/EngineContext.h"
#include "engine/TTransAction.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"

namespace Pk {

using Kelo::KMutexLock;
using Kelo::KString;

namespace {
// Shared counter for TTransMsg ids; the pre-increment makes the first translator's id 1.
std::atomic<int> translatorIds{0};
}

// ---------------------------------------------------------------- load params

KString TranslatorLoadParams::prefix() const
{
    // Picks the most specific form the set indices allow. For example preset 2, translator 0,
    // action 1, incoming gives "IN 2.0.1", and action 0 gives "IN 2.0".
    if (presetIndex < 0)
        return KString();
    if (translatorIndex < 0)
        return KString::formatted("PRESET %d", presetIndex);
    if (actionIndex < 0)
        return KString::formatted("TRANSLATOR %d.%d", presetIndex, translatorIndex);
    const char* side = incoming ? "IN" : "OUT";
    if (actionIndex > 0)
        return KString::formatted("%s %d.%d.%d", side, presetIndex, translatorIndex, actionIndex);
    return KString::formatted("%s %d.%d", side, presetIndex, translatorIndex);
}

void TranslatorLoadParams::errorMessage(int kind, const KString& text)
{
    if (!target)
        return;
    const KString p = prefix();
    // With no preset index the prefix is empty and the text is passed on unchanged.
    target->errorMessage(kind, p.isEmpty() ? text : p + " " + text);
}

// ---------------------------------------------------------------- translator

TTransMsg::TTransMsg() : id(++translatorIds) {}

TTransMsg::~TTransMsg()
{
    // Each slot is nulled before detached runs, so during that callback getIncoming or getOutgoing
    // no longer return the action being removed.
    for (TTransAction** slot : {&incoming, &outgoing}) {
        if (TTransAction* action = *slot) {
            *slot = nullptr;
            action->detached(this);
            action->setTranslator(nullptr);
            delete action;
        }
    }
}

void TTransMsg::replace(TTransAction*& slot, TTransAction* action, bool isIncoming, bool keepDelay, bool notify)
{
    // Setting the action a slot already holds does nothing; it is neither deleted nor counted
    // again.
    if (slot == action)
        return;
    TTransAction* old = slot;
    if (old) {
        // keepDelay carries the old action's delay unit, kind and value over only when the new
        // action has no delay of its own.
        if (keepDelay && action && action->delayUnit == DelayNone) {
            action->delayUnit = old->delayUnit;
            action->delayKind = old->delayKind;
            action->delayValue = old->delayValue;
        }
        // The old action is uncounted before the new one is counted, so a swap between two actions
        // of the same type leaves that type's count unchanged.
        if (preset)
            preset->countAction(old, isIncoming, -1);
        slot = nullptr;
        old->detached(this);
        old->setTranslator(nullptr);
        delete old;
    }
    slot = action;
    if (action) {
        action->setTranslator(this);
        action->attached(this);
        if (preset)
            preset->countAction(action, isIncoming, 1);
    }
    // No report is sent while an update is open, and none is sent for a translator that is not in
    // a preset.
    if (notify && preset && preset->handler && !preset->handler->isUpdating())
        preset->handler->sendTranslatorChanged(preset, this);
}

void TTransMsg::setIncoming(TTransAction* action, bool keepDelay, bool notify)
{
    replace(incoming, action, true, keepDelay, notify);
    // The type is cached so that matchesIncoming can reject events of other types without calling
    // the action; it is -1 when there is no incoming action.
    incomingType = incoming ? incoming->typeId() : -1;
}

void TTransMsg::setOutgoing(TTransAction* action, bool keepDelay, bool notify)
{
    replace(outgoing, action, false, keepDelay, notify);
}

void TTransMsg::addReference()
{
    std::lock_guard<std::mutex> lock(refMutex);
    ++references;
}

void TTransMsg::release()
{
    // A new translator starts at zero, which stands for its single holder. Each addReference adds
    // a holder, and a release that finds zero deletes the translator. So after one addReference,
    // two releases are needed to delete it.
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(refMutex);
        if (references == 0)
            last = true;
        else
            --references;
    }
    // The delete runs after the lock is released, so refMutex is never destroyed while it is held.
    if (last)
        delete this;
}

int64_t TTransMsg::referenceCount() const
{
    std::lock_guard<std::mutex> lock(refMutex);
    return references;
}

bool TTransMsg::matchesIncoming(TRuntimeEvent& event)
{
    if (!active || event.type != incomingType || !incoming)
        return false;
    return incoming->matchIncoming(event);
}

void TTransMsg::executeOutgoing(TRuntimeEvent& event, uint32_t& flags)
{
    if (!active || !outgoing)
        return;
    if (outgoing->executeOutgoing(event))
        flags |= activityBit(outgoing->typeId(), true);
}

int TTransMsg::outgoingDelayMs(const TRuntimeEvent& event) const
{
    if (!outgoing || outgoing->delayUnit == DelayNone)
        return 0;
    // delayKind 1 means delayValue names a variable, read through the event's context (0 without
    // one); otherwise delayValue is the delay itself.
    int64_t value = outgoing->delayKind == 1
                        ? (event.context ? event.context->getVariable(outgoing->delayValue, &event) : 0)
                        : outgoing->delayValue;
    // For example, 90000 seconds becomes 90,000,000 ms, which is clamped to 86,400,000; -5 becomes
    // 0.
    if (outgoing->delayUnit == DelaySeconds)
        value *= 1000;
    // A day at most; a negative delay runs at once.
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(value, 86400000)));
}

// ---------------------------------------------------------------- preset

TTransList::TTransList(TPresetHandler* owner) : handler(owner), engine(owner ? owner->engine : nullptr) {}

TTransList::~TTransList()
{
    // Every translator loses its preset pointer so it no longer counts actions into this list or
    // notifies through it. It is released only when the list owns it.
    for (TTransMsg* t : translators) {
        t->preset = nullptr;
        if (ownsTranslators)
            t->release();
    }
    translators.clear();
    if (MIDIAliasManager::exists())
        MIDIAliasManager::getInstance()->removeWatcherEverywhere(this);
    if (MidiManager::exists())
        MidiManager::getInstance()->removeRequesterEverywhere(this);
}

void TTransList::countAction(const TTransAction* action, bool isIncoming, int delta)
{
    if (!action)
        return;
    const int type = action->typeId();
    if (type < 0 || type >= actionTypeCount)
        return;
    // Example: the first action of a type moves its count from 0 to 1 and sets typesChanged; a
    // second one (1 to 2) does not. Counts never drop below zero, so extra decrements do no harm.
    int& count = isIncoming ? incomingTypeCounts[type] : outgoingTypeCounts[type];
    const int before = count;
    count = std::max(0, count + delta);
    if ((before == 0) != (count == 0) && handler)
        handler->typesChanged.store(1);
}

void TTransList::addTranslator(TTransMsg* translator)
{
    translator->preset = this;
    translators.add(translator);
    countAction(translator->getIncoming(), true, 1);
    countAction(translator->getOutgoing(), false, 1);
}

void TTransList::clearTranslators()
{
    bool anything;
    {
        // The lock is taken only when there is a handler to supply listMutex.
        std::unique_ptr<KMutexLock> lock(handler ? new KMutexLock(handler->listMutex) : nullptr);
        // Whether anything was there is decided before clearing, so a preset that was already
        // empty sends no presetCleared.
        anything = !translators.isEmpty() || comments.isNotEmpty() || !defaultInPorts.isEmpty() ||
                   !defaultOutPorts.isEmpty();
        for (TTransMsg* t : translators) {
            t->preset = nullptr;
            if (ownsTranslators)
                t->release();
        }
        translators.clear();
        comments.clear();
        defaultInPorts.clear();
        defaultOutPorts.clear();
        for (int i = 0; i < actionTypeCount; ++i)
            incomingTypeCounts[i] = outgoingTypeCounts[i] = 0;
        if (handler)
            handler->typesChanged.store(1);
    }
    // Port declaration and the notification run after the lock is released.
    declarePorts();
    if (anything && handler)
        handler->sendPresetCleared(this);
}

void TTransList::declarePorts()
{
    // Each branch drops the opposite registration: an active preset requests its default ports,
    // and an inactive one only watches them.
    if (isActive()) {
        if (MidiManager::exists())
            MidiManager::getInstance()->setRequesterAliases(this, &defaultInPorts, &defaultOutPorts);
        if (MIDIAliasManager::exists())
            MIDIAliasManager::getInstance()->removeWatcherEverywhere(this);
    } else {
        if (MIDIAliasManager::exists())
            MIDIAliasManager::getInstance()->setWatcherAliases(this, &defaultInPorts, &defaultOutPorts);
        if (MidiManager::exists())
            MidiManager::getInstance()->removeRequesterEverywhere(this);
    }
}

void TTransList::setActive(bool on)
{
    const int value = on ? 1 : 0;
    // exchange returns the previous state, so setting the state the preset already has reports,
    // logs and re-declares nothing.
    if (active.exchange(value) == value)
        return;
    if (handler)
        handler->sendActivePresetsChanged(this);
    if (engine && engine->logPresets.load() && handler) {
        const int n = handler->indexOfPreset(this);
        if (n >= 0)
            engine->logLine(KString::formatted(on ? "Activated preset %d: %s" : "Deactivated preset %d: %s", n,
                                               name.c_str()));
    }
    declarePorts();
    // During activateProject (busy) and during an open update, the per-preset change report is
    // left to the caller.
    if (handler && !handler->isBusy() && !handler->isUpdating())
        handler->sendPresetChanged(this, -1);
}

// ---------------------------------------------------------------- handler

TPresetHandler::TPresetHandler(EngineContext* context, TProjectRawListener* firstListener) : engine(context)
{
    if (firstListener)
        listeners.push_back(firstListener);
    // The handler registers with the router so that route changes reach routesChanged.
    MIDIRouter::getInstance()->addListener(this);
}

void TPresetHandler::routesChanged()
{
    sendProjectChanged();
}

TPresetHandler::~TPresetHandler()
{
    // Listeners hear of the destruction first. They are then dropped, so the notifications sent by
    // the final clear() reach nobody.
    notify([this](TProjectRawListener* l) { l->presetHandlerDestroyed(this); });
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        listeners.clear();
    }
    if (MIDIRouter::exists())
        MIDIRouter::getInstance()->removeListener(this);
    clear();
}

void TPresetHandler::addListener(TProjectRawListener* listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    // Null pointers and listeners already in the list are ignored, so each listener is called at
    // most once per notification.
    if (listener && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void TPresetHandler::removeListener(TProjectRawListener* listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    // Removes every entry equal to listener; removing an unknown listener does nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

std::vector<TProjectRawListener*> TPresetHandler::listenerCopy() const
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    return listeners;
}

template <typename Fn>
void TPresetHandler::notify(Fn fn)
{
    // The loop runs over a copy, so a listener may add or remove listeners during its callback,
    // and listenerMutex is not held while listeners are called.
    for (TProjectRawListener* l : listenerCopy())
        fn(l);
}

void TPresetHandler::sendProjectChanged()
{
    // Every send* method below stays silent while an update is open; endUpdate sends one
    // projectChanged when the outermost update closes.
    if (!isUpdating())
        notify([this](TProjectRawListener* l) { l->projectChanged(this); });
}

void TPresetHandler::sendPresetChanged(TTransList* preset, int index)
{
    if (!isUpdating())
        notify([&](TProjectRawListener* l) { l->presetChanged(this, preset, index); });
}

void TPresetHandler::sendActivePresetsChanged(TTransList* preset)
{
    if (!isUpdating())
        notify([&](TProjectRawListener* l) { l->activePresetsChanged(this, preset); });
}

void TPresetHandler::sendPresetCleared(TTransList* preset)
{
    if (!isUpdating())
        notify([&](TProjectRawListener* l) { l->presetCleared(this, preset); });
}

void TPresetHandler::sendTranslatorChanged(TTransList* preset, TTransMsg* translator)
{
    if (!isUpdating())
        notify([&](TProjectRawListener* l) { l->translatorChanged(this, preset, translator); });
}

int TPresetHandler::getPresetCount() const
{
    KMutexLock lock(listMutex);
    return presets.size();
}

bool TPresetHandler::isValidPreset(int index) const
{
    KMutexLock lock(listMutex);
    return index >= 0 && index < presets.size();
}

TTransList* TPresetHandler::getPreset(int index) const
{
    KMutexLock lock(listMutex);
    return presets.get(index);
}

int TPresetHandler::indexOfPreset(const TTransList* preset) const
{
    KMutexLock lock(listMutex);
    for (int i = 0; i < presets.size(); ++i)
        if (presets[i] == preset)
            return i;
    return -1;
}

int TPresetHandler::findPreset(const KString& name, const TTransList* except) const
{
    KMutexLock lock(listMutex);
    // except is skipped, so a preset compared against the list never finds itself.
    for (int i = 0; i < presets.size(); ++i)
        if (presets[i] != except && presets[i]->name.equals(name))
            return i;
    return -1;
}

KString TPresetHandler::getProjectPath() const
{
    KMutexLock lock(listMutex);
    return projectPath;
}

KString TPresetHandler::getProperty(const KString& key) const
{
    KMutexLock lock(listMutex);
    return properties.get(key);
}

bool TPresetHandler::hasContent() const
{
    KMutexLock lock(listMutex);
    if (!presets.isEmpty() || !projectInPorts.isEmpty() || !projectOutPorts.isEmpty() || !properties.isEmpty())
        return true;
    // Router routes count as content only when this project brought them.
    return projectRoutes.load() && MIDIRouter::exists() && MIDIRouter::getInstance()->hasUserRoutes();
}

void TPresetHandler::beginUpdate()
{
    ++updateDepth;
}

void TPresetHandler::endUpdate()
{
    // Updates nest: begin, begin, end leaves depth 1 and returns; the next end reaches 0 and
    // notifies. The store resets the depth to zero if ends outnumber begins.
    if (--updateDepth > 0)
        return;
    updateDepth.store(0);
    sendProjectChanged();
    // Checked again because a projectChanged listener may have opened a new update.
    if (!isUpdating())
        notify([this](TProjectRawListener* l) { l->projectChangeDone(this); });
}

bool TPresetHandler::activateOnly(int index, Kelo::ErrorMessageCallback* errors)
{
    KMutexLock lock(listMutex);
    bool found = false;
    // Presets with ignoresSwitch are left alone unless they are the target. Example: with A, B
    // (ignoresSwitch) and C, activateOnly(2) turns A off, leaves B as it is and turns C on.
    for (int i = 0; i < presets.size(); ++i) {
        TTransList* p = presets[i];
        if (i == index) {
            found = true;
            lastActivatedIgnoresSwitch.store(p->ignoresSwitch);
            p->setActive(true);
            // setActive reports only a real change, so an ignoresSwitch target that was already
            // active is still reported here.
            if (p->ignoresSwitch)
                sendActivePresetsChanged(p);
        } else if (!p->ignoresSwitch) {
            p->setActive(false);
        }
    }
    // Index -1 only switches off the switchable presets; a report with no preset is sent if the
    // last target ignored switching.
    if (index == -1) {
        if (lastActivatedIgnoresSwitch.exchange(0))
            sendActivePresetsChanged(nullptr);
        return true;
    }
    // An index outside the list has still switched off every switchable preset before the error is
    // reported.
    if (!found) {
        if (errors)
            errors->errorMessage(Kelo::KindError, KString::formatted("Preset index %d out of bounds.", index));
        return false;
    }
    return true;
}

void TPresetHandler::activateNext()
{
    KMutexLock lock(listMutex);
    const int n = presets.size();
    bool passed = false;
    // Two passes over the presets find the first active switchable preset and activate the next
    // switchable one after it, wrapping around. Example with three switchable presets: if 1 is
    // active, 2 is activated; if 2 is active, 0 is. With no presets the loops do not run.
    for (int k = 0; k < 2 * n; ++k) {
        const int i = k % n;
        if (presets[i]->ignoresSwitch)
            continue;
        if (passed) {
            activateOnly(i, nullptr);
            return;
        }
        if (presets[i]->isActive())
            passed = true;
    }
    // No switchable preset was active: the first switchable one is activated.
    for (int i = 0; i < n; ++i)
        if (!presets[i]->ignoresSwitch) {
            activateOnly(i, nullptr);
            return;
        }
}

void TPresetHandler::activatePrevious()
{
    KMutexLock lock(listMutex);
    const int n = presets.size();
    bool passed = false;
    for (int k = 0; k < 2 * n; ++k) {
        // Walks the indices from the end (n-1, n-2, ...), so the preset before the active one is
        // chosen, wrapping from 0 to n-1.
        const int i = n - 1 - (k % n);
        if (presets[i]->ignoresSwitch)
            continue;
        if (passed) {
            activateOnly(i, nullptr);
            return;
        }
        if (presets[i]->isActive())
            passed = true;
    }
    // No switchable preset was active: the last switchable one is activated.
    for (int i = n - 1; i >= 0; --i)
        if (!presets[i]->ignoresSwitch) {
            activateOnly(i, nullptr);
            return;
        }
}

void TPresetHandler::activateProject()
{
    {
        KMutexLock lock(listMutex);
        if (engine)
            engine->resetGlobals();
        // busy keeps setActive from sending a presetChanged per preset; the reports follow below,
        // after projectStarted.
        busy.store(1);
        for (TTransList* p : presets)
            p->setActive(p->initialActive != 0);
        busy.store(0);
    }
    if (engine)
        engine->setEnabled(true);
    // The master's MIDI manager resumes with the project (in the program it runs already).
    if (MidiManager::exists() && isMasterAlive())
        MidiManager::getInstance()->setStopped(false, true);
    notify([this](TProjectRawListener* l) { l->projectStarted(this); });
    {
        KMutexLock lock(listMutex);
        // Each active preset is reported with its index once listeners know the project has
        // started.
        for (int i = 0; i < presets.size(); ++i)
            if (presets[i]->isActive() && !isUpdating())
                sendPresetChanged(presets[i], i);
    }
    // started is set only after every start notification has gone out.
    started.store(1);
}

void TPresetHandler::declareProjectPorts()
{
    // The handler itself is the requester of the project-wide ports.
    if (MidiManager::exists())
        MidiManager::getInstance()->setRequesterAliases(this, &projectInPorts, &projectOutPorts);
}

void TPresetHandler::clear()
{
    // Measured before anything is removed, so the about-to-change, done and closed notifications
    // come only for a project that had content.
    const bool hadContent = hasContent();
    if (hadContent)
        notify([this](TProjectRawListener* l) { l->projectAboutToChange(this); });
    started.store(0);
    Kelo::KList<TTransList*> removed;
    {
        KMutexLock lock(listMutex);
        // The presets are taken out of the list under the lock, so lookups see an empty project
        // while they are being deactivated and deleted.
        removed = presets;
        presets.clear();
        if (!removed.isEmpty()) {
            // The path is reset only when there were presets.
            projectPath = KString();
            sendProjectChanged();
        }
    }
    for (TTransList* p : removed) {
        // Deactivation runs outside the lock because it declares ports and notifies listeners.
        p->setActive(false);
        {
            // The engine may be inside a pass over this preset's translators.
            KMutexLock lock(listMutex);
            p->handler = nullptr;
            delete p;
        }
    }
    {
        KMutexLock lock(listMutex);
        properties.clear();
        projectInPorts.clear();
        projectOutPorts.clear();
        // The version goes back to 2, its default value.
        version = 2;
        typesChanged.store(1);
    }
    // exchange resets the flag, so the router is cleared at most once per loaded set of routes,
    // and user routes are left alone when the project brought none.
    if (projectRoutes.exchange(0) && MIDIRouter::exists())
        MIDIRouter::getInstance()->clear();
    declareProjectPorts();
    if (hadContent) {
        if (!isUpdating()) {
            sendProjectChanged();
            if (!isUpdating())
                notify([this](TProjectRawListener* l) { l->projectChangeDone(this); });
        }
        notify([this](TProjectRawListener* l) { l->projectClosed(this); });
    }
}

}  // namespace Pk
