/*
 * Registers the built-in action types by filling one descriptor per type and passing it to the
 * registry.
 */
#include "engine/actions/ActionTypes.h"

#include "engine/TTransAction.h"
#include "engine/actions/PKA_MIDIPort.h"
#include "engine/actions/PKA_MIDIRouter.h"
#include "engine/actions/PKA_Preset.h"
#include "engine/actions/PKA_Project.h"

namespace Pk {

namespace {

template <typename T>
TTransAction* make(bool incoming)
{
    return new T(incoming);
}

void add(const char* code, TTransAction* (*factory)(bool), int typeId, int mask)
{
    // Zero-initialised so bytes 4..7 of code stay zero; exactly four characters are copied, so
    // every code passed must have at least four.
    TActionDescriptor d{};
    d.size = sizeof(TActionDescriptor);
    for (int i = 0; i < 4; ++i)
        d.code[i] = code[i];
    d.factory = factory;
    d.typeId = typeId;
    d.directionMask = mask;
    registerActionType(&d);
}

}  // namespace

void registerBuiltinActionTypes()
{
    add("None", make<TTransNoneAction>, ActionNone, MayBeIncoming | MayBeOutgoing);
    add("MIPo", make<PKA_MIDIPort>, ActionMidiPort, MayBeIncoming | MayBeOutgoing);
    add("MRte", make<PKA_MIDIRouter>, ActionMidiRouter, MayBeOutgoing);
    add("Pres", make<PKA_Preset>, ActionPreset, MayBeIncoming | MayBeOutgoing);
    add("EnDi", make<PKA_Project>, ActionProject, MayBeIncoming | MayBeOutgoing);
}

}  // namespace Pk
