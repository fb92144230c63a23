// The port objects of the internal backend. MidiInternalInput parses what its
// connected internal output sends, on the sender's thread; MidiInternalOutput
// hands what it is sent to the input of its pair and reports a failure when no
// open input took it.
#pragma once

#include <memory>
#include <mutex>

#include "midi/MidiInputBase.h"
#include "midi/MidiOutputBase.h"
#include "foundation/thread/KLeafMutex.h"

namespace Pk {

class MidiInternalInPortDescriptor;

class MidiInternalInput : public MidiInputBase {
public:
    explicit MidiInternalInput(MidiDeviceDescriptor* descriptor);
    ~MidiInternalInput() override;

protected:
    /** Connects to the registered input port of the same serial; needs a shared-pointer owner. */
    int backendOpen(Kelo::KStringList* errors) override;
    void backendClose() override;

private:
    const Kelo::KString portSerial;  // identifies the pair; never changes
};

class MidiInternalOutput : public MidiOutputBase {
public:
    explicit MidiInternalOutput(MidiDeviceDescriptor* descriptor);

    int send(const MidiPacket& packet) override;

protected:
    int backendOpen(Kelo::KStringList* errors) override;
    void backendClose() override;

private:
    const Kelo::KString portSerial;
    // The input side of the pair, looked up when the port opens; it expires when
    // the pair is removed.
    Kelo::KLeafMutex peerMutex;
    std::weak_ptr<MidiInternalInPortDescriptor> peer;
};

}  // namespace Pk
