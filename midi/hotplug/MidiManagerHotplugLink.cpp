/*
 * Adapts the watcher's listener interface to one MIDI manager held in an atomic pointer. attach
 * and detach bracket the registration, and the callbacks forward to the manager only while a
 * target is set.
 */
#include "midi/hotplug/MidiManagerHotplugLink.h"

#include "midi/MidiManager.h"

namespace Pk {

MidiManagerHotplugLink::~MidiManagerHotplugLink()
{
    detach();
}

void MidiManagerHotplugLink::attach(MidiManager* manager)
{
    if (!manager)
        return;
    // Stored before addListener, because addListener reads getKinds to decide which kinds to
    // watch.
    target.store(manager);
    HotplugWatcher::getInstance()->addListener(this);
}

void MidiManagerHotplugLink::detach()
{
    // The exchange makes only the first detach after an attach remove the listener. The exists
    // check avoids creating a watcher just to leave it.
    if (!target.exchange(nullptr))
        return;
    if (HotplugWatcher::exists())
        HotplugWatcher::getInstance()->removeListener(this);
}

void MidiManagerHotplugLink::hotplugEvent(int kind)
{
    if (MidiManager* manager = target.load())
        manager->hotplugEvent(kind);
}

void MidiManagerHotplugLink::hotplugRepeat(int kind)
{
    if (MidiManager* manager = target.load())
        manager->hotplugRepeat(kind);
}

int MidiManagerHotplugLink::getKinds()
{
    MidiManager* manager = target.load();
    // Without a target, only kindMidi is reported.
    return manager ? manager->getKinds() : HotplugWatcher::kindMidi;
}

}  // namespace Pk
