// MIDICIHandlerBase: device attachment and the automatic category mode.
#include "midici/MIDICIHandlerBase.h"

namespace Pk {

MIDICIHandlerBase::~MIDICIHandlerBase() = default;

void MIDICIHandlerBase::setDevice(MIDI2Device* device)
{
    MIDI2Device* previous = owner.exchange(device);
    if (previous != device)
        deviceChanged(previous);
}

void MIDICIHandlerBase::setAutoCategoryMode(AutoCategoryMode mode)
{
    if (categoryMode.exchange(mode) != mode)
        autoCategoryModeChanged();
}

}  // namespace Pk
