// MidiOutputAlsa: an output to a raw MIDI device ("hw:card,device,subdevice").
// The device is opened without blocking; send writes each message whole, one
// sender at a time (a SysEx is never interleaved with another sender's bytes),
// waiting for room while the device drains its buffer. A device that takes no
// byte for the stall time-out fails the send instead of blocking the sender; a
// write error (the device is gone) fails it and reports the port lost.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <mutex>
#include <vector>

#include "midi/MidiOutputBase.h"
#include "midi/alsa_raw/AlsaRawWriter.h"

namespace Pk {

class MidiOutputAlsa : public MidiOutputBase {
public:
    /** Takes ownership of descriptor. */
    explicit MidiOutputAlsa(MidiDeviceDescriptor* descriptor);
    ~MidiOutputAlsa() override;

    /**
     * Writes all bytes; non-zero when the device took them, 0 when the port is
     * closed, the device stalled for the time-out or the write failed. Sender's
     * thread; concurrent senders take turns.
     */
    int send(const MidiPacket& packet) override;

protected:
    int backendOpen(Kelo::KStringList* errors) override;
    void backendClose() override;

private:
    std::mutex writeMutex;                 // one send at a time; guards the three fields below
    snd_rawmidi_t* handle = nullptr;
    std::vector<pollfd> descriptors;       // the device's descriptors, for POLLOUT
    bool stalled = false;                  // the last send timed out
};

}  // namespace Pk
