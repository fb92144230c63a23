// TTransAction: one side of a translator. As the incoming side it decides
// whether a runtime event triggers the translator; as the outgoing side it does
// something. Every type has a four-character code, a text form kept in project
// files, a one-line description for the engine log and a type id that ties it
// to the events it can match. The registry creates actions by code.
//
// Threads: an action is changed only under the preset handler's list mutex;
// matchIncoming runs inside the engine's pass (under that mutex), and
// executeOutgoing either there or on the runtime dispatcher, also under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/TRuntimeEvent.h"
#include "foundation/core/KString.h"
#include "foundation/log/KLog.h"

namespace Pk {

class TTransMsg;

/** Action type ids of this system. */
enum TActionTypeId {
    ActionUnknown = 0,
    ActionPreset = 5,
    ActionProject = 6,
    ActionNone = 7,
    ActionMidiPort = 17,
    ActionMidiRouter = 18,
};

/** Direction mask bits. */
enum TActionDirection { MayBeIncoming = 0x1, MayBeOutgoing = 0x2 };

/** Output delay units. */
enum TDelayUnit { DelayNone = 0, DelaySeconds = 1, DelayMillis = 2 };

class TTransAction {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void actionDestroyed(TTransAction* action) {}
    };

    explicit TTransAction(bool incoming);
    /** Tells the listeners actionDestroyed, the last registered first. */
    virtual ~TTransAction();

    TTransAction(const TTransAction&) = delete;
    TTransAction& operator=(const TTransAction&) = delete;

    /** Copies the other action's settings: through its text, messages discarded. */
    virtual void assign(const TTransAction& other);
    /** A new action of the same type and direction with the same settings. */
    virtual TTransAction* clone() const;
    virtual Kelo::KString describe() const = 0;
    virtual void attached(TTransMsg* translator) {}
    virtual void detached(TTransMsg* translator) {}
    virtual Kelo::KString toText() const = 0;
    /** Parses the text form; the number of characters used, 0 on failure (reported to errors). */
    virtual int load(const Kelo::KString& text, Kelo::ErrorMessageCallback* errors) = 0;
    virtual void initialise() {}
    virtual bool matchIncoming(TRuntimeEvent& event) { return false; }
    /** True when something was done. */
    virtual bool executeOutgoing(TRuntimeEvent& event) { return false; }
    virtual int typeId() const = 0;
    /** The lowest event level at which the action may run on the delivering thread. */
    virtual int requiredLevel() const = 0;
    virtual int directionMask() const = 0;

    bool isIncoming() const { return incoming != 0; }
    TTransMsg* getTranslator() const { return translator; }
    /** Set by the translator when it takes or drops the action. */
    void setTranslator(TTransMsg* owner) { translator = owner; }
    /** Unique for the life of the process: deferred work recognises the action it was made for. */
    uint64_t getSerial() const { return serial; }

    int delayUnit = DelayNone;
    int delayKind = 0;  // 0 a number, 1 a variable index
    int delayValue = 0;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

protected:
    // Log lines of the actions: incoming and outgoing lines follow the context's
    // switches; "always" lines are written whenever a sink exists.
    void logMatched(const TRuntimeEvent& event, const Kelo::KString& suffix = Kelo::KString()) const;
    void logDone(const TRuntimeEvent& event, const Kelo::KString& suffix = Kelo::KString()) const;
    static void logAlways(const TRuntimeEvent& event, const Kelo::KString& text);

private:
    const int incoming;
    TTransMsg* translator = nullptr;
    const uint64_t serial;
    std::vector<Listener*>* listeners = nullptr;
};

/** "None": never matches; executing does nothing and succeeds. */
class TTransNoneAction : public TTransAction {
public:
    using TTransAction::TTransAction;
    Kelo::KString describe() const override { return "(none)"; }
    Kelo::KString toText() const override { return "None"; }
    int load(const Kelo::KString& text, Kelo::ErrorMessageCallback* errors) override;
    bool executeOutgoing(TRuntimeEvent& event) override { return true; }
    int typeId() const override { return ActionNone; }
    int requiredLevel() const override { return 0; }
    int directionMask() const override { return MayBeIncoming | MayBeOutgoing; }
};

/** An action text that could not be loaded, kept verbatim; never matches, executing fails. */
class TTransUnknownAction : public TTransAction {
public:
    using TTransAction::TTransAction;
    Kelo::KString describe() const override;
    Kelo::KString toText() const override { return text; }
    int load(const Kelo::KString& value, Kelo::ErrorMessageCallback* errors) override;
    int typeId() const override { return ActionUnknown; }
    int requiredLevel() const override { return 2; }
    int directionMask() const override { return MayBeIncoming | MayBeOutgoing; }

private:
    Kelo::KString text;
};

/** A registered action type: a 32-byte record. */
struct TActionDescriptor {
    int32_t size;
    char code[8];
    TTransAction* (*factory)(bool incoming);
    int32_t typeId;
    int32_t directionMask;
};

/** Registers a type (records shorter than 20 bytes are ignored, at most 32 bytes are copied). */
void registerActionType(const TActionDescriptor* descriptor);
/** The descriptor of a code (the first four characters, case-sensitive), or null. */
const TActionDescriptor* findActionType(const char* code);
/** A new action for the first four characters of code, initialised; null when no type has that code. */
TTransAction* createAction(const char* code, bool incoming);

/** Collects reported messages; for loads whose messages are not wanted, or for tests. */
class TMessageCollector : public Kelo::ErrorMessageCallback {
public:
    void errorMessage(int kind, const Kelo::KString& text) override;
    std::vector<std::pair<int, Kelo::KString>> messages;
};

namespace actiontext {
/** Two upper-case hexadecimal digits. */
Kelo::KString hex2(int value);
/** Four upper-case hexadecimal digits of the length (at most 65535 characters) and the text. */
Kelo::KString counted(const Kelo::KString& text);
/** Reads two hexadecimal digits at pos (not hexadecimal: 0); false when they are not there. */
bool readHex2(const Kelo::KString& text, int pos, int& value);
/** Reads a counted text at pos; advances pos; false when truncated. */
bool readCounted(const Kelo::KString& text, int& pos, Kelo::KString& out);
/**
 * Reads a value at pos: a variable name of two characters or a decimal integer
 * with optional sign (or "0x" hexadecimal). kind 0 number, 1 variable.
 */
bool readValue(const Kelo::KString& text, int& pos, int& kind, int& value);
Kelo::KString valueText(int kind, int value);
}  // namespace actiontext

}  // namespace Pk
