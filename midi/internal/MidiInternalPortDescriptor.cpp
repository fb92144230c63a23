#include "midi/internal/MidiInternalPortDescriptor.h"

#include <atomic>

#include "midi/internal/MidiInternalPortFactory.h"
#include "midi/internal/MidiInternalPorts.h"

using Kelo::KString;

namespace Pk {

namespace {

int nextNumber()
{
    static std::atomic<int> counter{0};
    return ++counter;
}

}  // namespace

MidiInternalInPortDescriptor::MidiInternalInPortDescriptor(const KString& portName)
{
    int number = nextNumber();
    factory = MidiInternalPortFactory::getInstance();
    isInput = 1;
    index = number;
    name = portName;
    serial = KString::formatted("%08X", static_cast<unsigned>(number));
}

MidiDeviceDescriptor* MidiInternalInPortDescriptor::clone() const
{
    // A clone describes the same port; connections stay with the registered original.
    auto* copy = new MidiDeviceDescriptor(factory, isInput, index, name, serial, interfaceId, auxId, manufacturer,
                                          location);
    copy->duplicateIndex = duplicateIndex;
    copy->tag = tag;
    return copy;
}

bool MidiInternalInPortDescriptor::deliver(const MidiPacket& packet)
{
    // Usually one input is connected: up to four are collected without allocating.
    constexpr int InlineTargets = 4;
    std::shared_ptr<MidiDeviceBase> few[InlineTargets];
    std::vector<std::shared_ptr<MidiDeviceBase>> more;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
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
    std::lock_guard<std::mutex> lock(mutex);
    auto wanted = input.lock();
    for (const auto& weak : inputs)
        if (weak.lock() == wanted)
            return;
    inputs.push_back(input);
}

void MidiInternalInPortDescriptor::disconnect(const MidiDeviceBase* input)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < inputs.size();) {
        auto locked = inputs[i].lock();
        if (!locked || locked.get() == input)
            inputs.erase(inputs.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

int MidiInternalInPortDescriptor::connectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& weak : inputs)
        if (!weak.expired())
            ++n;
    return n;
}

MidiInternalOutPortDescriptor::MidiInternalOutPortDescriptor(const KString& portName, const KString& peerSerial)
    : peer(peerSerial)
{
    int number = nextNumber();
    factory = MidiInternalPortFactory::getInstance();
    isInput = 0;
    index = number;
    name = portName;
    serial = KString::formatted("%08X", static_cast<unsigned>(number));
}

MidiDeviceDescriptor* MidiInternalOutPortDescriptor::clone() const
{
    auto* copy = new MidiDeviceDescriptor(factory, isInput, index, name, serial, interfaceId, auxId, manufacturer,
                                          location);
    copy->duplicateIndex = duplicateIndex;
    copy->tag = tag;
    return copy;
}

}  // namespace Pk
