// MIDI2Device: the discovery timer, sending and receiving Discovery and Reply to
// Discovery, the remote records they create and refresh, the loop-back and
// MUID collision tests.
//
// Received messages run on the MIDI delivery thread, the timer on the "MIDI2"
// timer thread. The remote records live in the factory's table; the pointers
// used here stay valid for the call: a removed record is deleted by the
// factory's change notification, after it was announced, and only while no
// received message is being processed (MIDI2Factory::ReceiveScope).
#include "foundation/core/KTextBuilder.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIWire.h"
#include "midici/MIDICIMessageBuilders.h"
#include "midici/MIDICIText.h"

using Kelo::KString;

namespace Pk {

namespace {

MIDI2Factory* existingFactory()
{
    return MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
}

KString portText(const MIDIAlias* alias)
{
    return alias ? MIDIAliasManager::describeShort(alias) : KString("(null)");
}

/** The output that belongs to the input a remote device was heard on. */
MIDIAlias* counterpartOf(MIDIAlias* input)
{
    if (!input || !MIDIAliasManager::exists())
        return nullptr;
    return MIDIAliasManager::getInstance()->counterpartAlias(input);
}

const char* replyText(bool isReply)
{
    return isReply ? "Reply" : "";
}

}  // namespace

// ---------------------------------------------------------------- discovery timer

void MIDI2Device::timerCallback(Kelo::KTimer* timer)
{
    if (timer != &discoveryTimer || isStopped())
        return;
    int firstDelay = discoveryFirstDelay.load();
    // The first Discovery after opening (or an immediate one) gets one follow-up.
    if ((firstDelay == DiscoveryFirstDelayMs || firstDelay < 20) && discoveryFollowUp.load())
        restartDiscoveryTimer(DiscoveryFollowUpDelayMs);
    sendDiscovery(false, BroadcastMUID);
}

bool MIDI2Device::sentDiscoveryWithin(int ms) const
{
    return discoverySent.load() && Kelo::msSince(lastDiscoveryMs.load()) < ms;
}

bool MIDI2Device::sendDiscovery(bool isReply, muid_t destination)
{
    return sendDiscovery(isReply, destination, getName());
}

bool MIDI2Device::sendDiscovery(bool isReply, muid_t destination, const KString& deviceName)
{
    KString dataText;
    DiscoveryData data = info.discoveryData(&dataText);
    if (data.manufacturer == 0 || (getType() == Myself && data.version == 0))
        return false;
    if (!isAllMIDIPorts() && !isPortOpen(sendingPort()))
        return false;
    // Local devices speak MIDI-CI message version 1; a version 2 Discovery
    // would need the output path and function block fields as well.
    int version = info.ciVersion();
    if (version != MIDICIHeader::LocalVersion) {
        Kelo::printMessage("'%s' TX Discovery%s: cannot send because CI Version 0x%02X is not supported.",
                           deviceName.c_str(), replyText(isReply), version);
        return false;
    }
    MIDICIMessageBuffer message = buildDiscovery(&info, isReply, destination, data);
    if (message.isEmpty())
        return false;
    if (!isReply) {
        lastDiscoveryMs.store(Kelo::nowMs());
        discoverySent.store(true);
    }
    dispatcher.countSentMessage();
    // "MIDI 2.0 '%s': TX Discovery%s from %s to %s:\n  %s", built without printf:
    // one of these goes out for every Discovery received.
    Kelo::KTextBuilder line;
    line.add("MIDI 2.0 '").add(deviceName);
    if (isReply)
        line.add("': TX DiscoveryReply from ");
    else
        line.add("': TX Discovery from ");
    addMUIDText(line, info.muid());
    line.add(" to ");
    addMUIDText(line, destination);
    line.add(":\n  ").add(dataText);
    Kelo::printDebugLine(line);
    return sendCIMessage(message, destination);
}

// ---------------------------------------------------------------- receiving

void MIDI2Device::ciRefreshRemote(muid_t source, MIDIAlias* port)
{
    MIDI2Factory* factory = existingFactory();
    updateRemotePorts(factory ? factory->touchRemote(source) : nullptr, port);
}

void MIDI2Device::updateRemotePorts(MIDI2DeviceInfo* remote, MIDIAlias* port)
{
    if (remote && port && port != remote->inputPort())
        remote->setPorts(port, counterpartOf(port));
}

void MIDI2Device::ciDiscoveryReceived(const MIDICIMessage& message, MIDIAlias* port)
{
    // The dispatcher leaves the refresh of a known sender to this function,
    // which needs its record anyway.
    const muid_t source = message.sourceMUID();
    MIDI2Factory* factory = existingFactory();
    MIDI2DeviceInfo* known = nullptr;
    if (factory && source != info.muid()) {
        known = factory->touchRemote(source, dispatcher.lastMessageReceived());  // stamped just before this call
        updateRemotePorts(known, port);
    } else if (factory) {
        known = factory->findRemote(source);
    }

    const KString deviceName = getName();
    const bool isReply = message.type() == MIDICIType::DiscoveryReply;
    if (!isCompleteDiscovery(message)) {
        Kelo::printMessage("MIDI 2.0 '%s' RX corrupt Discovery%s v0x%02X with len=%d --> NAK", deviceName.c_str(),
                           replyText(isReply), message.version(), message.size());
        sendNAK(message);
        return;
    }
    const DiscoveryData received = DiscoveryData::read(message);
    MIDI2DeviceInfo* const logged = known;
    const DiscoveryData loggedData = logDiscoveryReceived(message, port, received, known, deviceName);
    const DiscoveryData data = withValidReceiveSize(received, source, port, deviceName);

    if (!isReply) {
        if (isOwnDiscovery(source, received, deviceName))
            return;
        if (source == info.muid()) {
            if (answeredMUIDCollision(deviceName))
                return;
            known = factory ? factory->findRemote(source) : nullptr;  // the removal may have taken it
        }
    }
    if (!factory)
        return;

    DiscoveredRemote remote = fileDiscoveredRemote(*factory, known, source, data, port, isReply);
    if (!remote.record)
        return;
    storeDiscoveredRemote(*factory, remote, data, message.version(), isReply, port,
                          logged && remote.record == logged ? &loggedData : nullptr);
    notifyRemoteDiscovered(remote.record, remote.isNew, isReply);
    // The handlers' automatic inquiries follow paced (MIDICIAutoInquiries).
    if ((profiles.autoInquire() && profiles.isEnabled()) ||
        (propertyExchange.autoInquire() && propertyExchange.isEnabled()))
        autoInquiries.add(source);
    if (!isReply)
        sendDiscovery(true, source, deviceName);
}

void MIDI2Device::inquireAutomatically(MIDI2DeviceInfo& remote)
{
    // Each switch is read again now: the user may have turned it off meanwhile.
    MIDICIHandlerBase* handlers[] = {&profiles, &propertyExchange};
    for (MIDICIHandlerBase* handler : handlers)
        if (handler->autoInquire() && handler->isEnabled())
            handler->inquire(&remote, true);
}

// "'%s' RX Discovery%s (v0x%02X) at MIDI %s from %s to %s:\n  %s", built
// without printf: one of these is made for every Discovery received.
DiscoveryData MIDI2Device::logDiscoveryReceived(const MIDICIMessage& message, MIDIAlias* port,
                                                const DiscoveryData& data, MIDI2DeviceInfo* known,
                                                const KString& deviceName)
{
    // A known remote device usually repeats its data: their text is kept with its record.
    KString knownText;
    const DiscoveryData knownData = known ? known->discoveryData(&knownText) : DiscoveryData();
    const bool sameData = known && knownData == data;
    Kelo::KTextBuilder line;
    line.add('\'').add(deviceName);
    if (message.type() == MIDICIType::DiscoveryReply)
        line.add("' RX DiscoveryReply (v0x");
    else
        line.add("' RX Discovery (v0x");
    line.addHex(message.version(), 2).add(") at MIDI ");
    if (port)
        MIDIAliasManager::addShortDescription(line, port);
    else
        line.add("(null)");
    line.add(" from ");
    addMUIDText(line, message.sourceMUID());
    line.add(" to ");
    addMUIDText(line, message.destinationMUID());
    line.add(":\n  ");
    if (sameData)
        line.add(knownText);
    else
        addDiscoveryDataText(line, data);
    Kelo::printDebugLine(line);
    return knownData;
}

DiscoveryData MIDI2Device::withValidReceiveSize(DiscoveryData data, muid_t source, MIDIAlias* port,
                                                const KString& deviceName)
{
    if (data.receiveSize >= static_cast<uint32_t>(MinimumReceiveSize))
        return data;
    KString where;
    if (port)
        where = KString(" at MIDI ") + MIDIAliasManager::describeShort(port);
    where += KString(" with MUID ") + muidToText(source);
    Kelo::reportWarning(
        "MIDI 2.0: remote device %s reports %d bytes receivable Sys Ex size, which is invalid. Assuming the "
        "minimum of %d bytes [%s]",
        where.c_str(), static_cast<int>(data.receiveSize), MinimumReceiveSize, deviceName.c_str());
    data.receiveSize = MinimumReceiveSize;
    return data;
}

bool MIDI2Device::isOwnDiscovery(muid_t source, const DiscoveryData& received, const KString& deviceName)
{
    // Only this device's own Discovery coming back is ignored. A Discovery of
    // another local device is a real peer on the wire (the initiator heard by
    // a proxy on the same port, two devices wired together) and is discovered
    // and answered like any remote device. The data are compared as they came:
    // a device whose own receive size is below the minimum would otherwise
    // never recognise its own Discovery.
    if (source != info.muid() || !sentDiscoveryWithin(LoopBackWindowMs) || !(info.discoveryData() == received))
        return false;
    Kelo::printMessage("'%s' RX Discovery from %s is from local device '%s' --> ignore", deviceName.c_str(),
                       muidToText(source).c_str(), deviceName.c_str());
    return true;
}

bool MIDI2Device::answeredMUIDCollision(const KString& deviceName)
{
    const muid_t own = info.muid();
    if (sentMessageCount() == 0) {
        // Nothing went out under this MUID yet: take another one quietly and
        // go on with the Discovery.
        generateMUID(own);
        ciRemoveMUID(own, true);
        return false;
    }
    Kelo::printDebug("MIDI 2.0 '%s': RX Discovery%s: MUID collision! respond with InvalidateMUID %s",
                     deviceName.c_str(), replyText(false), muidToText(own).c_str());
    generateMUID(own);
    ciRemoveMUID(own, true);
    sendInvalidateMUID(own);
    if (isOpen())
        restartDiscoveryTimer(DiscoveryFirstDelayMs);
    return true;
}

MIDI2Device::DiscoveredRemote MIDI2Device::fileDiscoveredRemote(MIDI2Factory& factory, MIDI2DeviceInfo* known,
                                                                 muid_t source, const DiscoveryData& data,
                                                                 MIDIAlias* port, bool isReply)
{
    if (known)
        return {known, false, false};
    // A device not heard under its old MUID for a while, with the same data on
    // the same input, has changed its MUID: its record follows it.
    if (MIDI2DeviceInfo* moved = factory.findRemoteByData(data, port, MUIDChangeMinimumAgeMs)) {
        const muid_t oldMUID = moved->muid();
        if (factory.rekeyRemote(moved, source)) {
            Kelo::printMessage("MIDI 2.0: remote device at MIDI port '%s' with MUID %s now using MUID %s",
                               portText(port).c_str(), muidToText(oldMUID).c_str(), muidToText(source).c_str());
            return {moved, false, true};
        }
    }
    if (MIDI2DeviceInfo* created = factory.createRemote(source, data))  // heard now
        return {created, true, false};
    Kelo::reportWarning("MIDI 2.0: RX Discovery%s remote device at MIDI port '%s' with MUID %s: cannot get "
                        "remote device Info",
                        replyText(isReply), portText(port).c_str(), muidToText(source).c_str());
    return {nullptr, false, false};
}

void MIDI2Device::storeDiscoveredRemote(MIDI2Factory& factory, const DiscoveredRemote& remote,
                                        const DiscoveryData& data, uint8_t version, bool isReply, MIDIAlias* port,
                                        const DiscoveryData* storedBefore)
{
    MIDI2DeviceInfo* record = remote.record;
    if (isReply)
        record->setReplied(true);
    if (!port)
        port = record->inputPort();
    const DiscoveryData stored = storedBefore ? *storedBefore : record->discoveryData();
    if (!remote.rekeyed && !remote.isNew && stored == data)
        return;
    record->setVersion(version);
    if (stored != data)
        factory.storeRemoteDiscoveryData(record, data);
    record->setPorts(port, counterpartOf(port));
    factory.markChanged();
}

}  // namespace Pk
