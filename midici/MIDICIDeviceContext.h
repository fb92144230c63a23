// MIDICIDeviceContext: what the MIDI-CI message dispatch needs from the local
// device that owns it. The MIDI 2.0 device implements it; tests implement it
// with a recording fake.
//
// Every operation is called on the thread that runs the dispatcher operation
// that needs it: the MIDI delivery thread for received messages, the message
// thread for invalidateOwnMUID, any thread for sendInvalidateMUID.
#pragma once

#include "foundation/core/KString.h"
#include "midici/MUID.h"

namespace Pk {

class MIDIAlias;
class MIDI2DeviceInfo;
class MIDICIMessage;
class MIDICIMessageBuffer;

class MIDICIDeviceContext {
public:
    virtual ~MIDICIDeviceContext() = default;

    /** The device name, the first '%s' of the log lines. */
    virtual Kelo::KString ciDeviceName() const = 0;
    /** The device's own identity: its MUID and message version go into every header. */
    virtual const MIDI2DeviceInfo& ciIdentity() const = 0;
    /** A stopped device ignores every message. */
    virtual bool ciIsStopped() const = 0;
    /** A Responder NAKs messages with an unsupported version. */
    virtual bool ciIsResponder() const = 0;

    /**
     * A message from a MUID other than the own one passed the address check: if
     * a remote device with that MUID is known, it was seen now, and when input
     * differs from the one recorded for it, input and its counterpart output
     * become its ports.
     */
    virtual void ciRefreshRemote(muid_t source, MIDIAlias* input) = 0;
    /** A Discovery (0x70) or Reply to Discovery (0x71), own loop-backs included. */
    virtual void ciDiscoveryReceived(const MIDICIMessage& message, MIDIAlias* input) = 0;
    /** An Endpoint Information inquiry or reply with version 2 or later. */
    virtual void ciEndpointInformationReceived(const MIDICIMessage& message) = 0;
    /** Offers a message to the profile handler, then to the Property Exchange handler; true when consumed. */
    virtual bool ciOfferToHandlers(const MIDICIMessage& message) = 0;
    /** Tells the device's listeners, then the factory's all-device listeners, of a NAK from source. */
    virtual void ciNAKReceived(muid_t source) = 0;

    /** Gives the device a new MUID that differs from toReplace and is unused (MUIDGenerator). */
    virtual void ciGenerateMUID(muid_t toReplace) = 0;
    /** Restarts the discovery timer with that first delay when the device is open, else stops it. */
    virtual void ciRestartDiscovery(int firstDelayMs) = 0;
    /**
     * The MUID-removal steps: the factory drops the remote record of muid, the
     * Property Exchange handler and the device and factory listeners learn of
     * it (wasOwn: it was the device's own MUID), the device is marked changed.
     */
    virtual void ciRemoveMUID(muid_t muid, bool wasOwn) = 0;

    /** Routes a finished message to a MIDI output; true when the MIDI manager took it. */
    virtual bool ciSendMessage(const MIDICIMessageBuffer& message, muid_t destination) = 0;

    /** A Universal SysEx that is not MIDI-CI (the identity responder's). */
    virtual void ciUniversalSysExReceived(const MIDICIMessage& message, MIDIAlias* input) {}
    /** MIDI 2.0 packets in a SysEx; the device decides whether translation takes them. */
    virtual void ciMIDI2PacketsReceived(const MIDICIMessage& message, MIDIAlias* input) {}
};

}  // namespace Pk
