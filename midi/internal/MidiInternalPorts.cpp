/*
 * Implements internal input and output devices that connect through the factory's registry at open
 * time. An input registers a weak pointer to itself with its registered descriptor, which then
 * hands it the packets. An output resolves the peer input descriptor at open time and holds it
 * weakly, so send delivers only while that descriptor still exists.
 */
#include "midi/internal/MidiInternalPorts.h"

#include "foundation/core/KTime.h"
#include "midi/internal/MidiInternalPortDescriptor.h"
#include "midi/internal/MidiInternalPortFactory.h"

using Kelo::KString;

namespace Pk {

MidiInternalInput::MidiInternalInput(MidiDeviceDescriptor* descriptor)
    : MidiInputBase(descriptor), portSerial(getDescriptor()->serial)
{
}

MidiInternalOutput::MidiInternalOutput(MidiDeviceDescriptor* descriptor)
    : MidiOutputBase(descriptor), portSerial(getDescriptor()->serial)
{
}

MidiInternalInput::~MidiInternalInput()
{
    // Connections hold weak pointers only; dropping ours keeps the registry tidy.
    if (auto registered = MidiInternalPortFactory::getInstance()->findInPort(portSerial))
        registered->disconnect(this);
}

int MidiInternalInput::backendOpen(Kelo::KStringList* errors)
{
    auto registered = MidiInternalPortFactory::getInstance()->findInPort(portSerial);
    std::weak_ptr<MidiDeviceBase> self = weak_from_this();
    // A weak pointer to this device is needed for connect, so an input that is not owned by a
    // shared pointer cannot open.
    if (!registered || self.expired()) {
        if (errors)
            errors->add(KString::formatted("Cannot open internal MIDI input \"%s\": no such internal port",
                                           getDisplayName().c_str()));
        return 0;
    }
    setOpenTime(Kelo::nowMs());
    registered->connect(self);
    return 1;
}

void MidiInternalInput::backendClose()
{
    if (auto registered = MidiInternalPortFactory::getInstance()->findInPort(portSerial))
        registered->disconnect(this);
}

int MidiInternalOutput::backendOpen(Kelo::KStringList* errors)
{
    if (auto found = MidiInternalPortFactory::getInstance()->peerOf(portSerial)) {
        std::lock_guard<Kelo::KLeafMutex> lock(peerMutex);
        // Held weakly: after removePorts drops the registered input and no other shared pointer to
        // it remains, send returns 0.
        peer = found;
        return 1;
    }
    if (errors)
        errors->add(KString::formatted("Cannot open internal MIDI output \"%s\": no such internal port",
                                       getDisplayName().c_str()));
    return 0;
}

int MidiInternalOutput::send(const MidiPacket& packet)
{
    // Returns 0 for a closed port, null data or a non-positive length, before any lock is taken.
    if (!isOpen() || !packet.data || packet.length <= 0)
        return 0;
    std::shared_ptr<MidiInternalInPortDescriptor> input;
    {
        std::lock_guard<Kelo::KLeafMutex> lock(peerMutex);
        // The shared pointer is copied under the lock and used after it is released, so a
        // concurrent close does not block delivery and cannot free the descriptor while it is in
        // use.
        input = peer.lock();
    }
    return input && input->deliver(packet) ? 1 : 0;
}

void MidiInternalOutput::backendClose()
{
    std::lock_guard<Kelo::KLeafMutex> lock(peerMutex);
    peer.reset();
}

}  // namespace Pk
