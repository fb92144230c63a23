// MIDI2DeviceInfo: the record of one MIDI-CI device and its batched notifications.
#include "midici/MIDI2DeviceInfo.h"

#include "foundation/log/KLog.h"
#include "midici/MIDICIText.h"

using Kelo::KList;
using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

namespace {

/** A local record's data as stored: 7-bit lanes, the receive size at most MaximumOwnReceiveSize. */
DiscoveryData ownData(const DiscoveryData& data, uint32_t& cutFrom)
{
    // The data are masked first, then the receive size is checked: 20,000 stores 16,384 with
    // cutFrom 20,000, while 16,384 or less leaves cutFrom at 0.
    DiscoveryData result = data.masked();
    cutFrom = 0;
    if (result.receiveSize > MIDI2DeviceInfo::MaximumOwnReceiveSize) {
        cutFrom = result.receiveSize;
        result.receiveSize = MIDI2DeviceInfo::MaximumOwnReceiveSize;
    }
    return result;
}

void reportCut(uint32_t cutFrom)
{
    // A cutFrom of 0 means nothing was cut, since a cut size is always above
    // MaximumOwnReceiveSize.
    if (cutFrom)
        Kelo::reportWarning("MIDI 2.0: a receive size of %u bytes is more than the sequencer input takes in one "
                            "piece; %u bytes are used",
                            cutFrom, MIDI2DeviceInfo::MaximumOwnReceiveSize);
}

}  // namespace

MIDI2DeviceInfo::MIDI2DeviceInfo() = default;

MIDI2DeviceInfo::~MIDI2DeviceInfo()
{
    // Runs before any member is destroyed, so listeners still see a whole record, including its
    // properties.
    listeners.forEach([this](Listener* l) { l->infoDestroyed(*this); });
    // propertyData's destructor tells its own listeners.
}

void MIDI2DeviceInfo::setMUID(muid_t muid)
{
    // exchange hands back the previous MUID. Setting the same MUID again still passes it on to the
    // profile list and properties, but muidReplaced sends no identityChanged.
    muidReplaced(currentMUID.exchange(muid));
}

void MIDI2DeviceInfo::muidReplaced(muid_t old)
{
    muid_t muid = currentMUID.load();
    profileList.setOwnerMUID(muid);
    profileList.setOwn(own.load());
    propertyData.setOwnerMUID(muid);
    propertyData.setOwn(own.load());
    if (old != muid)
        changed(PendingIdentity);
}

void MIDI2DeviceInfo::setOwn(bool isOwn)
{
    own.store(isOwn);
    profileList.setOwn(isOwn);
    propertyData.setOwn(isOwn);
}

void MIDI2DeviceInfo::setVersion(int ciVersion)
{
    // exchange returns the previous version, so setting an equal version notifies nobody.
    if (version.exchange(ciVersion) != ciVersion)
        changed(PendingIdentity);
}

DiscoveryData MIDI2DeviceInfo::discoveryData() const
{
    std::lock_guard<Kelo::KLeafMutex> guard(identityLock);
    return identity;
}

DiscoveryData MIDI2DeviceInfo::discoveryData(KString* text) const
{
    std::lock_guard<Kelo::KLeafMutex> guard(identityLock);
    if (text) {
        // The text is made under the lock on first request and kept until storeDiscoveryData
        // stores a different value.
        if (identityText.isEmpty())
            identityText = discoveryDataToText(identity);
        *text = identityText;
    }
    return identity;
}

void MIDI2DeviceInfo::storeDiscoveryData(const DiscoveryData& data)
{
    std::lock_guard<Kelo::KLeafMutex> guard(identityLock);
    // Storing an equal value keeps the cached text.
    if (!(identity == data))
        identityText = KString();
    identity = data;
}

void MIDI2DeviceInfo::setDiscoveryData(const DiscoveryData& data)
{
    // A remote record stores the data as given: no masking, no cut, no sync guard and nothing
    // written to "DeviceInfo".
    if (!own.load()) {
        storeDiscoveryData(data);
        changed(PendingDiscoveryData);
        return;
    }
    uint32_t cutFrom = 0;
    const DiscoveryData stored = ownData(data, cutFrom);
    reportCut(cutFrom);
    // The update brackets the sync guard, so the "DeviceInfo" notifications caused by
    // writeDiscoveryIds go out only after the guard is released.
    propertyData.beginUpdate();
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        storeDiscoveryData(stored);
        propertyData.writeDiscoveryIds(stored);
    }
    propertyData.endUpdate();
    changed(PendingDiscoveryData);
}

bool MIDI2DeviceInfo::modifyDiscoveryData(const std::function<void(DiscoveryData&)>& change)
{
    const bool isOwn = own.load();
    if (isOwn)
        propertyData.beginUpdate();
    bool differs;
    uint32_t cutFrom = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        // Takes the Discovery data lock while the sync guard is held, the order the guard
        // requires.
        DiscoveryData current = discoveryData();
        DiscoveryData next = current;
        change(next);
        if (isOwn)
            next = ownData(next, cutFrom);
        differs = next != current;
        if (differs) {
            storeDiscoveryData(next);
            if (isOwn)
                propertyData.writeDiscoveryIds(next);
        }
    }
    if (isOwn)
        propertyData.endUpdate();
    // The warning is reported after the guard and the properties' update have been released.
    reportCut(cutFrom);
    if (differs)
        changed(PendingDiscoveryData);
    return differs;
}

bool MIDI2DeviceInfo::updateDiscoveryDataFromDeviceInfo()
{
    bool differs;
    {
        std::lock_guard<std::recursive_mutex> guard(syncLock);
        DiscoveryData current = discoveryData();
        DiscoveryData read = current;
        // Only the identity numbers found in "DeviceInfo" overwrite read; other fields keep their
        // current values.
        propertyData.readDiscoveryIds(read);
        differs = read != current;
        if (differs)
            storeDiscoveryData(read);
    }
    if (differs)
        changed(PendingDiscoveryData);
    return differs;
}

void MIDI2DeviceInfo::setPorts(MIDIAlias* inputAlias, MIDIAlias* outputAlias)
{
    input.store(inputAlias);
    output.store(outputAlias);
}

KString MIDI2DeviceInfo::displayText() const
{
    KString text = KString("MUID: ") + muidToText(muid());
    KString friendly = propertyData.friendlyName();
    // A friendly name replaces both model and manufacturer; the manufacturer is shown only
    // together with a model.
    if (friendly.isNotEmpty())
        return text + " " + friendly;
    KString model = propertyData.modelText();
    if (model.isNotEmpty()) {
        text += " ";
        text += model;
        KString manufacturer = propertyData.manufacturerText();
        if (manufacturer.isNotEmpty())
            text += KString(" (") + manufacturer + ")";
    }
    return text;
}

// --- Notifications -------------------------------------------------------------

void MIDI2DeviceInfo::beginUpdate()
{
    updateDepth.fetch_add(1);
}

void MIDI2DeviceInfo::endUpdate()
{
    // fetch_sub returns the old depth. After two beginUpdate calls, the first endUpdate leaves 1
    // and returns; the second reaches 0 and sends.
    int depth = updateDepth.fetch_sub(1) - 1;
    if (depth > 0)
        return;
    // The depth goes back to 0 and the pending flags are still sent.
    if (depth < 0)
        updateDepth.fetch_add(1);  // an endUpdate without its beginUpdate
    // Taking and clearing in one step means each pending flag is delivered once.
    int flags = pending.exchange(0);
    if (flags)
        notify(flags);
}

void MIDI2DeviceInfo::changed(int flags)
{
    // Outside any bracket this notifies at once; inside one, the flags add up until the outermost
    // endUpdate.
    beginUpdate();
    pending.fetch_or(flags);
    endUpdate();
}

void MIDI2DeviceInfo::notify(int flags)
{
    // When both are pending, discoveryDataChanged goes out before identityChanged.
    if (flags & PendingDiscoveryData)
        listeners.forEach([this](Listener* l) { l->discoveryDataChanged(*this); });
    if (flags & PendingIdentity)
        listeners.forEach([this](Listener* l) { l->identityChanged(*this); });
}

void MIDI2DeviceInfo::addListener(Listener* listener)
{
    listeners.add(listener);
}

void MIDI2DeviceInfo::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

}  // namespace Pk
