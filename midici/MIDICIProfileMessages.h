// The Profile Configuration messages (types 0x20 to 0x25 and 0x2F): their
// layout, builders for what the profile handler sends and the length rules
// for what it receives. Every body starts at byte 14, after the MIDI-CI
// header; byte 2 carries the channel (0x00 to 0x0F, or 0x7F for the port).
//
//   0x20 Profile Inquiry            15 bytes, no body
//   0x21 Reply to Profile Inquiry   19 + 5 * (E + D): E (14 bit) at 14, E IDs,
//                                   D (14 bit), D IDs
//   0x22/0x23 Set Profile On/Off    20 bytes: ID at 14
//   0x24/0x25 Enabled/Disabled Report   20 bytes: ID at 14, to the broadcast MUID
//   0x2F Profile Specific Data      24 + N: ID at 14, N (28 bit) at 19, data from 23
//
// Devices speaking a later message version add fields after these (a Set
// Profile On of version 2 carries a channel count); receivers read the fields
// above and accept the rest.
//
// Free of state; any thread.
#pragma once

#include <cstdint>

#include "midici/MIDICIWire.h"
#include "midici/MIDICIProfileId.h"

namespace Pk {

namespace MIDICIProfileLayout {
constexpr int InquiryLength = 15;
constexpr int CountOffset = 14;       // E of a reply
constexpr int FirstIdOffset = 16;     // first enabled ID of a reply
constexpr int ReplyFixedLength = 19;  // a reply without IDs
constexpr int IdOffset = 14;          // ID of Set Profile, reports and specific data
constexpr int SetLength = 20;         // Set Profile On/Off and the reports
constexpr int DataLengthOffset = 19;  // N of specific data
constexpr int DataOffset = 23;
constexpr int DataFixedLength = 24;   // specific data without data bytes
/** Bytes a reply with n IDs takes. */
constexpr int replyLength(int n) { return ReplyFixedLength + MIDICIProfileId::Size * n; }
}  // namespace MIDICIProfileLayout

/** 0x20 to destination on channel. Empty when the header cannot be written. */
MIDICIMessageBuffer buildProfileInquiry(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination);
/** 0x21 on channel with the enabled IDs, then the disabled ones. */
MIDICIMessageBuffer buildProfileInquiryReply(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination,
                                             const MIDICIProfileId* enabledIds, int enabledCount,
                                             const MIDICIProfileId* disabledIds, int disabledCount);
/** 0x22 (on) or 0x23 (off) for id on channel. */
MIDICIMessageBuffer buildSetProfile(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination,
                                    const MIDICIProfileId& id, bool on);
/** 0x24 (enabled) or 0x25 (disabled) for id on channel, to the broadcast MUID. */
MIDICIMessageBuffer buildProfileReport(const MIDI2DeviceInfo* identity, uint8_t channel, const MIDICIProfileId& id,
                                       bool enabled);
/** 0x2F for id on channel with length data bytes. */
MIDICIMessageBuffer buildProfileSpecificData(const MIDI2DeviceInfo* identity, uint8_t channel, muid_t destination,
                                             const MIDICIProfileId& id, const uint8_t* data, int length);

}  // namespace Pk
