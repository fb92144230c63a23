// PKA_MIDIPort ("MIPo"): as incoming action it matches a port of an alias being
// plugged in, unplugged, opened, closed or failing to open (events the MIDI port
// tracker posts); as outgoing action it assigns an alias to a port, unassigns it
// or restarts its port.
//
// PKA_MIDIPortTracker turns the MIDI manager's port notifications into type-17
// events for the engine while at least one incoming port action exists; the
// notifications arrive on the MIDI manager's threads and are only posted.
#pragma once

#include <mutex>
#include <vector>

#include "app/PKMasterListener.h"
#include "engine/TTransAction.h"
#include "midi/MidiManager.h"

namespace Pk {

class MIDIAlias;

class PKA_MIDIPort : public TTransAction {
public:
    enum InOperation { PluggedIn = 0, Unplugged = 1, Opened = 2, Closed = 3, OpenError = 4 };
    enum OutOperation { Assign = 0, Unassign = 1, Restart = 2 };

    explicit PKA_MIDIPort(bool incoming);
    ~PKA_MIDIPort() override;

    Kelo::KString describe() const override;
    Kelo::KString toText() const override;
    int load(const Kelo::KString& text, Kelo::ErrorMessageCallback* errors) override;
    bool matchIncoming(TRuntimeEvent& event) override;
    bool executeOutgoing(TRuntimeEvent& event) override;
    int typeId() const override { return ActionMidiPort; }
    int requiredLevel() const override { return 3; }
    int directionMask() const override { return MayBeIncoming | MayBeOutgoing; }

    int operation = 0;
    MIDIAlias* alias = nullptr;
    Kelo::KString target;
};

/** The base of action trackers: a list of tracked actions and three hooks. */
class PKActionTracker {
public:
    virtual ~PKActionTracker() = default;
    virtual void actionAdded(TTransAction* action) {}
    virtual void actionRemoved(TTransAction* action) {}
    virtual void update() {}

    void add(TTransAction* action);
    void remove(TTransAction* action);
    int trackedCount() const;

protected:
    mutable std::mutex trackedMutex;  // leaf lock: the list
    std::vector<TTransAction*> tracked;
};

class PKA_MIDIPortTracker : public PKActionTracker,
                            public MidiManagerDeviceControlListener,
                            public MidiManager::DiscoveryListener,
                            public PKMasterListener {
public:
    static PKA_MIDIPortTracker& instance();

    /** Registers with the MIDI manager and the master while actions are tracked, unregisters after the last. */
    void update() override;
    bool isSubscribed() const;

    void portOpened(int index, int isInput) override;
    void portClosed(int index, int isInput) override;
    void portStateChanged(int index, int isInput) override;
    void portAppeared(MidiManager* manager, int index, int isInput) override;
    void portVanished(MidiManager* manager, int index, int isInput) override;
    void projectActivated(const Kelo::KString& path) override;

    /** Posts the type-17 event of a port change to the engine (none while no engine exists). */
    static void postPortEvent(int index, int isInput, int operation);

private:
    std::mutex subscribeMutex;  // serialises update(); held while (un)registering
    bool subscribedToManager = false;
    bool subscribedToMaster = false;
};

}  // namespace Pk
