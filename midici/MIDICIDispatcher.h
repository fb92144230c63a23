// MIDICIDispatcher: the MIDI-CI link of one local device. It sorts received
// SysEx messages, validates MIDI-CI messages (version, addresses, source) and
// dispatches them by type, answers what nobody handles with a NAK, handles NAK
// and Invalidate MUID, and sends NAK and Invalidate MUID. It keeps the link
// state the device reports: the previous MUID, the time of the last received
// MIDI-CI message and the count of messages sent since the device started.
//
// Threads: processMIDIMessage, processCIMessage and sendNAK run on the MIDI
// delivery thread; invalidateOwnMUID on the message thread; sendInvalidateMUID
// on any. The link state is atomic. The dispatcher takes no lock of its own;
// the device context calls may take the factory's.
#pragma once

#include <atomic>
#include <cstdint>

#include "midici/MUID.h"

namespace Pk {

class MIDIAlias;
class MIDICIDeviceContext;
class MIDICIMessage;

class MIDICIDispatcher {
public:
    /** The device must outlive the dispatcher. */
    explicit MIDICIDispatcher(MIDICIDeviceContext& device);
    MIDICIDispatcher(const MIDICIDispatcher&) = delete;
    MIDICIDispatcher& operator=(const MIDICIDispatcher&) = delete;

    /**
     * Entry for every SysEx received on a port the device listens to. Ignored
     * while the device is stopped or when it does not start with 0xF0. A MIDI-CI
     * message is copied and processed; other Universal SysEx and MIDI 2.0
     * packet messages go to the device.
     */
    void processMIDIMessage(const MIDICIMessage& message, MIDIAlias* input);
    /** Validation and dispatch of one MIDI-CI message (at least 15 bytes, isCIMessage). */
    void processCIMessage(const MIDICIMessage& message, MIDIAlias* input);

    /**
     * Whether a received message of this type that no handler consumed is
     * answered with a NAK. ACK, NAK and the profile reports (sent to the
     * broadcast MUID) are not inquiries: a NAK to them would only start a
     * pointless exchange, so they are ignored with a debug line.
     */
    static bool answersWithNAK(uint8_t type);

    /**
     * A NAK to the source of incoming, on its device ID; false when it cannot
     * be built or sent, or when the source is the broadcast MUID.
     */
    bool sendNAK(const MIDICIMessage& incoming);
    /** An Invalidate MUID for muid, sent to the broadcast MUID. */
    bool sendInvalidateMUID(muid_t muid);
    /** The user's "new MUID": invalidate the current one, remove it, draw another. Nothing while stopped. */
    void invalidateOwnMUID();

    /** The MUID a remote Invalidate MUID took from this device; 0 until then. */
    muid_t previousMUID() const { return previous.load(); }
    /** nowMs() of the last MIDI-CI message that passed the address checks. */
    uint32_t lastMessageReceived() const { return lastReceived.load(); }

    /** MIDI-CI messages built since the device started; the MUID collision rule reads it. */
    uint32_t sentMessageCount() const { return sentCount.load(); }
    void countSentMessage() { sentCount.fetch_add(1); }
    void resetSentMessageCount() { sentCount.store(0); }

private:
    /**
     * The one place a message that passed the checks but that nobody consumed
     * ends: a NAK (with its log line), or for the types answersWithNAK refuses
     * a debug line.
     */
    void notHandled(const MIDICIMessage& message);
    void invalidateMUIDReceived(const MIDICIMessage& message);
    void nakReceived(const MIDICIMessage& message);

    MIDICIDeviceContext& device;
    std::atomic<muid_t> previous{NoMUID};
    std::atomic<uint32_t> lastReceived{0};
    std::atomic<uint32_t> sentCount{0};
};

}  // namespace Pk
