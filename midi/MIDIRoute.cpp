/*
 * Builds routes and guards their blocker list under the device-layer mutex.
 */
#include "midi/MIDIRoute.h"

#include "midi/MidiLayerMutex.h"

namespace Pk {

MIDIRoute::MIDIRoute(MIDIAlias* source, MIDIAlias* destination, int initialFlags)
    : from(source), to(destination), flags(initialFlags)
{
}

// The requester base withdraws the route from every alias.
MIDIRoute::~MIDIRoute() = default;

void MIDIRoute::addBlocker(Blocker* blocker)
{
    // A null blocker is ignored, and addIfAbsent keeps each blocker listed only once.
    if (!blocker)
        return;
    Kelo::KMutexLock lock(midiLayerMutex());
    blockers.addIfAbsent(blocker);
}

void MIDIRoute::removeBlocker(Blocker* blocker)
{
    Kelo::KMutexLock lock(midiLayerMutex());
    blockers.remove(blocker);
}

}  // namespace Pk
