// EngineContext: what the engine shares with its preset handler and the actions:
// the enabled switch, the engine log switches and sink, the error sink, the
// global translator variables and the enabled-listeners.
//
// Threads: every field may be read on any engine thread (MIDI input, the runtime
// dispatcher, the timer thread, the message thread); the switches, sinks and
// variables are atomics. The log sink and the error sink must outlive the
// engine's use of them (the master keeps its logger until it is destroyed,
// after the engine).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/TRuntimeEvent.h"
#include "foundation/core/KString.h"

namespace Kelo {
class ErrorMessageCallback;
}

namespace Pk {

class TLogListener;
class TTransEngine;
class TPresetHandler;

class TEngineEnabledListener {
public:
    virtual ~TEngineEnabledListener() = default;
    virtual void engineEnabledChanged() {}
};

/** Receives the activity bits of each pass; nothing in the program sets one. */
class TActivityListener {
public:
    virtual ~TActivityListener() = default;
    virtual void activity(void* source, uint32_t bits) = 0;
};

class EngineContext {
public:
    EngineContext();

    std::atomic<int> enabled{1};
    std::atomic<int> logPresets{0};
    std::atomic<int> logIncoming{0};
    std::atomic<int> logOutgoing{0};
    std::atomic<TLogListener*> logSink{nullptr};
    std::atomic<TActivityListener*> activityListener{nullptr};
    /** Receives engine errors (kind 0); null: the process-wide error registry. */
    std::atomic<Kelo::ErrorMessageCallback*> errorSink{nullptr};
    TTransEngine* engine = nullptr;
    TPresetHandler* handler = nullptr;

    bool isEnabled() const { return enabled.load() != 0; }
    /** Stores the switch; when it changed, every enabled-listener is told, in order, with no lock held. */
    void setEnabled(bool on);
    void addEnabledListener(TEngineEnabledListener* listener);
    void removeEnabledListener(TEngineEnabledListener* listener);

    /** Switches preset, incoming and outgoing lines on or off and sets the sink (null: none). */
    void setLogging(TLogListener* sink, bool on);

    /** Variable index 0..9 reads the event's locals, 10..729 the globals; others give 0. */
    int32_t getVariable(int index, const TRuntimeEvent* event) const;
    void setVariable(int index, int32_t value, TRuntimeEvent* event);
    void resetGlobals();

    /** Reports an engine error (kind 0) to the error sink. */
    void reportError(const Kelo::KString& text) const;

    // Log lines; nothing without a sink.
    void logLine(const Kelo::KString& text) const;
    void logIncomingLine(const Kelo::KString& text, const TRuntimeEvent& event) const;
    void logOutgoingLine(const Kelo::KString& text, const TRuntimeEvent& event) const;

private:
    std::atomic<int32_t> globals[globalVariableCount];
    std::mutex listenerMutex;  // guards enabledListeners (a leaf lock)
    std::vector<TEngineEnabledListener*> enabledListeners;
};

/** Parses a variable name: "oo".."xx" are locals 0..9, "g?".."z?" globals 10..; -1 when not a name. */
int parseVariableName(const char* text);
/** The name of variable index (inverse of parseVariableName); "" for an invalid index. */
Kelo::KString variableName(int index);

}  // namespace Pk
