// TTransEngine: runs the translators of the loaded project. Every runtime event
// (MIDI input, preset and project changes, the engine switched on or off, port
// changes, translator timers) is offered to every translator of every active
// preset in order; a translator whose incoming action matches fires, and its
// outgoing action runs at once on the delivering thread or, when it has a
// delay or needs a higher event level, on the runtime dispatcher.
//
// Threads: MIDI input threads (processMessage), the message thread (project
// notifications), the runtime dispatcher, the translator timer thread
// (processNow) and port-change threads (post). A pass holds the preset
// handler's recursive list mutex, so passes never interleave.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/EngineContext.h"
#include "engine/TPresetHandler.h"
#include "engine/TRuntimeDispatcher.h"
#include "midi/MidiManagerListeners.h"

namespace Pk {

/** Counters of the engine; never reset. */
struct TTransStats {
    std::atomic<int32_t> eventsProcessed{0};
    std::atomic<int32_t> translatorsFired{0};
    std::atomic<int32_t> outgoingActions{0};
    std::atomic<int32_t> eventsByType[actionTypeCount] = {};
    std::atomic<int32_t> firedByType[actionTypeCount] = {};
    std::atomic<int32_t> outgoingByType[actionTypeCount] = {};
};

class TTransEngine : public MIDIMessageListener,
                     public MidiThruListener,
                     public TProjectRawListener,
                     public TEngineEnabledListener,
                     private TRuntimeDispatcherImpl::Handler {
public:
    /**
     * Creates the preset handler and the dispatcher thread, registers with the
     * translator timer manager and with the MIDI manager (incoming listener and
     * thru listener).
     */
    TTransEngine();
    /** Leaves the MIDI manager, stops the translator timers, clears the project, stops the dispatcher. */
    ~TTransEngine() override;

    TTransEngine(const TTransEngine&) = delete;
    TTransEngine& operator=(const TTransEngine&) = delete;

    // MIDIMessageListener (MIDI input threads).
    void processMessage(MIDIAlias* port, const MidiPacket& packet, int& continueDelivery) override;
    int getPriority() const override { return 50; }

    void engineEnabledChanged() override;

    // TProjectRawListener.
    void projectStarted(TPresetHandler* handler) override;
    void projectAboutToChange(TPresetHandler* handler) override;
    void projectClosed(TPresetHandler* handler) override;
    void presetChanged(TPresetHandler* handler, TTransList* preset, int index) override;

    void thruForwarded(const MIDIAliasList& targets) override;

    /**
     * Queues an event for the engine that exists (none: dropped); the port
     * tracker's threads use it. Safe against the engine's destruction.
     */
    static bool postToCurrent(const TRuntimeEvent& event, int delayMs);

    /** Queues an event for the dispatcher thread. */
    bool post(const TRuntimeEvent& event, int delayMs);
    /** Processes an event on the calling thread and reports the activity bits. */
    void processNow(TRuntimeEvent& event);
    /**
     * 0 stops all processing (the window closes); queued work is then dropped when it comes up.
     * Nothing calls it yet; it stays as the engine's one switch that stops processing.
     */
    void setRunning(bool on) { running.store(on ? 1 : 0); }
    bool isRunning() const { return running.load() != 0; }
    /**
     * Globals to 0 and the dispatcher emptied (before a project load). Nothing
     * calls it yet; it stays as the master's way to reset the engine before a load.
     */
    void clearVariablesAndQueue();

    EngineContext& getContext() { return context; }
    TPresetHandler& getHandler() { return *handler; }
    TRuntimeDispatcherImpl& getDispatcher() { return *dispatcher; }
    const TTransStats& getStats() const { return stats; }

private:
    void process(TRuntimeEvent& event, uint32_t& bits);
    void fire(TTransMsg* translator, TRuntimeEvent& event, uint32_t& bits);
    void reportActivity(uint32_t bits);
    void processQueued(TRuntimeEvent& event) override;
    void runQueued(TRuntimeEvent& event, TTransMsg* translator, uint64_t actionSerial) override;
    static void count(std::atomic<int32_t>* counters, int type);

    EngineContext context;
    TTransStats stats;
    std::unique_ptr<TPresetHandler> handler;
    std::unique_ptr<TRuntimeDispatcherImpl> dispatcher;
    std::atomic<int> running{1};
};

}  // namespace Pk
