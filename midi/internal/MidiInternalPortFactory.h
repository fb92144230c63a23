// MidiInternalPortFactory: the backend of internal virtual ports, ports that
// live inside the program. It is registered with the MIDI manager like the ALSA
// backends so that its type code and names are known to the settings and the
// port lists. The program itself defines no internal port, so it lists nothing;
// tests and in-process tools add connected input/output pairs with addPortPair
// to wire MIDI devices together without any sound hardware.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "midi/MidiDeviceFactory.h"
#include "midi/internal/MidiInternalPortDescriptor.h"

namespace Pk {

class MidiInternalPortFactory : public MidiDeviceFactory {
public:
    static MidiInternalPortFactory* getInstance();
    static bool exists();
    ~MidiInternalPortFactory() override;

    void enumerate(int isInput, MidiDescriptorList& list) override;
    int getDeviceCount(int isInput) override;
    uint32_t getTypeCode() const override { return typeCode; }
    Kelo::KString getTypeName(int isInput) const override;
    MidiDeviceBase* createDevice(const MidiDeviceDescriptor* descriptor) override;

    /**
     * Registers an internal input and an internal output, both called name, with
     * the output connected to the input: once the MIDI manager has rescanned, what
     * is sent to the output's alias arrives at the input's alias (parsed on the
     * sender's thread). Returns the input's serial. Any thread.
     */
    Kelo::KString addPortPair(const Kelo::KString& name);
    /** Unregisters every internal port called name; an open one is lost (it becomes pending). */
    int removePorts(const Kelo::KString& name);

    std::shared_ptr<MidiInternalInPortDescriptor> findInPort(const Kelo::KString& serial) const;
    /** The input an output of that serial delivers to. */
    std::shared_ptr<MidiInternalInPortDescriptor> peerOf(const Kelo::KString& outputSerial) const;

private:
    MidiInternalPortFactory() = default;

    mutable std::mutex registryMutex;
    std::vector<std::shared_ptr<MidiInternalOutPortDescriptor>> outPorts;
    std::vector<std::shared_ptr<MidiInternalInPortDescriptor>> inPorts;
    const Kelo::KString factoryName{"Internal"};
    const uint32_t typeCode = typeInternal;
};

}  // namespace Pk
