// MIDICIProfileHandler: switches and the Profiles category bit.
#include "midici/MIDICIProfileHandler.h"

#include "midici/DiscoveryData.h"
#include "midici/MIDI2Device.h"

namespace Pk {

MIDICIProfileHandler::~MIDICIProfileHandler() = default;

void MIDICIProfileHandler::enable()
{
    enabled.store(true);
    updateCategoryBit();
}

void MIDICIProfileHandler::disable()
{
    enabled.store(false);
    updateCategoryBit();
}

bool MIDICIProfileHandler::handleCIMessage(const MIDICIMessage&)
{
    return false;
}

void MIDICIProfileHandler::inquire(MIDI2DeviceInfo*, bool) {}

void MIDICIProfileHandler::updateCategoryBit()
{
    MIDI2Device* owner = device();
    AutoCategoryMode mode = autoCategoryMode();
    if (!owner || mode == AutoCategoryNone)
        return;
    const bool hasData = false;  // the local profile list joins later
    bool on = isEnabled() && (mode == AutoCategoryWhenStarted || hasData);
    owner->setCategoryBit(MIDICICategory::ProfileConfiguration, on);
}

}  // namespace Pk
