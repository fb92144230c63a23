// MIDICIProfileHandler: the Profile Configuration half of a local MIDI-CI
// device. As Responder it answers Profile Inquiry from the device's own
// profile list, applies Set Profile On/Off to it and reports every change of
// it; as Initiator it inquires the profiles of remote devices, keeps their
// lists current from replies and reports, closes each inquiry after a quiet
// period and removes what was not confirmed, and turns the user's switches on
// a remote list into Set Profile On/Off and new specific data into Profile
// Specific Data.
//
// Threads: handleCIMessage runs on the MIDI delivery thread; the "Profile
// Discovery" timer on the "MIDI2" timer thread; enable, disable and the
// user's switches (through the lists) on the message thread; inquire on the
// MIDI delivery thread (auto-inquiry after Discovery). The outstanding
// inquiries are guarded by inquiriesLock, which is held only to decide: no
// message is sent, no list changed and no listener called under it. Lock
// order: inquiriesLock before the factory's remote-table lock; never a
// profile list's lock under inquiriesLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/thread/KTimer.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MIDICIHandlerBase.h"
#include "midici/MIDICIProfileList.h"

namespace Pk {

class MIDICIMessageBuffer;

class MIDICIProfileHandler : public MIDICIHandlerBase,
                             public MIDICIProfileList::Listener,
                             public Kelo::KTimer::Listener {
public:
    /**
     * Told of what the handler does and receives, on the thread that did it
     * (see above). Must be removed before it is destroyed.
     */
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void handlerEnabled(MIDICIProfileHandler& handler) {}
        virtual void handlerDisabled(MIDICIProfileHandler& handler) {}
        virtual void handlerDestroyed(MIDICIProfileHandler& handler) {}
        virtual void inquiryReceived(MIDICIProfileHandler& handler, muid_t muid, uint8_t channel) {}
        virtual void inquiryReplyReceived(MIDICIProfileHandler& handler, muid_t muid, uint8_t channel) {}
        virtual void setProfileReceived(MIDICIProfileHandler& handler, muid_t muid, MIDICIProfileState& state,
                                        uint8_t channel) {}
        virtual void reportReceived(MIDICIProfileHandler& handler, muid_t muid, MIDICIProfileState& state,
                                    uint8_t channel) {}
        virtual void specificDataReceived(MIDICIProfileHandler& handler, muid_t muid, MIDICIProfileState& state,
                                          const uint8_t* data, int length) {}
    };

    /** One outstanding inquiry. */
    struct Discovery {
        muid_t muid = 0;
        uint8_t channel = 0;     // 0 to 15 or 127
        uint32_t due = 0;        // when it is to be sent; 0 once sent
        uint32_t sent = 0;       // when it went out
        uint32_t lastReply = 0;  // last matching reply; 0 if none
        uint32_t repliedChannels = 0;
    };

    static constexpr int TimerIntervalMs = 1515;
    static constexpr int TimerFirstDelayMs = 33;
    static constexpr int QueueDelayMs = 30;
    /** An inquiry closes this long after it went out, or after its last reply. */
    static constexpr int QuietPeriodMs = 3000;
    /** Replies never exceed this many bytes, whatever the remote can receive. */
    static constexpr int MaxReplySize = 518;

    MIDICIProfileHandler();
    /** Stops the timer, then handlerDestroyed. */
    ~MIDICIProfileHandler() override;

    /** Registered in the factory's list of all-profile-list listeners. */
    bool isEnabled() const override { return enabled.load(); }
    void enable() override;
    void disable() override;
    /** MIDI delivery thread. True when the message was a profile message that was handled. */
    bool handleCIMessage(const MIDICIMessage& message) override;
    /** Queues a port-wide inquiry for the remote device. */
    void inquire(MIDI2DeviceInfo* remote, bool isNew) override;
    void autoCategoryModeChanged() override { updateCategoryBit(); }
    void deviceChanged(MIDI2Device* previous) override { updateCategoryBit(); }

    /** Queues an inquiry for one channel (0 to 15) or the port (127): sent 30 ms later. Any thread. */
    void inquireProfiles(muid_t muid, uint8_t channel);
    /** Set Profile On or Off to a remote device. */
    bool sendSetProfile(uint8_t channel, muid_t muid, const MIDICIProfileId& id, bool on);
    /** Profile Enabled or Disabled Report to the broadcast MUID. */
    bool sendReport(uint8_t channel, const MIDICIProfileId& id, bool enabled);
    /**
     * Profile Specific Data to a remote device, addressed to the channel the
     * profile is enabled on in the remote's list (the port when it is enabled
     * port-wide, on several channels or nowhere). Nothing when the remote
     * cannot receive a message that long.
     */
    bool sendSpecificData(muid_t muid, const MIDICIProfileId& id, const std::vector<uint8_t>& data);

    /** The outstanding inquiries, as they are now (for views and tests). */
    std::vector<Discovery> outstandingInquiries() const;

    /**
     * Recomputes the Profiles bit of the owning device's categories byte from
     * the automatic category mode: mode 1 follows the enabled state, mode 2
     * also needs an own profile.
     */
    void updateCategoryBit();

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    // --- KTimer::Listener: "Profile Discovery" ("MIDI2" timer thread) -----------
    void timerCallback(Kelo::KTimer* timer) override;

    // --- MIDICIProfileList::Listener: every forwarding list, on the thread of the change
    void profileAdded(MIDICIProfileList& list, MIDICIProfileState& state) override;
    void profileRemoved(MIDICIProfileList& list, MIDICIProfileState& state) override;
    void enabledChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify) override;
    void availableChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify) override;
    void specificDataChanged(MIDICIProfileList& list, MIDICIProfileState& state) override;

private:
    void queueInquiry(muid_t muid, uint8_t channel);
    bool transmitInquiry(muid_t muid, uint8_t channel);
    /** What to do with the remote's list when an inquiry closed. */
    void inquiryClosed(const Discovery& closed);
    /** Sends the reply for one channel; optional: nothing when no own profile is available there. */
    bool sendInquiryReply(uint8_t channel, muid_t muid, bool optional);
    /** The list change goes out as a report (own list) or a Set Profile (a remote list). */
    void sendListChange(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel);
    bool send(const MIDICIMessageBuffer& message, muid_t destination);
    MIDICIProfileList* ownList() const;

    bool inquiryReceived(const MIDICIMessage& message, muid_t source, uint8_t channel);
    bool inquiryReplyReceived(const MIDICIMessage& message, muid_t source, uint8_t channel, MIDI2DeviceInfo* remote);
    bool setProfileReceived(const MIDICIMessage& message, muid_t source, uint8_t channel, bool on);
    bool reportReceived(const MIDICIMessage& message, muid_t source, uint8_t channel, bool enabled,
                        MIDI2DeviceInfo* remote);
    bool specificDataReceived(const MIDICIMessage& message, muid_t source);

    std::atomic<bool> enabled{false};
    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
    mutable std::mutex inquiriesLock;  // guards inquiries
    std::vector<Discovery> inquiries;
    Kelo::KTimer timer;
};

}  // namespace Pk
