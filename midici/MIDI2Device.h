// MIDI2Device: one local MIDI-CI device bound to a MIDI input and output (or to
// all MIDI ports). It requests its ports through the MIDI manager, sends
// Discovery on a timer, answers Discovery, Identity Request and Endpoint
// Information, keeps the remote devices that answer in the factory's remote
// table, recognises its own messages coming back and MUID collisions, and
// reports all of this to its listeners. It owns its identity record, a
// MIDI-CI dispatcher (validation and dispatch of received messages, NAK and
// Invalidate MUID), a profile handler and a Property Exchange handler.
//
// Threads: construction, configuration, start and stop on the message thread;
// received messages and the replies to them on the MIDI delivery thread; the
// discovery timer on the "MIDI2" timer thread; port notifications on the
// thread of the MIDI manager's change. The fields read across threads are
// atomic; port requests run under the MIDI layer mutex. The device never holds a
// lock of its own while it sends or calls into the MIDI manager.
//
// The implementation is split: MIDI2Device.cpp (construction, configuration,
// start and stop, listeners), MIDI2DevicePorts.cpp (port requests, state,
// MIDI manager callbacks, sending), MIDI2DeviceDiscovery.cpp (discovery timer,
// Discovery and its reply, remote records, MUID changes) and
// MIDI2DeviceReplies.cpp (Identity Request and Endpoint Information).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KTimer.h"
#include "midi/MIDIAlias.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MidiManagerListeners.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIDeviceContext.h"
#include "midici/MIDICIDispatcher.h"
#include "midici/MIDICIAutoInquiries.h"
#include "midici/MIDICIProfileHandler.h"
#include "midici/MIDICIPropertyExchangeData.h"
#include "midici/MIDICIPropertyExchangeHandler.h"
#include "foundation/thread/KLeafMutex.h"
#include "midici/MIDI2Translator.h"

namespace Pk {

class MIDICIMessage;
class MIDICIMessageBuffer;
class MIDI2Factory;

class MIDI2Device : public Kelo::KTimer::Listener,
                    public MidiManagerDeviceControlListener,
                    public MIDIMessageListener,
                    public MidiDeviceListListener,
                    public MIDI2Translator::Listener,
                    public MIDIDeviceRequester,
                    public MIDICIPropertyExchangeData::Listener,
                    public MIDICIDeviceContext {
public:
    enum Type { Myself = 0, Proxy = 1 };

    enum State {
        StateStopped = 0,
        StatePortMissing = 1,
        StateClosed = 2,
        StatePending = 3,
        StateOpening = 4,
        StateOpen = 5
    };

    /**
     * Told of what happens to a device. A listener registers with one device or
     * with the factory for all devices; it must be removed (from every device
     * and the factory) before it is destroyed.
     */
    class Listener {
    public:
        virtual ~Listener() = default;
        /**
         * A change of state or configuration. "MIDI2" timer thread, coalesced by
         * the factory's change timer.
         */
        virtual void deviceChanged(MIDI2Device* device) {}
        /**
         * Discovery or a Reply to Discovery came from remote (isNew: its record was
         * just created; isReply: it was a reply). MIDI delivery thread. The record
         * stays valid until the factory's remoteDeviceRemoved for it.
         */
        virtual void remoteDeviceDiscovered(MIDI2Device* device, MIDI2DeviceInfo* remote, bool isNew, bool isReply) {}
        /** A NAK came from source. MIDI delivery thread. */
        virtual void nakReceived(MIDI2Device* device, muid_t source) {}
        /**
         * muid was invalidated (wasOwn: it was the device's own MUID). MIDI delivery
         * thread for a remote Invalidate MUID or a MUID collision, the message thread
         * for stop and the user's new MUID.
         */
        virtual void muidInvalidated(MIDI2Device* device, muid_t muid, bool wasOwn) {}
    };

    /** Delays and intervals of the discovery timer. */
    static constexpr int DiscoveryFirstDelayMs = 50;
    static constexpr int DiscoveryFollowUpDelayMs = 3000;
    static constexpr int DiscoveryIntervalMs = 20000;
    /** A Discovery from a local device within this time is its own coming back. */
    static constexpr int LoopBackWindowMs = 1000;
    /** A record not heard for this long may be a remote device that changed its MUID. */
    static constexpr int MUIDChangeMinimumAgeMs = 1000;
    /** The smallest receivable SysEx size a remote device may report. */
    static constexpr int MinimumReceiveSize = 128;
    static constexpr int DefaultReceiveSize = 512;
    /** The manufacturer ID of a Myself device: 00 2A 1C. */
    static constexpr uint32_t OwnManufacturerID = 0x002A1C;

    explicit MIDI2Device(const Kelo::KString& name);
    /** The ports by name (created in the alias manager when missing); an empty name gives no port. */
    MIDI2Device(const Kelo::KString& name, const Kelo::KString& inputName, const Kelo::KString& outputName);
    MIDI2Device(const Kelo::KString& name, MIDIAlias* input, MIDIAlias* output);
    /** Stops the device first. */
    ~MIDI2Device() override;

    static Kelo::KString stateToText(int state);

    // --- Configuration (message thread) ---------------------------------------------
    Kelo::KString getName() const;
    /** Restarts discovery when open. */
    void setName(const Kelo::KString& name);
    int getType() const { return type.load(); }
    /** Applies the identity defaults of the type; restarts discovery when open. */
    void setType(int type);
    bool isEnabled() const { return enabled.load(); }
    /** Enabling starts the device with a new MUID when the factory runs; disabling stops it. */
    void setEnabled(bool on);
    bool isResponder() const { return responder.load(); }
    void setIsResponder(bool on);
    bool isInitiator() const { return initiator.load(); }
    void setIsInitiator(bool on);
    bool isAllMIDIPorts() const { return allMIDIPorts.load(); }
    void setAllMIDIPorts(bool on);
    bool isSendRegularDiscovery() const { return regularDiscovery.load(); }
    void setSendRegularDiscovery(bool on);
    void setDiscoverOnOpen(bool on);
    bool isDiscoveryFollowUp() const { return discoveryFollowUp.load(); }
    void setDiscoveryFollowUp(bool on) { discoveryFollowUp.store(on); }
    MIDIAlias* getInput() const { return input.load(); }
    MIDIAlias* getOutput() const { return output.load(); }
    /** Releases the ports no longer used, then requests the new ones. */
    void setPorts(MIDIAlias* input, MIDIAlias* output);
    Kelo::KString getPropertiesFile() const;
    /** Loads the own resources from the file (an empty name empties them); restarts discovery when open. */
    void setPropertiesFile(const Kelo::KString& path);
    bool isTranslationAvailable() const { return translationAvailable.load(); }
    void setTranslationAvailable(bool on);
    bool isTranslationForced() const { return translationForced.load(); }
    void setTranslationForced(bool on);
    /**
     * Translation between MIDI 1.0 and packet SysEx runs while the factory's UMP
     * switch is on and translation is forced, or available and negotiated. Any thread.
     */
    bool isTranslationActive() const;
    MIDI2Translator& translator() { return midiTranslator; }

    // --- Run state ------------------------------------------------------------------------
    int getState() const { return state.load(); }
    bool isStopped() const { return getState() == StateStopped; }
    bool isOpen() const { return getState() == StateOpen; }
    /** Starts a stopped device (enabled, factory started); a new MUID when asked. Message thread. */
    bool start(bool newMUID = true);
    /** Sends Invalidate MUID, releases the ports, MUID 0. Message thread. */
    void stop();
    /** When open, restarts the discovery timer with a first delay of 1 ms (immediately) or 50 ms. */
    void discoverNow(bool immediately);
    bool isDiscoveryTimerActive() const { return discoveryTimer.isActive(); }

    // --- Identity --------------------------------------------------------------------------
    MIDI2DeviceInfo& identity() { return info; }
    const MIDI2DeviceInfo& identity() const { return info; }
    muid_t getMUID() const { return info.muid(); }
    /** Stores the Discovery data (masked, mirrored into "DeviceInfo"); restarts discovery when open. */
    void setDiscoveryData(const DiscoveryData& data);
    /** Sets or clears one bit of the categories byte; nothing when it is already so. Any thread. */
    void setCategoryBit(uint8_t bit, bool on);

    /** The remote devices waiting for their automatic inquiries (for views and tests). */
    const MIDICIAutoInquiries& automaticInquiries() const { return autoInquiries; }
    MIDICIProfileHandler& profileHandler() { return profiles; }
    MIDICIPropertyExchangeHandler& propertyExchangeHandler() { return propertyExchange; }

    // --- MIDI-CI link --------------------------------------------------------------------------
    /** Entry for one SysEx from a port the device listens to (MIDI delivery thread). */
    void processMIDIMessage(const MIDICIMessage& message, MIDIAlias* input);
    void processCIMessage(const MIDICIMessage& message, MIDIAlias* input);
    /** Routes a finished message to a MIDI output; true when the MIDI manager took it. Any thread. */
    bool sendCIMessage(const MIDICIMessageBuffer& message, muid_t destination);
    bool sendNAK(const MIDICIMessage& incoming) { return dispatcher.sendNAK(incoming); }
    bool sendInvalidateMUID(muid_t muid) { return dispatcher.sendInvalidateMUID(muid); }
    /** The user's "new MUID": invalidate the current MUID and draw another. Message thread. */
    void invalidateOwnMUID() { dispatcher.invalidateOwnMUID(); }
    /** Draws and stores a new MUID other than toReplace and every MUID in use. */
    void generateMUID(muid_t toReplace);
    /** Discovery (or a Reply to Discovery) to destination; false when refused or not sent. Any thread. */
    bool sendDiscovery(bool isReply, muid_t destination);

    muid_t previousMUID() const { return dispatcher.previousMUID(); }
    uint32_t sentMessageCount() const { return dispatcher.sentMessageCount(); }
    /** A Discovery (not a reply) went out within the last ms milliseconds. */
    bool sentDiscoveryWithin(int ms) const;
    uint32_t lastMessageReceived() const { return dispatcher.lastMessageReceived(); }

    // --- Listeners ----------------------------------------------------------------------------
    void addListener(Listener* listener);
    /**
     * After it returns, no callback to the listener is under way on another
     * thread (it waits for them), so the listener may be destroyed.
     */
    void removeListener(Listener* listener);

    /** Set by every change, cleared by the factory's change notification. */
    bool isChanged() const { return changedFlag.load(); }
    bool takeChanged() { return changedFlag.exchange(false); }
    /** Marks the device changed; the factory tells the listeners later. Any thread. */
    void markChanged();
    /** deviceChanged to the device's own listeners, now, on the caller's thread (the factory's timer). */
    void notifyDeviceChanged();

    // --- KTimer::Listener: the discovery timer ("MIDI2" timer thread) ----------------------
    void timerCallback(Kelo::KTimer* timer) override;
    // --- MIDIMessageListener (MIDI delivery thread, or the sender's thread for outgoing data) -
    void processMessage(MIDIAlias* port, const MidiPacket& packet, int& continueDelivery) override;
    // --- MIDI2Translator::Listener (the delivering thread; MIDI2DeviceTranslation.cpp) -----
    /** Wraps the packet as packet SysEx and sends it to the Output port. */
    void sendUMP(const uint32_t* words, int count) override;
    /** Hands the MIDI 1.0 bytes to the MIDI manager as received on the Input port. */
    void sendMIDI1(const uint8_t* data, int length) override;
    // --- MidiDeviceListListener and MidiManagerDeviceControlListener ---------------------------
    void portListChanged() override;
    void portOpened(int index, int isInput) override;
    void portClosed(int index, int isInput) override;
    void portNotice(int index, int isInput, const Kelo::KString& text) override;
    // --- MIDICIPropertyExchangeData::Listener: the own resources ----------------------------------
    void deviceInfoChanged(MIDICIPropertyExchangeData& data) override;

    // --- MIDICIDeviceContext (called by the dispatcher) ----------------------------------------
    Kelo::KString ciDeviceName() const override { return getName(); }
    const MIDI2DeviceInfo& ciIdentity() const override { return info; }
    bool ciIsStopped() const override { return isStopped(); }
    bool ciIsResponder() const override { return isResponder(); }
    void ciRefreshRemote(muid_t source, MIDIAlias* input) override;
    void ciDiscoveryReceived(const MIDICIMessage& message, MIDIAlias* input) override;
    void ciEndpointInformationReceived(const MIDICIMessage& message) override;
    bool ciOfferToHandlers(const MIDICIMessage& message) override;
    void ciNAKReceived(muid_t source) override;
    void ciGenerateMUID(muid_t toReplace) override { generateMUID(toReplace); }
    void ciRestartDiscovery(int firstDelayMs) override;
    void ciRemoveMUID(muid_t muid, bool wasOwn) override;
    bool ciSendMessage(const MIDICIMessageBuffer& message, muid_t destination) override
    {
        return sendCIMessage(message, destination);
    }
    void ciUniversalSysExReceived(const MIDICIMessage& message, MIDIAlias* input) override;

    // --- Replies (MIDI2DeviceReplies.cpp) -------------------------------------------------------
    /** The Identity Reply to an Identity Request on channel; empty when the manufacturer is 0. */
    static std::vector<uint8_t> buildIdentityReply(const DiscoveryData& data, uint8_t channel);
    /** Reply to Endpoint Information with status to destination; false when not sent. */
    bool sendEndpointInformationReply(uint8_t status, muid_t destination);

private:
    friend class MIDI2Factory;

    void initialise(const Kelo::KString& name, MIDIAlias* input, MIDIAlias* output);
    void applyTypeDefaults();
    void restartDiscoveryWhenOpen();
    void restartDiscoveryTimer(int firstDelayMs);
    void stopDiscoveryTimer();
    void enableHandlers(bool on);
    /** A new input (and its counterpart as output) for remote when port differs from its input. */
    void updateRemotePorts(MIDI2DeviceInfo* remote, MIDIAlias* port);
    /** The enabled handlers with automatic inquiry on inquire remote (timer thread). */
    void inquireAutomatically(MIDI2DeviceInfo& remote);
    /** sendDiscovery with the device name already at hand (a reply names it twice). */
    bool sendDiscovery(bool isReply, muid_t destination, const Kelo::KString& deviceName);

    // Ports (MIDI2DevicePorts.cpp).
    /** Requests or releases the ports for the current state and configuration. */
    void updatePortRequests();
    void releaseAllPorts();
    void evaluateState();
    bool isOwnPort(int index, int isInput) const;
    bool isPortOpen(MIDIAlias* alias) const;
    /** The alias a message is sent through: the input for a Proxy, the output otherwise. */
    MIDIAlias* sendingPort() const;

    // Discovery (MIDI2DeviceDiscovery.cpp), received in these steps.
    struct DiscoveredRemote {
        MIDI2DeviceInfo* record;
        bool isNew;
        bool rekeyed;
    };
    /** Returns the data the known record held (empty without one), read once for the caller. */
    DiscoveryData logDiscoveryReceived(const MIDICIMessage& message, MIDIAlias* port, const DiscoveryData& data,
                                       MIDI2DeviceInfo* known, const Kelo::KString& deviceName);
    /** The data with a receive size below the minimum raised to it (with the warning line). */
    DiscoveryData withValidReceiveSize(DiscoveryData data, muid_t source, MIDIAlias* port,
                                       const Kelo::KString& deviceName);
    /** This device's own Discovery came back (logged): it is ignored. */
    bool isOwnDiscovery(muid_t source, const DiscoveryData& received, const Kelo::KString& deviceName);
    /**
     * A Discovery under this device's MUID from someone else: a new MUID. True
     * when the collision was answered with Invalidate MUID and the Discovery
     * ends here; false when nothing had gone out under the old MUID yet.
     */
    bool answeredMUIDCollision(const Kelo::KString& deviceName);
    /** The sender's record: known, taken over from a device that changed its MUID, or new; null when none. */
    DiscoveredRemote fileDiscoveredRemote(MIDI2Factory& factory, MIDI2DeviceInfo* known, muid_t source,
                                          const DiscoveryData& data, MIDIAlias* port, bool isReply);
    /** Replied flag, version, data and ports of a new, re-keyed or changed record. */
    /** storedBefore: the record's data when the caller read them already, else null. */
    void storeDiscoveredRemote(MIDI2Factory& factory, const DiscoveredRemote& remote, const DiscoveryData& data,
                               uint8_t version, bool isReply, MIDIAlias* port, const DiscoveryData* storedBefore);
    void notifyRemoteDiscovered(MIDI2DeviceInfo* remote, bool isNew, bool isReply);
    void notifyMUIDInvalidated(muid_t muid, bool wasOwn);

    // Translation (MIDI2DeviceTranslation.cpp).
    /**
     * Offers a message of port to the translator: a packet SysEx on the MIDI-CI
     * side (ciSide), a MIDI 1.0 channel voice message on the other. True when
     * it was translated, so the MIDI manager delivers it no further.
     */
    bool translateMessage(MIDIAlias* port, const MidiPacket& packet, bool ciSide);

    // Replies (MIDI2DeviceReplies.cpp).
    void identityRequestReceived(const MIDICIMessage& message, MIDIAlias* input);

    mutable Kelo::KLeafMutex textLock;  // guards name and propertiesFile (a leaf lock)
    Kelo::KString name;
    Kelo::KString propertiesFile;
    std::atomic<int32_t> type{Proxy};
    std::atomic<int32_t> state{StateStopped};
    std::atomic<bool> enabled{true};
    std::atomic<bool> translationAvailable{false};
    std::atomic<bool> translationForced{false};
    /** Nothing sets it: Protocol Negotiation is not answered. */
    std::atomic<bool> translationNegotiated{false};
    std::atomic<MIDIAlias*> input{nullptr};
    std::atomic<MIDIAlias*> output{nullptr};
    std::atomic<bool> responder{true};
    std::atomic<bool> initiator{false};
    std::atomic<bool> allMIDIPorts{false};
    std::atomic<bool> changedFlag{false};
    std::atomic<bool> discoverOnOpen{true};
    std::atomic<bool> discoveryFollowUp{true};
    std::atomic<bool> regularDiscovery{false};
    /** The first delay the discovery timer was last started with. */
    std::atomic<int> discoveryFirstDelay{DiscoveryFirstDelayMs};
    std::atomic<uint32_t> lastDiscoveryMs{0};
    std::atomic<bool> discoverySent{false};

    MIDI2DeviceInfo info;
    MIDICIDispatcher dispatcher;
    MIDICIProfileHandler profiles;
    MIDICIPropertyExchangeHandler propertyExchange;
    Kelo::KTimer discoveryTimer;
    /** Attached while the device runs; used on the delivering threads only (it guards its own state). */
    MIDI2Translator midiTranslator;
    /** Paces the handlers' automatic inquiries after Discovery; goes before the handlers. */
    MIDICIAutoInquiries autoInquiries{[this](MIDI2DeviceInfo& remote) { inquireAutomatically(remote); }};

    /** The aliases this device requested, under the MIDI layer mutex. */
    MIDIAliasList requestedPorts;
    /** Registered with the MIDI manager's incoming and outgoing message listeners. */
    std::atomic<bool> listeningToMessages{false};

    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
};

}  // namespace Pk
