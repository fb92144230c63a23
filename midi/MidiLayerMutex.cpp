#include "midi/MidiLayerMutex.h"

namespace Pk {

Kelo::KMutex& midiLayerMutex()
{
    // Never destroyed: singletons of the layer lock it in their destructors, which
    // may run after static destruction has begun.
    static auto* mutex = new Kelo::KMutex;
    return *mutex;
}

}  // namespace Pk
