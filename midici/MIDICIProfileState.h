// MIDICIProfileState: one profile of one device: on which channels it is
// available and enabled, its last specific data, the user's name for it and
// when a remote device last named it in a reply.
//
// Threads: a state is read and changed on the MIDI delivery thread (replies,
// reports, Set Profile), the "MIDI2" timer thread (closing inquiries) and the
// message thread (the user's switches). Its fields are guarded by the lock of
// the list that holds it (a state that belongs to no list has a lock of its
// own); the lock is held only while fields are read or changed. Listeners are
// called after it is let go, on the thread of the change: first the state's
// own listeners (last registered first), then the list that holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/core/KString.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MIDICIProfileId.h"

namespace Pk {

class MIDICIProfileList;

class MIDICIProfileState {
public:
    /**
     * Told of changes. notify says whether the change must go out on the wire
     * (the profile handler decides what to send). A listener may remove itself
     * from within a callback; it must be removed before it is destroyed.
     */
    class Listener {
    public:
        virtual ~Listener() = default;
        /** Before an enable change the user or a Set Profile asked for; clear accept to refuse it. */
        virtual void enableChanging(MIDICIProfileState& state, uint8_t channel, bool& accept) {}
        virtual void enabledChanged(MIDICIProfileState& state, uint8_t channel, bool notify) {}
        virtual void availableChanged(MIDICIProfileState& state, uint8_t channel, bool notify) {}
        virtual void specificDataChanged(MIDICIProfileState& state) {}
        virtual void nameChanged(MIDICIProfileState& state) {}
        virtual void stateSpare(MIDICIProfileState& state) {}
    };

    /** What changed, for the notification after the lock is let go. */
    struct Change {
        enum Kind : uint8_t { Enabled, Available, SpecificData, Name };
        Kind kind;
        uint8_t channel;
        bool notify;
    };
    /** The changes of one operation on one state (at most three). */
    struct Changes {
        Change items[4];
        int count = 0;
        void add(Change::Kind kind, uint8_t channel, bool notify)
        {
            if (count < 4)
                items[count++] = Change{kind, channel, notify};
        }
    };

    explicit MIDICIProfileState(const MIDICIProfileId& id);
    ~MIDICIProfileState();
    MIDICIProfileState(const MIDICIProfileState&) = delete;
    MIDICIProfileState& operator=(const MIDICIProfileState&) = delete;

    const MIDICIProfileId& id() const { return profileId; }
    /** The list that holds the state; null once removed (or never added). */
    MIDICIProfileList* list() const { return owner.load(); }

    uint32_t availableMask() const;
    /** Always a subset of availableMask. */
    uint32_t enabledMask() const;
    bool isAvailable(int channel) const;
    bool isEnabled(int channel) const;

    /**
     * Makes the profile available on a channel, or not (which also clears its
     * enabled bit there). False for an invalid channel or when nothing changed;
     * availableChanged otherwise.
     */
    bool setAvailable(int channel, bool available, bool notify);
    /**
     * Enables or disables the profile on a channel. False for an invalid
     * channel, when nothing changes, when the profile is not available there
     * (unless enabling and it is available port-wide: then it first becomes
     * available on the channel), or when a listener refuses in enableChanging.
     * Enabling a channel first disables a port-wide enable. enabledChanged (and
     * availableChanged) after the change; an availability that comes with the
     * enable is told with notify off, as the enable carries it on the wire.
     */
    bool setEnabled(int channel, bool enabled, bool notify);

    std::vector<uint8_t> specificData() const;
    /** Stores the bytes; specificDataChanged when they differ from the stored ones. */
    bool setSpecificData(const uint8_t* data, int length);
    bool setSpecificData(const std::vector<uint8_t>& data) { return setSpecificData(data.data(), static_cast<int>(data.size())); }

    Kelo::KString name() const;
    bool setName(const Kelo::KString& name);

    /** nowMs() of the last Reply to Profile Inquiry that named the profile; 0 if none. */
    uint32_t lastReported() const { return reported.load(); }

    void addListener(Listener* listener) { listeners.add(listener); }
    /** Waits for callbacks to the listener under way on other threads. */
    void removeListener(Listener* listener) { listeners.remove(listener); }

private:
    friend class MIDICIProfileList;

    /** Locks the guard that currently covers the fields and returns it. */
    std::mutex& lockFields() const;
    // Under the guard: change the fields and record what changed.
    bool setAvailableLocked(int channel, bool available, bool notify, Changes& changes);
    bool setEnabledLocked(int channel, bool enabled, bool notify, Changes& changes);
    /** Whether setEnabledLocked would change anything, and whether it would disable a port-wide enable. */
    bool wouldChangeEnabled(int channel, bool enabled, bool* disablesPort) const;
    /** Tells the listeners, then the list, of each change. Without any lock. */
    void deliver(const Changes& changes);
    bool askEnableChanging(uint8_t channel);

    const MIDICIProfileId profileId;
    mutable std::mutex ownGuard;
    /** The list's lock while the state is in a list, else ownGuard. */
    std::atomic<std::mutex*> guard;
    std::atomic<MIDICIProfileList*> owner{nullptr};
    // Under *guard.
    uint32_t available = 0;
    uint32_t enabled = 0;
    std::vector<uint8_t> data;
    Kelo::KString profileName;
    uint32_t mark = 0;  // the list's serial of the last reply that named it
    std::atomic<uint32_t> reported{0};
    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
};

}  // namespace Pk
