// PKA_MIDIRouter ("MRte"), outgoing only: adds, removes, enables or disables the
// MIDI route between two aliases.
#pragma once

#include "engine/TTransAction.h"

namespace Pk {

class MIDIAlias;

class PKA_MIDIRouter : public TTransAction {
public:
    enum Operation { Add = 0, Remove = 1, Enable = 2, Disable = 3 };

    using TTransAction::TTransAction;
    Kelo::KString describe() const override;
    Kelo::KString toText() const override;
    int load(const Kelo::KString& text, Kelo::ErrorMessageCallback* errors) override;
    bool executeOutgoing(TRuntimeEvent& event) override;
    int typeId() const override { return ActionMidiRouter; }
    int requiredLevel() const override { return 3; }
    int directionMask() const override { return MayBeOutgoing; }

    int operation = Add;
    MIDIAlias* from = nullptr;
    MIDIAlias* to = nullptr;
};

}  // namespace Pk
