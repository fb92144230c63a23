// The project model: TPresetHandler owns the presets (TTransList) of the one
// loaded project; a preset is an ordered list of translators (TTransMsg), each
// pairing an incoming with an outgoing action. The handler reads projects
// (".pktp" files), switches presets and tells its TProjectRawListeners (the
// engine first) about every change.
//
// Locking: listMutex (recursive) guards the preset list and every preset's
// translator list, and the translators' fields. The engine holds it for a whole
// pass; a translator used outside it is kept alive with addReference/release.
// Listener notifications are sent on the calling thread with listMutex not held
// by the handler itself (a caller already inside a pass may hold it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/TRuntimeEvent.h"
#include "foundation/core/KList.h"
#include "foundation/core/KMap.h"
#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAlias.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MIDIRouter.h"

namespace Kelo {
class KIniFile;
}

namespace Pk {

class EngineContext;
class TPresetHandler;
class TTransAction;
class TTransList;
class TTransMsg;

class TProjectRawListener {
public:
    virtual ~TProjectRawListener() = default;
    virtual void projectStarted(TPresetHandler* handler) {}
    virtual void projectAboutToChange(TPresetHandler* handler) {}
    virtual void projectClosed(TPresetHandler* handler) {}
    virtual void projectChanged(TPresetHandler* handler) {}
    virtual void projectChangeDone(TPresetHandler* handler) {}
    virtual void presetChanged(TPresetHandler* handler, TTransList* preset, int index) {}
    virtual void activePresetsChanged(TPresetHandler* handler, TTransList* preset) {}
    virtual void presetCleared(TPresetHandler* handler, TTransList* preset) {}
    virtual void translatorChanged(TPresetHandler* handler, TTransList* preset, TTransMsg* translator) {}
    virtual void presetHandlerDestroyed(TPresetHandler* handler) {}
};

/**
 * Prefixes messages of action and option loaders with their place in the
 * project ("IN 0.1", "OUT 2.0.1", "PRESET 3", "TRANSLATOR 1.4") and passes them
 * on with the same kind.
 */
class TranslatorLoadParams : public Kelo::ErrorMessageCallback {
public:
    explicit TranslatorLoadParams(Kelo::ErrorMessageCallback* target) : target(target) {}
    void errorMessage(int kind, const Kelo::KString& text) override;
    Kelo::KString prefix() const;

    int presetIndex = -1;
    int translatorIndex = -1;
    int actionIndex = -1;
    uint8_t incoming = 0;
    Kelo::ErrorMessageCallback* target;
};

class TTransMsg {
public:
    TTransMsg();
    /** Detaches and deletes both actions. Use release(). */
    ~TTransMsg();

    TTransMsg(const TTransMsg&) = delete;
    TTransMsg& operator=(const TTransMsg&) = delete;

    TTransList* preset = nullptr;
    const int id;
    int outputOriginal = 0;
    int stop = 0;
    Kelo::KString name;
    int active = 1;
    Kelo::KString unparsedOptions;

    TTransAction* getIncoming() const { return incoming; }
    TTransAction* getOutgoing() const { return outgoing; }
    /** Replaces the incoming action (taking ownership; the old one is deleted). */
    void setIncoming(TTransAction* action, bool keepDelay, bool notify);
    void setOutgoing(TTransAction* action, bool keepDelay, bool notify);

    /** One more user outside the list mutex. */
    void addReference();
    /** One user less; deletes the translator when no reference was left. */
    void release();
    int64_t referenceCount() const;

    bool matchesIncoming(TRuntimeEvent& event);
    /** Runs the outgoing action; ORs its type's outgoing activity bit into flags when it did something. */
    void executeOutgoing(TRuntimeEvent& event, uint32_t& flags);
    int outgoingDelayMs(const TRuntimeEvent& event) const;

private:
    friend class TTransList;
    void replace(TTransAction*& slot, TTransAction* action, bool isIncoming, bool keepDelay, bool notify);

    TTransAction* incoming = nullptr;
    TTransAction* outgoing = nullptr;
    int incomingType = -1;  // the incoming action's type id, kept for the engine's pass
    mutable std::mutex refMutex;
    int64_t references = 0;
};

class TTransList : public MIDIDeviceRequester {
public:
    explicit TTransList(TPresetHandler* handler);
    ~TTransList() override;

    TPresetHandler* handler;
    EngineContext* engine = nullptr;
    Kelo::KString name;
    Kelo::KString comments;
    MIDIAliasList defaultInPorts, defaultOutPorts;
    int ignoresSwitch = 0;
    int initialActive = 0;
    int incomingTypeCounts[actionTypeCount] = {};
    int outgoingTypeCounts[actionTypeCount] = {};
    int ownsTranslators = 1;

    bool isActive() const { return active.load() != 0; }
    /** Switches the preset; reports, logs and re-declares its ports (see the class comment). */
    void setActive(bool on);

    int getTranslatorCount() const { return translators.size(); }
    TTransMsg* getTranslator(int index) const { return translators.get(index); }
    /** Appends a translator (list mutex held by the caller), counting its actions. */
    void addTranslator(TTransMsg* translator);
    /** Detaches every translator (releasing it when owned), clears comments and ports. */
    void clearTranslators();
    /** Makes the preset a requester (active) or a watcher (inactive) of its default ports. */
    void declarePorts();
    /** Reads a preset section; returns the translator count. */
    int load(const Kelo::KIniFile& ini, const Kelo::KString& section, TranslatorLoadParams& params, int version,
             bool notify);

    void countAction(const TTransAction* action, bool isIncoming, int delta);

private:
    friend class TPresetHandler;
    std::atomic<int> active{0};
    Kelo::KList<TTransMsg*> translators;
};

class TPresetHandler : public MIDIRouter::Listener, public MIDIDeviceRequester {
public:
    TPresetHandler(EngineContext* engine, TProjectRawListener* firstListener);
    /** presetHandlerDestroyed, listeners dropped, the router's listener list left, clear(). */
    ~TPresetHandler() override;

    /** The routes changed: projectChanged, unless a load is in progress. */
    void routesChanged() override;

    EngineContext* const engine;
    mutable Kelo::KMutex listMutex;

    void addListener(TProjectRawListener* listener);
    void removeListener(TProjectRawListener* listener);

    /**
     * Reads a project. Nothing changes when the file is broken: the whole file is
     * read and checked first and the project replaced (or, with append, extended)
     * only when it is sound; otherwise Exception with the path and line is thrown
     * after "ERROR loading project file: '%s'" was reported. Returns the preset count.
     */
    int load(const Kelo::KString& path, Kelo::ErrorMessageCallback* errors, bool append, bool activate);
    /** The same for project text in memory; path names it in messages. */
    int loadText(const Kelo::KString& text, const Kelo::KString& path, Kelo::ErrorMessageCallback* errors,
                 bool append, bool activate);
    void clear();
    void activateProject();

    int getPresetCount() const;
    /** With listMutex held by the caller (the engine's pass): no locking per call. */
    int lockedPresetCount() const { return presets.size(); }
    TTransList* lockedPreset(int index) const { return presets[index]; }
    bool isValidPreset(int index) const;
    TTransList* getPreset(int index) const;
    int indexOfPreset(const TTransList* preset) const;
    int findPreset(const Kelo::KString& name, const TTransList* except) const;
    bool activateOnly(int index, Kelo::ErrorMessageCallback* errors);
    void activateNext();
    void activatePrevious();
    bool hasContent() const;
    void beginUpdate();
    void endUpdate();
    bool isUpdating() const { return updateDepth.load() > 0; }
    bool isBusy() const { return busy.load() != 0; }
    bool isStarted() const { return started.load() != 0; }
    Kelo::KString getProjectPath() const;
    Kelo::KString getProperty(const Kelo::KString& key) const;
    const MIDIAliasList& getProjectInPorts() const { return projectInPorts; }
    const MIDIAliasList& getProjectOutPorts() const { return projectOutPorts; }

    // Notifications (sent to the listeners in registration order).
    void sendProjectChanged();
    void sendPresetChanged(TTransList* preset, int index);
    void sendActivePresetsChanged(TTransList* preset);
    void sendPresetCleared(TTransList* preset);
    void sendTranslatorChanged(TTransList* preset, TTransMsg* translator);

    std::atomic<int> typesChanged{0};

private:
    template <typename Fn>
    void notify(Fn fn);
    std::vector<TProjectRawListener*> listenerCopy() const;
    void declareProjectPorts();

    Kelo::KList<TTransList*> presets;
    int version = 2;
    std::atomic<int> updateDepth{0};
    std::atomic<int> lastActivatedIgnoresSwitch{0};
    std::atomic<int> loadDepth{0};
    std::atomic<int> busy{0};
    std::atomic<int> started{0};
    mutable std::mutex listenerMutex;  // leaf lock: the listener list
    std::vector<TProjectRawListener*> listeners;
    Kelo::KMap<Kelo::KString, Kelo::KString> properties;  // list mutex
    Kelo::KString projectPath;                            // list mutex
    MIDIAliasList projectInPorts, projectOutPorts;
    // The loaded project brought routes ("MIDI.routes"): only then does clear()
    // clear the router, whose other routes are the user's own (kept in the settings).
    std::atomic<int> projectRoutes{0};
};

}  // namespace Pk
