// The MIDI manager of one kernel-rig test: started with the settings the tests
// share, then stopped (leaving the hot-plug watcher, as the program does) and
// deleted with the alias manager. Used from the test thread only.
#pragma once

#include <functional>

#include "foundation/core/KTime.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"

namespace VmTest {

/** Calls condition every few milliseconds until it holds (true) or timeoutMs passed (false). */
inline bool waitForCondition(const std::function<bool()>& condition, int timeoutMs)
{
    const uint32_t start = Kelo::nowMs();
    while (!condition()) {
        if (Kelo::msSince(start) > timeoutMs)
            return false;
        Kelo::sleepMs(5);
    }
    return true;
}

/** The MIDI manager of one test, with an optional listener to everything that comes in. */
class ManagerRun {
public:
    ManagerRun() = default;
    ~ManagerRun() { stop(); }
    ManagerRun(const ManagerRun&) = delete;
    ManagerRun& operator=(const ManagerRun&) = delete;

    /** Starts the manager (once), with listener (if any) told about every incoming message. */
    Pk::MidiManager* start(Pk::MIDIMessageListener* listener = nullptr)
    {
        if (manager)
            return manager;
        manager = Pk::MidiManager::getInstance();
        manager->setLogDiscovery(false);
        incoming = listener;
        if (incoming)
            manager->addIncomingListener(incoming);
        manager->setStopped(false, false);
        return manager;
    }
    /** As the program does: stopped (leaving the hot-plug watcher) before it goes. */
    void stop()
    {
        if (!manager)
            return;
        if (incoming)
            manager->removeIncomingListener(incoming);
        manager->setStopped(true, true);
        delete manager;
        delete Pk::MIDIAliasManager::getInstance();
        manager = nullptr;
        incoming = nullptr;
    }
    Pk::MidiManager* get() const { return manager; }

    /** The alias of the port called name once the manager lists it as present; null if never. */
    Pk::MIDIAlias* portAlias(const char* name, int direction, int timeoutMs)
    {
        const int isInput = direction == Pk::MIDIAlias::Input ? 1 : 0;
        Pk::MIDIAlias* found = nullptr;
        waitForCondition(
            [&] {
                manager->rescan(true, true);
                const int index = manager->findPort(name, isInput);
                if (index >= 0 && manager->isPresent(index, isInput))
                    found = Pk::MIDIAliasManager::getInstance()->find(name, direction, false);
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }

private:
    Pk::MidiManager* manager = nullptr;
    Pk::MIDIMessageListener* incoming = nullptr;
};

}  // namespace VmTest
