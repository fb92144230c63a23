// MIDICIPropertyExchangeHandler: switches and the Property Exchange category bit.
#include "midici/MIDICIPropertyExchangeHandler.h"

#include "midici/DiscoveryData.h"
#include "midici/MIDI2Device.h"

namespace Pk {

MIDICIPropertyExchangeHandler::~MIDICIPropertyExchangeHandler()
{
    listenTo(device(), false);
}

void MIDICIPropertyExchangeHandler::listenTo(MIDI2Device* owner, bool on)
{
    if (!owner)
        return;
    MIDICIPropertyExchangeData& own = owner->identity().properties();
    if (on)
        own.addListener(this);
    else
        own.removeListener(this);
}

void MIDICIPropertyExchangeHandler::enable()
{
    enabled.store(true);
    listenTo(device(), true);
    updateCategoryBit();
}

void MIDICIPropertyExchangeHandler::disable()
{
    enabled.store(false);
    listenTo(device(), false);
    updateCategoryBit();
}

bool MIDICIPropertyExchangeHandler::handleCIMessage(const MIDICIMessage&)
{
    return false;
}

void MIDICIPropertyExchangeHandler::inquire(MIDI2DeviceInfo*, bool) {}

void MIDICIPropertyExchangeHandler::deviceChanged(MIDI2Device* previous)
{
    listenTo(previous, false);
    if (isEnabled())
        listenTo(device(), true);
    updateCategoryBit();
}

void MIDICIPropertyExchangeHandler::updateCategoryBit()
{
    MIDI2Device* owner = device();
    AutoCategoryMode mode = autoCategoryMode();
    if (!owner || mode == AutoCategoryNone)
        return;
    bool on = isEnabled();
    if (on && mode == AutoCategoryWhenStartedAndHasData)
        on = !owner->identity().properties().resourceNames(false).isEmpty();
    owner->setCategoryBit(MIDICICategory::PropertyExchange, on);
}

}  // namespace Pk
