// MIDI2Device: port requests, the state evaluation, the MIDI manager's
// callbacks, routing of received messages and sending.
//
// Port requests change under the MIDI layer mutex, the lock the MIDI manager
// itself takes for requesters and port notifications, so a request change on
// the message thread and a port-list notification on a scan thread never take
// locks in opposite orders. The message listener lists are changed outside it:
// removing a listener waits for deliveries under way, and a delivery may need
// the layer mutex.
#include "foundation/core/KMutex.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIWire.h"

using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

namespace {

bool isRunningState(int state)
{
    return state == MIDI2Device::StatePending || state == MIDI2Device::StateOpening ||
           state == MIDI2Device::StateOpen;
}

/** A port state code of the MIDI manager above 4: the port is listed. */
bool isPresentCode(int code)
{
    return code > MidiManager::StatePending;
}

/** 8 or 9: open. */
bool isOpenCode(int code)
{
    return code == MidiManager::StateOpenRequested || code == MidiManager::StateOpen;
}

bool samePort(const MIDIAlias* a, const MIDIAlias* b)
{
    return a && b && (a == b || a->isSamePort(b));
}

}  // namespace

void MIDI2Device::updatePortRequests()
{
    bool wantPorts = isRunningState(getState()) && (isResponder() || isInitiator()) && MidiManager::exists();
    if (!wantPorts) {
        releaseAllPorts();
        return;
    }
    MidiManager* manager = MidiManager::getInstance();
    {
        KMutexLock lock(midiLayerMutex());
        MIDIAliasList wanted;
        if (isAllMIDIPorts()) {
            for (int isInput = 0; isInput <= 1; ++isInput)
                for (int i = 0; i < manager->getEntryCount(isInput); ++i)
                    if (manager->isPresent(i, isInput))
                        if (MIDIAlias* own = manager->getOwnAlias(i, isInput))
                            wanted.add(own);
        } else {
            MIDIAlias* in = getInput();
            MIDIAlias* out = getOutput();
            // Without both ports the device cannot open, so neither is held.
            if (in && out) {
                wanted.add(out);
                wanted.add(in);
            }
        }
        for (MIDIAlias* alias : requestedPorts)
            if (!wanted.contains(alias))
                manager->removeRequester(alias, this);
        for (MIDIAlias* alias : wanted)
            if (!requestedPorts.contains(alias))
                manager->addRequester(alias, this);
        requestedPorts = wanted;
    }
    if (!listeningToMessages.exchange(true)) {
        manager->addIncomingListener(this);
        manager->addOutgoingListener(this);
    }
}

void MIDI2Device::releaseAllPorts()
{
    if (!MidiManager::exists()) {
        KMutexLock lock(midiLayerMutex());
        requestedPorts.clear();
        listeningToMessages.store(false);
        return;
    }
    MidiManager* manager = MidiManager::getInstance();
    {
        KMutexLock lock(midiLayerMutex());
        for (MIDIAlias* alias : requestedPorts)
            manager->removeRequester(alias, this);
        requestedPorts.clear();
    }
    if (listeningToMessages.exchange(false)) {
        manager->removeIncomingListener(this);
        manager->removeOutgoingListener(this);
    }
}

void MIDI2Device::evaluateState()
{
    int current = getState();
    if (current == StateStopped || !MidiManager::exists())
        return;
    MidiManager* manager = MidiManager::getInstance();
    bool timerRule = discoverOnOpen.load();
    int next = current;
    if (isAllMIDIPorts()) {
        if (current == StatePending || current == StateOpening)
            next = StateOpen;
    } else {
        int inCode = manager->getPortState(getInput());
        int outCode = manager->getPortState(getOutput());
        if (isPresentCode(inCode) && isPresentCode(outCode))
            next = isOpenCode(inCode) && isOpenCode(outCode) ? StateOpen : StatePending;
        else if (current != StatePending)
            next = StatePending;
        else
            return;
        // Present but not open: a running discovery timer keeps running.
        if (next == StatePending && isPresentCode(inCode) && isPresentCode(outCode))
            timerRule = false;
    }
    if (next == current)
        return;
    // stop() on another thread wins: a stopped device stays stopped.
    if (!state.compare_exchange_strong(current, next))
        return;
    if (timerRule) {
        if (next == StateOpen)
            restartDiscoveryTimer(DiscoveryFirstDelayMs);
        else
            stopDiscoveryTimer();
    }
    markChanged();
}

bool MIDI2Device::isOwnPort(int index, int isInput) const
{
    if (isAllMIDIPorts())
        return true;
    MIDIAlias* alias = isInput ? getInput() : getOutput();
    return alias && alias->getBoundIndex() == index;
}

bool MIDI2Device::isPortOpen(MIDIAlias* alias) const
{
    if (!alias || !MidiManager::exists())
        return false;
    MidiManager* manager = MidiManager::getInstance();
    int index = alias->getBoundIndex();
    int isInput = alias->isInput() ? 1 : 0;
    return index >= 0 && manager->isPresentAndOpen(index, isInput);
}

MIDIAlias* MIDI2Device::sendingPort() const
{
    return getType() == Proxy ? getInput() : getOutput();
}

// ---------------------------------------------------------------- MIDI manager callbacks

void MIDI2Device::portListChanged()
{
    if (isStopped())
        return;
    if (isAllMIDIPorts())
        updatePortRequests();
    evaluateState();
}

void MIDI2Device::portOpened(int index, int isInput)
{
    if (isStopped() || !isOwnPort(index, isInput))
        return;
    evaluateState();
    if (isOpen() && discoverOnOpen.load())
        restartDiscoveryTimer(DiscoveryFirstDelayMs);
}

void MIDI2Device::portClosed(int index, int isInput)
{
    if (!isStopped() && isOwnPort(index, isInput))
        evaluateState();
}

void MIDI2Device::portNotice(int index, int isInput, const KString&)
{
    if (!isStopped() && index >= 0 && isOwnPort(index, isInput))
        evaluateState();
}

void MIDI2Device::processMessage(MIDIAlias* port, const MidiPacket& packet, int& continueDelivery)
{
    if (isStopped() || !port || !packet.data || packet.length <= 0)
        return;
    bool toCI = false;
    bool toTranslator = false;
    if (isAllMIDIPorts()) {
        toCI = port->isInput();
        toTranslator = port->isOutput();
    } else if (getType() == Proxy) {
        toCI = port->isOutput() && samePort(port, getOutput());  // what others send to the device behind it
        toTranslator = !toCI && port->isInput() && samePort(port, getInput());
    } else {
        toCI = port->isInput() && samePort(port, getInput());
        toTranslator = !toCI && port->isOutput() && samePort(port, getOutput());
    }
    // Messages of the other direction belong to the MIDI 1.0 / 2.0 translator,
    // and so do packet SysEx on the MIDI-CI side.
    if ((toCI || toTranslator) && translateMessage(port, packet, toCI)) {
        continueDelivery = 0;
        return;
    }
    if (toCI)
        processMIDIMessage(MIDICIMessage(packet.data, packet.length), port);
}

void MIDI2Device::processMIDIMessage(const MIDICIMessage& message, MIDIAlias* port)
{
    MIDI2Factory::ReceiveScope scope;  // remote records looked up below stay valid for the call
    dispatcher.processMIDIMessage(message, port);
}

void MIDI2Device::processCIMessage(const MIDICIMessage& message, MIDIAlias* port)
{
    dispatcher.processCIMessage(message, port);
}

// ---------------------------------------------------------------- sending

bool MIDI2Device::sendCIMessage(const MIDICIMessageBuffer& message, muid_t destination)
{
    if (message.isEmpty() || !MidiManager::exists())
        return false;
    MidiManager* manager = MidiManager::getInstance();
    MidiPacket packet(message.data(), message.size());
    if (isAllMIDIPorts()) {
        if (destination == BroadcastMUID)
            return manager->sendToAllOutputs(packet) != 0;
        if (destination == getMUID())
            return false;
        // Any thread sends (a cancellation on the message thread, too): the
        // record is read while it cannot be deleted.
        MIDIAlias* target = nullptr;
        {
            MIDI2Factory::ReceiveScope scope;
            MIDI2Factory* factory = MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
            MIDI2DeviceInfo* remote = factory ? factory->findRemote(destination) : nullptr;
            target = remote ? remote->outputPort() : nullptr;
        }
        return target && manager->sendToAlias(target, packet) != 0;
    }
    // A proxy's messages are fed into its input as if they had been received there.
    MIDIAlias* target = sendingPort();
    return target && manager->sendToAlias(target, packet) != 0;
}

}  // namespace Pk
