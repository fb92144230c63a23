// MidiOutputBase: a port that sends MIDI bytes out of the program.
#pragma once

#include "midi/MidiDeviceBase.h"
#include "midi/MidiPacket.h"

namespace Pk {

class MidiOutputBase : public MidiDeviceBase {
public:
    using MidiDeviceBase::MidiDeviceBase;

    MidiOutputBase* asOutput() override { return this; }

    /**
     * Hands the bytes to the backend; non-zero when the backend took them, 0 when
     * it refused (closed port, write error): callers report that as a failure.
     * Called on the sender's thread.
     */
    virtual int send(const MidiPacket& packet) = 0;
    /** A capability query kept for the settings format; 0 for every backend of this program. */
    virtual int isVirtual() const { return 0; }
};

}  // namespace Pk
