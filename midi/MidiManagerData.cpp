// MidiManager: the data path. Runs on the thread that carries the data - a
// backend thread for received data, the sender's thread for sent data - and never
// takes the device layer's mutex: entries are looked up under the small entry
// mutex, port objects and thru targets are held through shared pointers for the
// duration of the call.
#include <vector>

#include "foundation/log/KLog.h"
#include "midi/MidiManager.h"
#include "midi/MidiOutputBase.h"

namespace Pk {

void MidiManager::dataReceived(MidiInputBase* port, const MidiPacket& packet)
{
    if (isStopped() || !port || packet.length <= 0)
        return;
    MMDevIn* e = inputEntry(port->getIndex());
    if (!e)
        return;
    e->byteCount.fetch_add(static_cast<uint32_t>(packet.length));
    MidiPacket message(packet);
    if (!message.port)
        message.port = e->ownAlias.load();

    std::vector<uint8_t> whole;
    int64_t firstStamp = 0;
    switch (e->sysex.feed(packet, whole, firstStamp, [port] { return port->getDisplayName(); })) {
        case MidiSysExAssembler::Held:
        case MidiSysExAssembler::Dropped:
            return;
        case MidiSysExAssembler::Complete:
            message.data = whole.data();
            message.length = static_cast<int32_t>(whole.size());
            message.timestamp = firstStamp;
            break;
        case MidiSysExAssembler::PassOn:
            break;
    }
    deliverIncoming(e, message);
}

void MidiManager::deliverIncoming(MidiManagerDev* e, const MidiPacket& packet)
{
    MIDIAlias* port = packet.port;
    int goOn = 1;
    incomingListeners.forEach([&](MIDIMessageListener* l) {
        l->processMessage(port, packet, goOn);
        return goOn != 0;
    });
    if (!goOn)
        return;
    e->portListeners.forEach([&](MIDIMessageListener* l) {
        l->processMessage(port, packet, goOn);
        return goOn != 0;
    });
    if (!goOn)
        return;
    forwardThru(e, packet);
}

namespace {
// Thru forwarding nested on this thread. The router keeps the routes free of
// loops, but an alias re-pointed at another port makes one until the router has
// looked at the new bindings; a chain that deep is cut instead of recursing on.
thread_local int thruDepth = 0;

struct ThruLevel {
    ThruLevel() { ++thruDepth; }
    ~ThruLevel() { --thruDepth; }
    ThruLevel(const ThruLevel&) = delete;
    ThruLevel& operator=(const ThruLevel&) = delete;
};
}  // namespace

int MidiManager::forwardThru(MidiManagerDev* e, const MidiPacket& packet)
{
    std::shared_ptr<const MIDIAliasList> targets = e->getThruTargets();
    if (!targets || targets->isEmpty())
        return 0;
    if (thruDepth >= maxThruDepth) {
        MIDIAlias* own = e->ownAlias.load();
        Kelo::reportError("MIDI %s '%s': MIDI routes form a loop (data lost)", e->isInputEntry() ? "INPUT" : "OUTPUT",
                          own ? own->getName().c_str() : "");
        return 0;
    }
    ThruLevel level;
    int accepted = 0;
    for (MIDIAlias* target : *targets) {
        // The copy goes out as the target's own data.
        MidiPacket copy(packet);
        copy.port = nullptr;
        if (sendToAlias(target, copy))
            ++accepted;
    }
    if (accepted > 0)
        if (MidiThruListener* l = thruListener.load())
            l->thruForwarded(*targets);
    return accepted;
}

int MidiManager::sendToAlias(MIDIAlias* alias, const MidiPacket& packet)
{
    if (isStopped() || !alias || !packet.data || packet.length <= 0)
        return 0;
    const int index = alias->getBoundIndex();
    if (index < 0)
        return 0;
    MidiPacket message(packet);
    if (!message.port)
        message.port = alias;

    if (alias->getDirection() == MIDIAlias::Input) {
        MMDevIn* e = inputEntry(index);
        if (!e || !e->present.load())
            return 0;
        std::shared_ptr<MidiDeviceBase> device = e->getDevice();
        MidiInputBase* input = device ? device->asInput() : nullptr;
        if (!input || !input->isOpen())
            return 0;
        return input->process(message) == message.length ? 1 : 0;
    }
    if (alias->getDirection() != MIDIAlias::Output)
        return 0;
    MMDevOut* e = outputEntry(index);
    if (!e)
        return 0;
    int result = 0;
    std::shared_ptr<MidiDeviceBase> device = e->getDevice();
    MidiOutputBase* output = device ? device->asOutput() : nullptr;
    if (e->present.load() && output && output->isOpen()) {
        int goOn = 1;
        outgoingListeners.forEach([&](MIDIMessageListener* l) {
            l->processMessage(message.port, message, goOn);
            return goOn != 0;
        });
        if (goOn)
            e->portListeners.forEach([&](MIDIMessageListener* l) {
                l->processMessage(message.port, message, goOn);
                return goOn != 0;
            });
        if (!goOn)
            return 1;
        result = output->send(message) ? 1 : 0;
        if (result)
            e->byteCount.fetch_add(static_cast<uint32_t>(message.length));
    }
    device.reset();
    forwardThru(e, message);
    return result;
}

int MidiManager::sendToAllOutputs(const MidiPacket& packet)
{
    int all = 1;
    const int count = entryCount(0);
    for (int i = 0; i < count; ++i) {
        MMDevOut* e = outputEntry(i);
        if (!e || !e->isOpen())
            continue;
        MIDIAlias* alias = e->ownAlias.load();
        if (!alias)
            continue;
        MidiPacket copy(packet);
        copy.port = nullptr;
        if (!sendToAlias(alias, copy))
            all = 0;
    }
    return all;
}

}  // namespace Pk
