#include "ui/RemoteDeviceSnapshot.h"

#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"

namespace KeloUI {

bool RemoteDeviceSnapshot::operator==(const RemoteDeviceSnapshot& other) const
{
    return muid == other.muid && ciVersion == other.ciVersion && data == other.data && own == other.own &&
           friendlyName == other.friendlyName && model == other.model && manufacturer == other.manufacturer;
}

RemoteDeviceSnapshot RemoteDeviceSnapshot::of(const Pk::MIDI2DeviceInfo& record)
{
    RemoteDeviceSnapshot snapshot;
    snapshot.muid = record.muid();
    snapshot.ciVersion = record.ciVersion();
    snapshot.data = record.discoveryData();
    snapshot.own = record.isOwn();
    const Pk::MIDICIPropertyExchangeData& properties = record.properties();
    snapshot.friendlyName = properties.friendlyName();
    snapshot.model = properties.modelText();
    snapshot.manufacturer = properties.manufacturerText();
    return snapshot;
}

namespace RemoteRecords {

namespace {

/**
 * Keeps the records found in the table readable: the factory deletes a removed
 * record only while no received message is being processed, and it takes a
 * record out of the table before it announces and deletes it. A record found
 * in the table after the pin was taken therefore outlives the pin.
 */
using Pin = Pk::MIDI2Factory::ReceiveScope;

}  // namespace

bool with(Pk::muid_t muid, const std::function<void(Pk::MIDI2DeviceInfo&)>& fn)
{
    if (!Pk::MIDI2Factory::exists())
        return false;
    Pin pin;
    Pk::MIDI2DeviceInfo* record = Pk::MIDI2Factory::getInstance()->findRemote(muid);
    if (!record)
        return false;
    fn(*record);
    return true;
}

bool find(Pk::muid_t muid, RemoteDeviceSnapshot& snapshot)
{
    return with(muid, [&snapshot](Pk::MIDI2DeviceInfo& record) { snapshot = RemoteDeviceSnapshot::of(record); });
}

std::vector<RemoteDeviceSnapshot> all()
{
    std::vector<RemoteDeviceSnapshot> result;
    if (!Pk::MIDI2Factory::exists())
        return result;
    Pin pin;
    Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
    const int count = factory->getRemoteCount();
    result.reserve(static_cast<size_t>(count));
    // Each step takes the table lock on its own; a record removed meanwhile
    // shifts the indexes, which at worst skips a record until the next walk
    // (every removal triggers one).
    for (int i = 0; i < count; ++i)
        if (Pk::MIDI2DeviceInfo* record = factory->getRemote(i))
            result.push_back(RemoteDeviceSnapshot::of(*record));
    return result;
}

Pk::MIDI2Device* localDevice(Pk::muid_t muid)
{
    if (!Pk::MIDI2Factory::exists())
        return nullptr;
    return Pk::MIDI2Factory::getInstance()->findDeviceByMUID(muid);
}

bool withRecord(Pk::muid_t muid, bool own, const std::function<void(Pk::MIDI2DeviceInfo&)>& fn)
{
    if (!own)
        return with(muid, fn);
    Pk::MIDI2Device* device = localDevice(muid);
    if (!device)
        return false;
    fn(device->identity());
    return true;
}

Pk::MIDI2Device* existing(Pk::MIDI2Device* device)
{
    if (!device || !Pk::MIDI2Factory::exists())
        return nullptr;
    Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
    for (int i = 0; i < factory->getDeviceCount(); ++i)
        if (factory->getDevice(i) == device)
            return device;
    return nullptr;
}

}  // namespace RemoteRecords

}  // namespace KeloUI
