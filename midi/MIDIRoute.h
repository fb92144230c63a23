// MIDIRoute: one MIDI thru connection from a source alias to a destination
// alias. While it is active, everything that arrives on (or is sent to) the
// source's port is also sent to the destination's port. The router owns the
// routes and changes them; a route is the requester (or watcher) of its two
// aliases, so their ports open while it is enabled.
//
// Threads: the fields change only under the device layer's mutex, through the
// router. The aliases and the flags are atomics, so any thread may read them.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/core/KList.h"
#include "midi/MIDIAlias.h"
#include "midi/MIDIDeviceRequester.h"

namespace Pk {

class MIDIRoute : public MIDIDeviceRequester {
public:
    enum Flags {
        Blocked = 0x01,     ///< would close a loop: carries no data (set by the router)
        Hidden = 0x02,      ///< not shown to the user
        Disabled = 0x10,    ///< switched off by the user: carries no data, its ports may close
        Registered = 0x20,  ///< in the router's list
    };

    /** Something that keeps a route from being removed (non-forced removals are refused). */
    class Blocker {
    public:
        virtual ~Blocker() = default;
    };

    MIDIRoute(MIDIAlias* from = nullptr, MIDIAlias* to = nullptr, int flags = 0);
    ~MIDIRoute() override;

    MIDIAlias* getFrom() const { return from.load(); }
    MIDIAlias* getTo() const { return to.load(); }
    /** Position in the router's list when it was inserted; -1 before. */
    int32_t getId() const { return id.load(); }
    int getFlags() const { return flags.load(); }
    bool hasFlag(int bit) const { return (flags.load() & bit) != 0; }
    bool isBlocked() const { return hasFlag(Blocked); }
    bool isDisabled() const { return hasFlag(Disabled); }
    bool isHidden() const { return hasFlag(Hidden); }

    /** Both aliases are set. */
    bool isComplete() const { return getFrom() && getTo(); }
    /** Complete, neither disabled nor blocked: the route carries data. */
    bool isActive() const { return isComplete() && !hasFlag(Disabled | Blocked); }

    // Blockers: message thread. Not owned.
    void addBlocker(Blocker* blocker);
    void removeBlocker(Blocker* blocker);

private:
    friend class MIDIRouter;

    std::atomic<MIDIAlias*> from;
    std::atomic<MIDIAlias*> to;
    std::atomic<int32_t> id{-1};
    std::atomic<int> flags;
    Kelo::KList<Blocker*> blockers;

    void setFlagBits(int value) { flags.store(value); }
};

}  // namespace Pk
