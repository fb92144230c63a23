// PKA_Project ("EnDi"): as incoming action it matches the engine being switched
// off or on, the project starting or about to change; as outgoing action it
// switches the engine off or on (it runs while the engine is off).
#pragma once

#include "engine/TTransAction.h"

namespace Pk {

class PKA_Project : public TTransAction {
public:
    enum Operation { Disable = 0, Enable = 1, Opened = 2, Closed = 3 };

    using TTransAction::TTransAction;
    Kelo::KString describe() const override;
    Kelo::KString toText() const override;
    int load(const Kelo::KString& text, Kelo::ErrorMessageCallback* errors) override;
    bool matchIncoming(TRuntimeEvent& event) override;
    bool executeOutgoing(TRuntimeEvent& event) override;
    int typeId() const override { return ActionProject; }
    int requiredLevel() const override { return 0; }
    int directionMask() const override { return MayBeIncoming | MayBeOutgoing; }

    int operation = Disable;
};

}  // namespace Pk
