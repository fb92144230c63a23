// MIDICIProfileList: the profiles of one device, ordered by ID: the own
// device's list inside its identity record, one list per remote device record.
// It listens to its states and re-sends their notifications to its own
// listeners and, with the forward flag, to the listener of all lists (the
// factory, which hands them to every enabled profile handler).
//
// Threads: the MIDI delivery thread, the "MIDI2" timer thread and the message
// thread all use a list. One lock guards the map of states and the fields of
// every state in it; it is held only while they are read or changed, never
// while a listener runs. Listeners are called on the thread of the change.
// Lists that belong to remote records hold at most MaxProfiles profiles.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/core/KString.h"
#include "foundation/core/KTextBuilder.h"
#include "foundation/json/KVar.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MIDICIProfileId.h"
#include "midici/MIDICIProfileState.h"
#include "midici/MUID.h"

namespace Pk {

class MIDICIProfileList : public MIDICIProfileState::Listener {
public:
    using StatePtr = std::shared_ptr<MIDICIProfileState>;

    /**
     * Told of the list's changes, last registered first, then the listener of
     * all lists. A listener may remove itself from within a callback; it must
     * be removed before it is destroyed. Removal waits for callbacks under way
     * on other threads.
     */
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void profileAdded(MIDICIProfileList& list, MIDICIProfileState& state) {}
        /** The state has left the list; it is still alive during the call. */
        virtual void profileRemoved(MIDICIProfileList& list, MIDICIProfileState& state) {}
        virtual void listSpare1(MIDICIProfileList& list) {}
        virtual void listSpare2(MIDICIProfileList& list) {}
        virtual void enableChanging(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool& accept) {}
        virtual void enabledChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify) {}
        virtual void availableChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify) {}
        virtual void specificDataChanged(MIDICIProfileList& list, MIDICIProfileState& state) {}
    };

    /** Bound of a remote device's list: far above real devices, low enough that no peer can exhaust memory. */
    static constexpr int MaxProfiles = 1024;

    MIDICIProfileList();
    ~MIDICIProfileList() override;
    MIDICIProfileList(const MIDICIProfileList&) = delete;
    MIDICIProfileList& operator=(const MIDICIProfileList&) = delete;

    /** MUID of the device the list belongs to; UnassignedMUID until set. */
    muid_t ownerMUID() const { return owner.load(); }
    void setOwnerMUID(muid_t muid) { owner.store(muid); }
    /** True for a local device's list. */
    bool isOwn() const { return own.load(); }
    void setOwn(bool isOwn) { own.store(isOwn); }
    /** Initially on: notifications also go to the listener of all lists. */
    void setForwarding(bool on) { forward.store(on); }

    /** The profile with that ID; an unknown ID gives a new empty state that belongs to no list. */
    StatePtr find(const MIDICIProfileId& id) const;
    bool contains(const MIDICIProfileId& id) const;
    /** The profile with that ID, or null when the list does not hold it. */
    StatePtr get(const MIDICIProfileId& id) const;
    /**
     * An existing profile becomes available on the channel and gets the
     * enabled state (notify = the own flag); a new one is created available
     * (and enabled, if asked) there and announced with profileAdded. Null for an
     * empty ID, an invalid channel, or a remote list that is full.
     */
    StatePtr addOrUpdate(const MIDICIProfileId& id, int channel, bool enabled);
    /** Takes the profile out, then profileRemoved. False when it is not in the list. */
    bool remove(const MIDICIProfileId& id);
    int count() const;
    int countAvailableOn(int channel) const;
    /** The states in ID order, as they are now. */
    std::vector<StatePtr> profiles() const;

    /**
     * A JSON array, one object per profile in ID order: "id" (the five bytes),
     * "name" (when not empty), "availableChannels" and "enabledChannels"
     * (channel numbers in mask order, when not empty). Empty IDs are skipped.
     */
    Kelo::KVar toJSON() const;
    /**
     * Writes toJSON in the readable layout. An empty path does nothing and
     * gives false; a write error is reported at error level and gives false.
     */
    bool saveFile(const Kelo::KString& path) const;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    /**
     * Listeners that get every forwarding list's notifications after its own
     * listeners (the factory). Removal returns when no call to the listener is
     * under way on another thread, so it may be destroyed then.
     */
    static void addAllListsListener(Listener* listener);
    static void removeAllListsListener(Listener* listener);

    // --- For the profile handler ------------------------------------------------
    /** The IDs available on a channel, in ID order: first the enabled ones, then the others. */
    void collectAvailableOn(int channel, std::vector<MIDICIProfileId>& enabledIds,
                            std::vector<MIDICIProfileId>& disabledIds) const;
    /**
     * Applies a Reply to Profile Inquiry for channel: each named ID (5 bytes
     * each, empty IDs skipped) becomes available there with the enabled state
     * of its group (notify off), its last-reported time now; every other
     * profile available there becomes unavailable (notify off). Appends a line
     * per profile to log ("  enabled '...' on ...", "  disabled ...",
     * "  removed ..."). Listeners are told after the lock is let go.
     */
    void applyInquiryReply(uint8_t channel, const uint8_t* enabledIds, int enabledCount, const uint8_t* disabledIds,
                           int disabledCount, uint32_t now, Kelo::KTextBuilder& log);
    /** The profiles whose last-reported time lies before since (or was never set). */
    std::vector<StatePtr> notReportedSince(uint32_t since) const;

private:
    struct ListChange {
        enum Kind : uint8_t { Added, Removed, State };
        Kind kind;
        StatePtr state;
        MIDICIProfileState::Changes changes;
    };

    /** Under the lock: finds or creates the state; null when the list is full. */
    MIDICIProfileState* addOrUpdateLocked(const MIDICIProfileId& id, uint8_t channel, bool enabled, bool notify,
                                          std::vector<ListChange>& out);
    void detachLocked(MIDICIProfileState& state);
    void deliver(std::vector<ListChange>& changes);
    void reportFull();

    template <typename Fn>
    void tell(Fn fn)
    {
        listeners.forEach(fn);
        if (forward.load())
            allListsListeners().forEach(fn);
    }

    // MIDICIProfileState::Listener: re-sent to the list's listeners.
    void enableChanging(MIDICIProfileState& state, uint8_t channel, bool& accept) override;
    void enabledChanged(MIDICIProfileState& state, uint8_t channel, bool notify) override;
    void availableChanged(MIDICIProfileState& state, uint8_t channel, bool notify) override;
    void specificDataChanged(MIDICIProfileState& state) override;

    static Kelo::KListenerList<Listener>& allListsListeners();

    mutable std::mutex lock;  // guards states, replySerial and the fields of every state in states
    std::map<uint64_t, StatePtr> states;  // by MIDICIProfileId::key(): in ID order
    uint32_t replySerial = 0;
    std::atomic<muid_t> owner{UnassignedMUID};
    std::atomic<bool> own{false};
    std::atomic<bool> forward{true};
    std::atomic<bool> fullReported{false};
    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
};

}  // namespace Pk
