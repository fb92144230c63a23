/*
 * Turns MIDI packets, project and preset notifications into runtime events and offers each one to
 * the translators of the active presets, all under the preset handler's list mutex. process walks
 * presets and translators in order; when a translator's incoming side matches, fire either runs
 * its outgoing action at once or hands it to the dispatcher together with the action's serial.
 * runQueued later re-checks that serial under the same mutex before executing. The activity bits
 * gathered in a pass go to the context's activity listener once the pass ends. The stats counters
 * are relaxed atomics.
 */
#include "engine/TTransEngine.h"

#include <cstdio>
#include <sys/utsname.h>

#include "app/PkException.h"
#include "engine/TTTManager.h"
#include "engine/TTransAction.h"
#include "foundation/log/KLog.h"
#include "midi/MidiManager.h"

namespace Pk {

using Kelo::KMutexLock;
using Kelo::KString;

namespace {
// The engine that exists, for posters that do not own it; the mutex keeps it
// alive while they post.
std::mutex currentMutex;
// Set only when no engine is current, so the first engine constructed wins; the destructor clears
// it only if it still points at that engine.
TTransEngine* currentEngine = nullptr;
}  // namespace

// currentMutex stays held through the whole post, so a destructor waiting on the same mutex cannot
// clear the pointer while a post is running; with no current engine the event is dropped and false
// returned.
bool TTransEngine::postToCurrent(const TRuntimeEvent& event, int delayMs)
{
    std::lock_guard<std::mutex> lock(currentMutex);
    return currentEngine ? currentEngine->post(event, delayMs) : false;
}

// Handler and dispatcher are built, and context wired to them, before the engine registers with
// the MIDI manager, because process dereferences the handler as soon as a packet arrives.
TTransEngine::TTransEngine()
{
    context.engine = this;
    handler.reset(new TPresetHandler(&context, this));
    context.handler = handler.get();
    dispatcher.reset(new TRuntimeDispatcherImpl(&context, this));
    context.addEnabledListener(this);
    TTTManager::getInstance()->setEngine(this);
    MidiManager* midi = MidiManager::getInstance();
    midi->addIncomingListener(this);
    midi->setThruListener(this);
    std::lock_guard<std::mutex> lock(currentMutex);
    if (!currentEngine)
        currentEngine = this;
}

TTransEngine::~TTransEngine()
{
    {
        std::lock_guard<std::mutex> lock(currentMutex);
        if (currentEngine == this)
            currentEngine = nullptr;
    }
    // The exists() guard avoids calling getInstance during teardown when no MIDI manager is
    // present.
    if (MidiManager::exists()) {
        MidiManager* midi = MidiManager::getInstance();
        midi->removeIncomingListener(this);
        midi->setThruListener(nullptr);  // only this engine sets one
    }
    if (TTTManager::exists()) {
        TTTManager::getInstance()->stopAll();
        TTTManager::getInstance()->setEngine(nullptr);
    }
    context.removeEnabledListener(this);
    // The dispatcher ends first (it finishes the work in hand and drops the rest,
    // releasing its translator references), then the project goes.
    dispatcher->stopDispatcher();
    handler.reset();
    context.handler = nullptr;
    dispatcher.reset();
}

// Types outside 0..actionTypeCount-1 go uncounted per type, though the totals still include them.
void TTransEngine::count(std::atomic<int32_t>* counters, int type)
{
    if (type >= 0 && type < actionTypeCount)
        counters[type].fetch_add(1, std::memory_order_relaxed);
}

void TTransEngine::reportActivity(uint32_t bits)
{
    if (TActivityListener* l = context.activityListener.load())
        l->activity(this, bits);
}

// Empty packets are ignored. The code is the port's bound index, or -1 without a port. passOn
// starts from continueDelivery and is written back afterwards, so a translator that fires decides
// it through its outputOriginal.
void TTransEngine::processMessage(MIDIAlias* port, const MidiPacket& packet, int& continueDelivery)
{
    if (!packet.data || packet.length < 1)
        return;
    TRuntimeEvent event;
    event.type = EventMidi;
    event.level = 0;
    event.code = port ? port->getBoundIndex() : -1;
    event.port = port;
    event.data = packet.data;
    event.length = packet.length;
    // 0xF8 is MIDI clock and 0xFE active sensing; both are flagged realtime.
    event.realtime = packet.data[0] == 0xF8 || packet.data[0] == 0xFE;
    event.passOn = continueDelivery;
    uint32_t bits = 0;
    process(event, bits);
    continueDelivery = event.passOn;
    reportActivity(bits);
}

// Queued for the dispatcher rather than processed on the thread that switched the engine.
void TTransEngine::engineEnabledChanged()
{
    TRuntimeEvent event;
    event.type = EventProject;
    event.code = context.isEnabled() ? ProjectEnabled : ProjectDisabled;
    post(event, 0);
}

// Globals are reset and queued work from the previous project is dropped before the start event is
// posted. locals[0] is 4; locals[1] and locals[2] take the major and minor numbers of the kernel
// release, so "5.15.0" gives 5 and 15. They are left unset when uname fails or fewer than two
// numbers parse.
void TTransEngine::projectStarted(TPresetHandler*)
{
    context.resetGlobals();
    dispatcher->clear();
    TRuntimeEvent event;
    event.type = EventProject;
    event.code = ProjectStartedCode;
    event.locals[0] = 4;
    struct utsname names;
    if (uname(&names) == 0) {
        int major = 0, minor = 0, patch = 0;
        if (std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch) >= 2) {
            event.locals[1] = major;
            event.locals[2] = minor;
        }
    }
    post(event, 0);
}

// Processed synchronously, so every translator has seen the event before this call returns.
void TTransEngine::projectAboutToChange(TPresetHandler*)
{
    TRuntimeEvent event;
    event.type = EventProject;
    event.code = ProjectAboutToChangeCode;
    processNow(event);
}

void TTransEngine::projectClosed(TPresetHandler*)
{
    context.resetGlobals();
    dispatcher->clear();
}

// code is 1 for an active preset and 0 for an inactive one. event.text points into the local copy
// name, which stays alive until processNow returns.
void TTransEngine::presetChanged(TPresetHandler* h, TTransList* preset, int index)
{
    if (!preset)
        return;
    TRuntimeEvent event;
    event.type = EventPreset;
    event.code = preset->isActive() ? 1 : 0;
    // A negative index means the caller did not know it, so the handler looks it up.
    event.index = index >= 0 ? index : h->indexOfPreset(preset);
    const KString name = preset->name;
    event.text = name.c_str();
    processNow(event);
}

void TTransEngine::thruForwarded(const MIDIAliasList&)
{
    reportActivity(0x1000);
}

bool TTransEngine::post(const TRuntimeEvent& event, int delayMs)
{
    if (!dispatcher)
        return false;
    return dispatcher->post(event, delayMs);
}

void TTransEngine::processNow(TRuntimeEvent& event)
{
    uint32_t bits = 0;
    process(event, bits);
    reportActivity(bits);
}

void TTransEngine::clearVariablesAndQueue()
{
    context.resetGlobals();
    dispatcher->clear();
}

// Does nothing while running is 0; such events are not counted either. Clock and active-sensing
// bytes add activity bits 0x8 and 0x10.
void TTransEngine::process(TRuntimeEvent& event, uint32_t& bits)
{
    if (!running.load())
        return;
    event.context = &context;
    if (event.type == EventMidi && event.length > 0) {
        if (event.data[0] == 0xF8)
            bits |= 0x8;
        else if (event.data[0] == 0xFE)
            bits |= 0x10;
    }
    bits |= activityBit(event.type, false);
    {
        KMutexLock lock(handler->listMutex);
        try {
            // Counts are read again each round: an action run in the pass may change the lists.
            bool stopped = false;
            for (int p = 0; p < handler->lockedPresetCount() && !stopped; ++p) {
                TTransList* preset = handler->lockedPreset(p);
                // Inactive presets are skipped except for that preset's own deactivation event.
                // Deactivating preset 2 sends code 0 with index 2, so preset 2 is still walked for
                // that event.
                if (!preset->isActive() && !(event.type == EventPreset && event.code == 0 && event.index == p))
                    continue;
                event.preset = preset;
                event.presetIndex = p;
                for (int t = 0; t < preset->getTranslatorCount(); ++t) {
                    TTransMsg* translator = preset->getTranslator(t);
                    event.translatorIndex = t;
                    event.repeatRequest = 0;
                    event.repeatRound = 0;
                    bool fired = false;
                    if (translator->matchesIncoming(event)) {
                        fired = true;
                        fire(translator, event, bits);
                    }
                    // An incoming action may ask to be evaluated once more per round.
                    for (int round = 0; event.repeatRequest && round < 1000; ++round) {
                        event.repeatRequest = 0;
                        event.repeatRound = 1;
                        if (translator->matchesIncoming(event)) {
                            fired = true;
                            fire(translator, event, bits);
                        }
                    }
                    // A fired translator with stop set ends the whole pass, including the presets
                    // after it.
                    if (fired && translator->stop) {
                        stopped = true;
                        break;
                    }
                }
            }
        } catch (...) {
            // An exception ends the pass.
        }
    }
    stats.eventsProcessed.fetch_add(1, std::memory_order_relaxed);
    count(stats.eventsByType, event.type);
}

// Counts the firing, sets passOn from outputOriginal and sets bit 0x1, even when there is no
// outgoing action. While the context is disabled, only ActionProject outgoing actions run.
void TTransEngine::fire(TTransMsg* translator, TRuntimeEvent& event, uint32_t& bits)
{
    stats.translatorsFired.fetch_add(1, std::memory_order_relaxed);
    count(stats.firedByType, event.type);
    event.passOn = translator->outputOriginal;
    bits |= 0x1;
    TTransAction* out = translator->getOutgoing();
    if (!out)
        return;
    if (!context.isEnabled() && out->typeId() != ActionProject)
        return;
    TRuntimeEvent outEvent = event;
    outEvent.translator = translator;
    const int delay = translator->outgoingDelayMs(event);
    // Work is deferred when there is a delay or the event's level is too low. A MIDI input event
    // has level 0, so an action whose requiredLevel is 2 goes to the dispatcher. The serial lets
    // runQueued recognise the action later. outgoingActions counts both immediate and scheduled
    // runs.
    if (delay > 0 || event.level < out->requiredLevel())
        dispatcher->schedule(outEvent, translator, out->getSerial(), delay);
    else
        translator->executeOutgoing(outEvent, bits);
    stats.outgoingActions.fetch_add(1, std::memory_order_relaxed);
    count(stats.outgoingByType, event.type);
}

// Dispatcher callback for posted events; it behaves like processNow.
void TTransEngine::processQueued(TRuntimeEvent& event)
{
    uint32_t bits = 0;
    process(event, bits);
    reportActivity(bits);
}

// Checks run under the list mutex: the work is dropped when the engine is stopped, the translator
// is null or has no preset, or the outgoing action's serial differs. Exceptions are reported to
// the context with a fallback text, and activity is reported after the mutex is released.
void TTransEngine::runQueued(TRuntimeEvent& event, TTransMsg* translator, uint64_t actionSerial)
{
    uint32_t bits = 0;
    {
        KMutexLock lock(handler->listMutex);
        if (!running.load() || !translator || !translator->preset)
            return;
        TTransAction* out = translator->getOutgoing();
        if (!out || out->getSerial() != actionSerial)
            return;  // the action was replaced or removed while the work waited
        event.preset = translator->preset;
        event.context = &context;
        try {
            translator->executeOutgoing(event, bits);
        } catch (const Exception& e) {
            context.reportError(e.getMessage().isNotEmpty() ? e.getMessage()
                                                            : KString("Unknown error during Outgoing Action processing."));
        } catch (...) {
            context.reportError("Unknown error during Outgoing Action processing.");
        }
    }
    reportActivity(bits);
}

}  // namespace Pk
