// PKA_Preset ("Pres"): switches presets (outgoing) or matches a preset being
// switched (incoming). Outgoing work goes through the engine's preset handler.
#pragma once

#include "engine/TTransAction.h"

namespace Pk {

class PKA_Preset : public TTransAction {
public:
    enum Operation {
        ActivateNext = 0,
        ActivatePrevious = 1,
        ActivateOnlyNamed = 2,
        ActivateOnlyNumber = 3,
        ActivateNamed = 4,
        ActivateNumber = 5,
        DeactivateNamed = 6,
        DeactivateNumber = 7,
        ActivateThis = 8,
        DeactivateThis = 9,
    };

    using TTransAction::TTransAction;
    Kelo::KString describe() const override;
    Kelo::KString toText() const override;
    int load(const Kelo::KString& text, Kelo::ErrorMessageCallback* errors) override;
    bool matchIncoming(TRuntimeEvent& event) override;
    bool executeOutgoing(TRuntimeEvent& event) override;
    int typeId() const override { return ActionPreset; }
    int requiredLevel() const override { return 3; }
    int directionMask() const override { return MayBeIncoming | MayBeOutgoing; }

    static bool usesNumber(int operation) { return operation == 3 || operation == 5 || operation == 7; }

    int operation = ActivateNext;
    Kelo::KString name;
    int numberKind = 0;  // 0 a number, 1 a variable index
    int number = 0;

private:
    int evaluateNumber(const TRuntimeEvent& event) const;
};

}  // namespace Pk
