#include "midi/MidiManagerInitializer.h"

namespace Pk {

MidiManagerInitializer::~MidiManagerInitializer()
{
    unregisterInitializer(this);
}

Kelo::KList<MidiManagerInitializer*>& MidiManagerInitializer::registry()
{
    // Never freed: static initialisers of other files register before main and
    // unregister after it, in any order.
    static auto* list = new Kelo::KList<MidiManagerInitializer*>;
    return *list;
}

void MidiManagerInitializer::registerInitializer(MidiManagerInitializer* initializer)
{
    if (initializer)
        registry().addIfAbsent(initializer);
}

void MidiManagerInitializer::unregisterInitializer(MidiManagerInitializer* initializer)
{
    registry().remove(initializer);
}

}  // namespace Pk
