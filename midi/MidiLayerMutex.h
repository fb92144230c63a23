// The lock of the device layer's tables: the MIDI manager's port entries and the
// alias manager's aliases with their requesters. One recursive mutex for both, so
// that a scan (manager, then aliases) and a requester change (alias, then the
// manager's open states) can never take them in opposite orders. It is never held
// while MIDI data is delivered.
#pragma once

#include "foundation/core/KMutex.h"

namespace Pk {

Kelo::KMutex& midiLayerMutex();

}  // namespace Pk
