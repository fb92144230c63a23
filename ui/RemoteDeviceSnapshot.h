// RemoteDeviceSnapshot: what the views show of one MIDI-CI device, copied out
// of its record. The views never keep a pointer to a record of the factory's
// remote table: a record can be removed and deleted on the "MIDI2" timer
// thread at any time after its removal was announced, while a view's update is
// still waiting on the message thread. Every update instead looks the record
// up by MUID and copies what it shows into a snapshot (RemoteRecords).
//
// RemoteRecords pins the table's records while it reads them: a record that is
// in the table when it is looked up stays readable until the look-up returns
// (the factory deletes removed records only while no such read is under way).
// Any thread.
#pragma once

#include <functional>
#include <vector>

#include "foundation/core/KString.h"
#include "midici/DiscoveryData.h"
#include "midici/MUID.h"

namespace Pk {
class MIDI2DeviceInfo;
class MIDI2Device;
}  // namespace Pk

namespace KeloUI {

struct RemoteDeviceSnapshot {
    Pk::muid_t muid = 0;
    int ciVersion = 1;
    Pk::DiscoveryData data;
    /** The record belongs to one of the program's own devices. */
    bool own = false;
    /** "X-FriendlyName", "model" and "manufacturer" of the "DeviceInfo" resource (empty when absent). */
    Kelo::KString friendlyName, model, manufacturer;

    bool operator==(const RemoteDeviceSnapshot& other) const;
    bool operator!=(const RemoteDeviceSnapshot& other) const { return !(*this == other); }

    /** Copies the record (the caller keeps it alive for the call). */
    static RemoteDeviceSnapshot of(const Pk::MIDI2DeviceInfo& record);
};

namespace RemoteRecords {

/** The snapshot of the remote record with that MUID; false when the table has none. */
bool find(Pk::muid_t muid, RemoteDeviceSnapshot& snapshot);
/** Snapshots of every remote record, in discovery order. */
std::vector<RemoteDeviceSnapshot> all();
/**
 * Calls fn with the remote record of that MUID while it is pinned (fn must not
 * keep the pointer); false when the table has no such record.
 */
bool with(Pk::muid_t muid, const std::function<void(Pk::MIDI2DeviceInfo&)>& fn);
/** The local device holding that MUID, or null (message thread: devices are removed there). */
Pk::MIDI2Device* localDevice(Pk::muid_t muid);
/**
 * with() for a remote record, or (own) for the identity record of the local
 * device holding that MUID (message thread).
 */
bool withRecord(Pk::muid_t muid, bool own, const std::function<void(Pk::MIDI2DeviceInfo&)>& fn);
/** The local device still known to the factory, or null (message thread). */
Pk::MIDI2Device* existing(Pk::MIDI2Device* device);

}  // namespace RemoteRecords

}  // namespace KeloUI
