// The "DeviceInfo" resource of MIDICIPropertyExchangeData: its texts, their
// "(unknown)" defaults, and the identity numbers it shares with the Discovery
// data.
#include "foundation/log/KLog.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDICIPropertyExchangeData.h"

using Kelo::KMutexLock;
using Kelo::KString;
using Kelo::KVar;

namespace Pk {

namespace {

// These are the four texts that get "(unknown)" defaults; "serialNumber" is read but never
// defaulted.
const char* const TextMembers[] = {"manufacturer", "family", "model", "version"};

/**
 * The first count items of the member as 7-bit numbers into bytes; false when
 * the member is not an array of at least count integral numbers from 0 to 127.
 */
bool readIdBytes(const KVar& deviceInfo, const char* member, int count, uint32_t* bytes)
{
    const KVar* array = deviceInfo.member(member);
    if (!array || !array->isArray() || array->count() < count)
        return false;
    for (int i = 0; i < count; ++i) {
        const KVar& item = array->item(i);
        KVar::Kind kind = item.kind();
        // Only numeric kinds pass, so a text "5" or a bool rejects the whole member.
        if (kind != KVar::KindInt && kind != KVar::KindInt64 && kind != KVar::KindDouble)
            return false;
        double value = item.toDouble();
        // The negated range test also rejects NaN, and the int round trip rejects fractions: 64.0
        // passes, while 64.5 and -1 fail.
        if (!(value >= 0 && value <= 127) || value != static_cast<double>(static_cast<int>(value)))
            return false;
        // Earlier items may already be written into bytes when a later item fails, so callers use
        // bytes only on true.
        bytes[i] = static_cast<uint32_t>(value);
    }
    return true;
}

KVar idArray(std::initializer_list<uint32_t> bytes)
{
    KVar array(KVar::KindArray);
    for (uint32_t b : bytes)
        array.append(static_cast<int>(b & 0x7F));
    return array;
}

}  // namespace

bool MIDICIPropertyExchangeData::applyDeviceInfoDefaultsLocked()
{
    KVar* deviceInfo = store.member(MIDICIResource::DeviceInfo);
    // A missing or non-object "DeviceInfo" is left alone and counts as unchanged.
    if (!deviceInfo || !deviceInfo->isObject())
        return false;
    bool changed = false;
    for (const char* member : TextMembers) {
        const KVar* text = deviceInfo->member(member);
        // A text is kept only when it is present, is a text and is non-empty; {"model": 5} gets
        // "(unknown)" and reports a change.
        if (!text || !text->isText() || text->toString().isEmpty()) {
            deviceInfo->setMember(member, MIDICIResource::UnknownText);
            changed = true;
        }
    }
    return changed;
}

void MIDICIPropertyExchangeData::applyDeviceInfoDefaults()
{
    beginUpdate();
    bool changed;
    {
        KMutexLock guard(lock);
        changed = applyDeviceInfoDefaultsLocked();
    }
    // Both flags are marked only when a default was actually written.
    if (changed)
        markPending(PendingResourceList | PendingDeviceInfo);
    endUpdate();
}

KString MIDICIPropertyExchangeData::deviceInfoText(const char* member) const
{
    KMutexLock guard(lock);
    const KVar* deviceInfo = store.member(MIDICIResource::DeviceInfo);
    return deviceInfo ? deviceInfo->memberText(member) : KString();
}

KString MIDICIPropertyExchangeData::manufacturerText() const { return deviceInfoText("manufacturer"); }
KString MIDICIPropertyExchangeData::familyText() const { return deviceInfoText("family"); }
KString MIDICIPropertyExchangeData::modelText() const { return deviceInfoText("model"); }
KString MIDICIPropertyExchangeData::versionText() const { return deviceInfoText("version"); }
KString MIDICIPropertyExchangeData::serialNumber() const { return deviceInfoText("serialNumber"); }

bool MIDICIPropertyExchangeData::setDeviceInfoText(const char* member, const KString& text)
{
    beginUpdate();
    bool stored = false;
    {
        KMutexLock guard(lock);
        // An absent "DeviceInfo" is first created as an empty object, without the "(unknown)"
        // defaults. One that is present but not an object blocks the write.
        if (!store.hasMember(MIDICIResource::DeviceInfo))
            store.setMember(MIDICIResource::DeviceInfo, KVar(KVar::KindObject));
        KVar* deviceInfo = store.member(MIDICIResource::DeviceInfo);
        if (deviceInfo && deviceInfo->isObject()) {
            deviceInfo->setMember(member, text);
            stored = true;
        }
    }
    if (stored)
        markPending(PendingResourceList | PendingDeviceInfo);
    else
        Kelo::printMessage("MIDI 2.0 info: cannot store device info.");
    endUpdate();
    return stored;
}

bool MIDICIPropertyExchangeData::setManufacturerText(const KString& text) { return setDeviceInfoText("manufacturer", text); }
bool MIDICIPropertyExchangeData::setFamilyText(const KString& text) { return setDeviceInfoText("family", text); }
bool MIDICIPropertyExchangeData::setModelText(const KString& text) { return setDeviceInfoText("model", text); }
bool MIDICIPropertyExchangeData::setVersionText(const KString& text) { return setDeviceInfoText("version", text); }

void MIDICIPropertyExchangeData::readDiscoveryIds(DiscoveryData& data) const
{
    KMutexLock guard(lock);
    const KVar* deviceInfo = store.member(MIDICIResource::DeviceInfo);
    // Without an object "DeviceInfo", data is left untouched.
    if (!deviceInfo || !deviceInfo->isObject())
        return;
    uint32_t e[4];
    // Manufacturer takes the first item as its high byte, while family, model and version take the
    // first item as the low byte. For example, familyId [1, 2] gives 0x0201 = 513, and versionId
    // [1, 2, 3, 4] gives 0x04030201. A member that fails leaves its field as it was.
    if (readIdBytes(*deviceInfo, "manufacturerId", 3, e))
        data.manufacturer = e[0] << 16 | e[1] << 8 | e[2];
    if (readIdBytes(*deviceInfo, "familyId", 2, e))
        data.family = static_cast<uint16_t>(e[1] << 8 | e[0]);
    if (readIdBytes(*deviceInfo, "modelId", 2, e))
        data.model = static_cast<uint16_t>(e[1] << 8 | e[0]);
    if (readIdBytes(*deviceInfo, "versionId", 4, e))
        data.version = e[3] << 24 | e[2] << 16 | e[1] << 8 | e[0];
}

bool MIDICIPropertyExchangeData::writeDiscoveryIds(const DiscoveryData& data)
{
    beginUpdate();
    bool changed = false;
    {
        KMutexLock guard(lock);
        KVar* deviceInfo = store.member(MIDICIResource::DeviceInfo);
        // Only an existing object is written to; no "DeviceInfo" is created here.
        if (deviceInfo && deviceInfo->isObject()) {
            uint32_t m = data.manufacturer, f = data.family, o = data.model, v = data.version;
            // The byte orders mirror readDiscoveryIds, so a value whose bytes are each below 128
            // reads back unchanged; for example, manufacturer 0x123456 is written as [18, 52, 86]
            // and read back as 0x123456.
            const std::pair<const char*, KVar> ids[] = {
                {"manufacturerId", idArray({m >> 16, m >> 8, m})},
                {"familyId", idArray({f, f >> 8})},
                {"modelId", idArray({o, o >> 8})},
                {"versionId", idArray({v, v >> 8, v >> 16, v >> 24})},
            };
            for (const auto& id : ids) {
                const KVar* old = deviceInfo->member(id.first);
                // Each array is replaced only when it is missing or different, so rewriting the
                // same IDs marks nothing and returns false.
                if (!old || !old->equals(id.second)) {
                    deviceInfo->setMember(id.first, id.second);
                    changed = true;
                }
            }
        }
    }
    if (changed)
        markPending(PendingResourceList | PendingDeviceInfo);
    endUpdate();
    return changed;
}

}  // namespace Pk
