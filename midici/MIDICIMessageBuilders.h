// Builders of the messages the framing layer sends (NAK, Invalidate MUID,
// Discovery and Reply to Discovery) and the body checks of the same messages
// when received. Free of state; any thread.
#pragma once

#include "midici/DiscoveryData.h"
#include "midici/MIDICIWire.h"

namespace Pk {

/**
 * 15 bytes: the header with type 0x7F from the identity to destination, on
 * deviceID (the device ID of the message it answers), no body. Empty when the
 * header cannot be written.
 */
MIDICIMessageBuffer buildNAK(const MIDI2DeviceInfo* identity, muid_t destination,
                             uint8_t deviceID = MIDICIHeader::WholePort);

/** 19 bytes: type 0x7E to the broadcast MUID, invalidMUID at offset 14. Empty on failure. */
MIDICIMessageBuffer buildInvalidateMUID(const MIDI2DeviceInfo* identity, muid_t invalidMUID);

/**
 * 31 bytes: type 0x70 (or 0x71 for a reply) to destination, the identity's
 * Discovery data at offsets 14 to 29. Empty on failure and when the identity's
 * MIDI-CI version is not 1: local devices speak version 1, and the version 2
 * forms carry fields (output path, function block) this program does not have.
 */
MIDICIMessageBuffer buildDiscovery(const MIDI2DeviceInfo* identity, bool isReply, muid_t destination);
/** The same with the identity's Discovery data already read (the sender logs them too). */
MIDICIMessageBuffer buildDiscovery(const MIDI2DeviceInfo* identity, bool isReply, muid_t destination,
                                   const DiscoveryData& data);

/**
 * A received Discovery or Reply to Discovery is long enough to read: at least
 * 31 bytes with version 1, more than 31 with version 2 or later (whose extra
 * trailing fields are not read).
 */
bool isCompleteDiscovery(const MIDICIMessage& message);

/** Offset of the MUID an Invalidate MUID names. */
constexpr int InvalidatedMUIDOffset = 14;

}  // namespace Pk
