/*
 * Holds the registry of internal port pairs and serves it as a MIDI device factory. Lookups go by
 * serial: inputs and outputs live in two vectors of shared pointers under registryMutex. Devices
 * created here find their descriptors again through findInPort and peerOf. addPortPair and
 * removePorts call markChanged after releasing the lock, so the manager can rescan.
 */
#include "midi/internal/MidiInternalPortFactory.h"

#include <atomic>

#include "foundation/log/KLog.h"
#include "midi/MidiManager.h"
#include "midi/internal/MidiInternalPorts.h"

using Kelo::KString;

namespace Pk {

namespace {
std::atomic<MidiInternalPortFactory*> instance{nullptr};
std::mutex instanceMutex;
bool destroyed = false;
}  // namespace

MidiInternalPortFactory* MidiInternalPortFactory::getInstance()
{
    // Fast path with no lock once the instance exists. The lock and the second load ensure that
    // two racing callers create only one factory.
    if (MidiInternalPortFactory* existing = instance.load())
        return existing;
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instance.load()) {
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate MidiInternalPortFactory!");
        instance.store(new MidiInternalPortFactory);
    }
    return instance.load();
}

bool MidiInternalPortFactory::exists()
{
    return instance.load() != nullptr;
}

MidiInternalPortFactory::~MidiInternalPortFactory()
{
    removeFromManager();
    // Clearing the pointer under the lock makes a later getInstance see destroyed and log before
    // creating again.
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (instance.load() == this) {
        instance.store(nullptr);
        destroyed = true;
    }
}

KString MidiInternalPortFactory::getTypeName(int isInput) const
{
    // For example, "Internal Input" or "Internal Output".
    return factoryName + (isInput ? " Input" : " Output");
}

int MidiInternalPortFactory::getDeviceCount(int isInput)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return static_cast<int>(isInput ? inPorts.size() : outPorts.size());
}

void MidiInternalPortFactory::enumerate(int isInput, MidiDescriptorList& list)
{
    list.clear();
    std::lock_guard<std::mutex> lock(registryMutex);
    if (isInput) {
        // Clones are handed out so the list owns its own descriptors and never shares the
        // registered ones.
        for (const auto& d : inPorts)
            list.add(d->clone());
    } else {
        for (const auto& d : outPorts)
            list.add(d->clone());
    }
}

MidiDeviceBase* MidiInternalPortFactory::createDevice(const MidiDeviceDescriptor* descriptor)
{
    if (!descriptor)
        return nullptr;
    // The device receives its own clone of the descriptor; it keeps the serial to look up the
    // registered port later.
    if (descriptor->isInput)
        return new MidiInternalInput(descriptor->clone());
    return new MidiInternalOutput(descriptor->clone());
}

KString MidiInternalPortFactory::addPortPair(const KString& name)
{
    auto input = std::make_shared<MidiInternalInPortDescriptor>(name);
    // The input is constructed first and takes the lower counter number. The output stores the
    // input's serial as its peer.
    auto output = std::make_shared<MidiInternalOutPortDescriptor>(name, input->serial);
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        inPorts.push_back(input);
        outPorts.push_back(output);
    }
    markChanged();
    return input->serial;
}

int MidiInternalPortFactory::removePorts(const KString& name)
{
    int removed = 0;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        // Walking backwards keeps the indices still to be visited valid after an erase. Two
        // addPortPair("A") calls followed by removePorts("A") return 4.
        for (size_t i = inPorts.size(); i-- > 0;)
            if (inPorts[i]->name == name) {
                inPorts.erase(inPorts.begin() + static_cast<long>(i));
                ++removed;
            }
        for (size_t i = outPorts.size(); i-- > 0;)
            if (outPorts[i]->name == name) {
                outPorts.erase(outPorts.begin() + static_cast<long>(i));
                ++removed;
            }
    }
    if (removed)
        markChanged();
    return removed;
}

std::shared_ptr<MidiInternalInPortDescriptor> MidiInternalPortFactory::findInPort(const KString& serial) const
{
    std::lock_guard<std::mutex> lock(registryMutex);
    for (const auto& d : inPorts)
        if (d->serial == serial)
            return d;
    return nullptr;
}

std::shared_ptr<MidiInternalInPortDescriptor> MidiInternalPortFactory::peerOf(const KString& outputSerial) const
{
    std::lock_guard<std::mutex> lock(registryMutex);
    // Resolves in two steps: output serial to its peer serial, then to the input with that serial.
    // Returns nullptr when either step finds nothing.
    for (const auto& out : outPorts)
        if (out->serial == outputSerial)
            for (const auto& in : inPorts)
                if (in->serial == out->peer)
                    return in;
    return nullptr;
}

}  // namespace Pk
