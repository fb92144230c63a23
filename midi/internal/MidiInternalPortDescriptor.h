// Descriptors of internal virtual ports: ports that live inside the program. An
// internal output is connected to the internal input of the same pair; what is
// sent on the output is parsed by that input as if it had been received, on the
// sender's thread. Each new descriptor takes the next number of a process-wide
// counter as its index and "%08X" of it as its serial.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiPacket.h"
#include "foundation/thread/KLeafMutex.h"

namespace Pk {

class MidiDeviceBase;

class MidiInternalInPortDescriptor : public MidiDeviceDescriptor {
public:
    explicit MidiInternalInPortDescriptor(const Kelo::KString& name);
    MidiDeviceDescriptor* clone() const override;

    /**
     * Hands the packet to every connected internal input that is open; true when
     * at least one took all bytes. Sender's thread.
     */
    virtual bool deliver(const MidiPacket& packet);

    /** input is an open-able MidiInternalInput owned by a shared pointer. */
    void connect(const std::weak_ptr<MidiDeviceBase>& input);
    void disconnect(const MidiDeviceBase* input);

private:
    mutable Kelo::KLeafMutex mutex;
    std::vector<std::weak_ptr<MidiDeviceBase>> inputs;
};

class MidiInternalOutPortDescriptor : public MidiDeviceDescriptor {
public:
    /** peerSerial: the serial of the input descriptor this output delivers to. */
    MidiInternalOutPortDescriptor(const Kelo::KString& name, const Kelo::KString& peerSerial);
    MidiDeviceDescriptor* clone() const override;

    Kelo::KString peer;
};

}  // namespace Pk
