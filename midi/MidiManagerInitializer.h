// MidiManagerInitializer: how a backend attaches itself to the MIDI manager. Each
// backend defines one static initialiser object that registers itself during
// static initialisation; the manager calls the hooks on every registered
// initialiser, from the last registered to the first. registerFactories is where
// a backend creates its factory and adds it with MidiManager::addFactory.
#pragma once

#include "foundation/core/KList.h"

namespace Pk {

class MidiManager;

class MidiManagerInitializer {
public:
    MidiManagerInitializer() = default;
    virtual ~MidiManagerInitializer();

    /** End of the manager's constructor. */
    virtual void managerCreated(MidiManager* manager) {}
    /** Right after the manager is constructed: create the factory, addFactory(factory, false). */
    virtual void registerFactories(MidiManager* manager) {}
    virtual void beforeStart(MidiManager* manager) {}
    /** The manager is no longer stopped. */
    virtual void onStart(MidiManager* manager) {}
    /** After the first scan. */
    virtual void afterStart(MidiManager* manager) {}
    virtual void afterStop(MidiManager* manager) {}
    virtual void managerDestroyed(MidiManager* manager) {}

    /** Appends initializer to the process-wide list unless it is there already. */
    static void registerInitializer(MidiManagerInitializer* initializer);
    static void unregisterInitializer(MidiManagerInitializer* initializer);
    /** Calls hook on every initialiser, the last registered first. */
    template <typename Fn>
    static void forEach(Fn hook)
    {
        Kelo::KList<MidiManagerInitializer*>& list = registry();
        for (int i = list.size() - 1; i >= 0; --i)
            if (i < list.size())
                hook(list[i]);
    }

private:
    static Kelo::KList<MidiManagerInitializer*>& registry();
};

}  // namespace Pk
