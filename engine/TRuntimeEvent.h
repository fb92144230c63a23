// TRuntimeEvent: one thing that may trigger translators, copied by value. The
// engine offers it to every translator of the active presets; the fields below
// the first block are filled in while it is processed.
#pragma once

#include <cstdint>

namespace Pk {

class EngineContext;
class MIDIAlias;
class TTransList;
class TTransMsg;

/** Event types: the action type id the event is meant for. */
enum TEventType {
    EventMidi = 1,
    EventTimer = 4,
    EventPreset = 5,
    EventProject = 6,
    EventMidiPort = 17,
};

/** Codes of project events (type 6). */
enum TProjectEventCode { ProjectDisabled = 0, ProjectEnabled = 1, ProjectStartedCode = 2, ProjectAboutToChangeCode = 3 };

/** Number of action type ids (0 .. 20). */
constexpr int actionTypeCount = 21;
/** Local variables "oo" .. "xx". */
constexpr int localVariableCount = 10;
/** Global variables 10 .. 729. */
constexpr int globalVariableCount = 720;

struct TRuntimeEvent {
    int32_t type = 0;
    /** How much work may be done on the delivering thread: 0 MIDI input, 1 the other sources. */
    int32_t level = 1;
    EngineContext* context = nullptr;
    /** Type 1: bound index of the input; 4: timer number; 5: 1 activated / 0 deactivated; 6: TProjectEventCode; 17: direction << 16 | operation. */
    int32_t code = 0;
    /** Type 5: index of the preset; type 17: the port's entry index. */
    int32_t index = 0;
    /** Type 5: the preset's name. Valid while the event is processed (a queued copy owns its own). */
    const char* text = nullptr;
    /** Type 1: the MIDI bytes; valid while the event is processed (a queued copy owns its own). */
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t realtime = 0;
    int32_t passOn = 1;
    /** Type 1: the input alias the message came from. */
    MIDIAlias* port = nullptr;

    // Position of the translator being evaluated.
    TTransList* preset = nullptr;
    int32_t presetIndex = -1;
    int32_t translatorIndex = -1;
    TTransMsg* translator = nullptr;

    int32_t repeatRequest = 0;
    int32_t repeatRound = 0;
    int32_t locals[localVariableCount] = {};
};

/** Activity bit of an event type offered to the engine (incoming) and of an action of a type that ran (outgoing). */
inline uint32_t activityBit(int type, bool outgoing)
{
    switch (type) {
    case 1: return outgoing ? 0x4u : 0x2u;
    case 2: return outgoing ? 0x100u : 0x80u;
    case 3: return outgoing ? 0x400u : 0x200u;
    case 4: return outgoing ? 0x40u : 0x20u;
    case 8: return outgoing ? 0x800u : 0u;
    case 14: return outgoing ? 0x4000u : 0x2000u;
    case 16: return outgoing ? 0x10000u : 0x8000u;
    case 5: case 6: case 9: case 10: case 11: case 12: case 13: case 15:
    case 17: case 18: case 19: case 20:
        return outgoing ? 0x40000u : 0x20000u;
    default: return 0;
    }
}

}  // namespace Pk
