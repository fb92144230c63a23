#include "midi/internal/MidiInternalPortDescriptor.h"

#include <atomic>

#include "midi/internal/MidiInternalPortFactory.h"
#include "midi/internal/MidiInternalPorts.h"

using Kelo::KString;

namespace Pk {

namespace {

/** Numbers the new port and gives it its name and serial. */
void initialise(MidiDeviceDescriptor& port, int isInput, const KString& portName)
{
    static std::atomic<int> counter{0};
    int number = ++counter;
    port.factory = MidiInternalPortFactory::getInstance();
    port.isInput = isInput;
    port.index = number;
    port.name = portName;
    port.serial = KString::formatted("%08X", static_cast<unsigned>(number));
}

/**
 * A clone describes the same port as a plain descriptor; connections stay with
 * the registered original.
 */
MidiDeviceDescriptor* plainCopy(const MidiDeviceDescriptor& port)
{
    auto* copy = new MidiDeviceDescriptor(port.factory, port.isInput, port.index, port.name, port.serial,
                                          port.interfaceId, port.auxId, port.manufacturer, port.location);
    copy->duplicateIndex = port.duplicateIndex;
    copy->tag = port.tag;
    return copy;
}

}  // namespace

MidiInternalInPortDescriptor::MidiInternalInPortDescriptor(const KString& portName)
{
    initialise(*this, 1, portName);
}

MidiDeviceDescriptor* MidiInternalInPortDescriptor::clone() const
{
    return plainCopy(*this);
}

bool MidiInternalInPortDescriptor::deliver(const MidiPacket& packet)
{
    // Usually one input is connected: up to four are collected without allocating.
    constexpr int InlineTargets = 4;
    std::shared_ptr<MidiDeviceBase> few[InlineTargets];
    std::vector<std::shared_ptr<MidiDeviceBase>> more;
    int count = 0;
    {
        std::lock_guard<Kelo::KLeafMutex> lock(mutex);
        for (const auto& weak : inputs)
            if (auto input = weak.lock()) {
                if (count < InlineTargets)
                    few[count++] = std::move(input);
                else
                    more.push_back(std::move(input));
            }
    }
    // Delivered without the lock: the input's listeners may send on, or close ports.
    // The bytes arrive as the input's own data, not tagged with the sender's port.
    MidiPacket received(packet.data, packet.length);
    bool taken = false;
    auto deliverTo = [&](const std::shared_ptr<MidiDeviceBase>& device) {
        auto* input = static_cast<MidiInternalInput*>(device.get());
        if (input->isOpen() && input->process(received) == received.length)
            taken = true;
    };
    for (int i = 0; i < count; ++i)
        deliverTo(few[i]);
    for (const auto& device : more)
        deliverTo(device);
    return taken;
}

void MidiInternalInPortDescriptor::connect(const std::weak_ptr<MidiDeviceBase>& input)
{
    std::lock_guard<Kelo::KLeafMutex> lock(mutex);
    auto wanted = input.lock();
    for (const auto& weak : inputs)
        if (weak.lock() == wanted)
            return;
    inputs.push_back(input);
}

void MidiInternalInPortDescriptor::disconnect(const MidiDeviceBase* input)
{
    std::lock_guard<Kelo::KLeafMutex> lock(mutex);
    for (size_t i = 0; i < inputs.size();) {
        auto locked = inputs[i].lock();
        if (!locked || locked.get() == input)
            inputs.erase(inputs.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

MidiInternalOutPortDescriptor::MidiInternalOutPortDescriptor(const KString& portName, const KString& peerSerial)
    : peer(peerSerial)
{
    initialise(*this, 0, portName);
}

MidiDeviceDescriptor* MidiInternalOutPortDescriptor::clone() const
{
    return plainCopy(*this);
}

}  // namespace Pk
