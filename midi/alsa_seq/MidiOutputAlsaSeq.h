// MidiOutputAlsaSeq: an output to a port of another sequencer client. Opening it
// subscribes that port to the program's "Notifications" port; send encodes the
// bytes into sequencer events and writes them directly (unqueued) to the port.
// A SysEx longer than the encoder's buffer goes out as several events, the way
// the kernel splits it too.
#pragma once

#include <alsa/asoundlib.h>

#include <mutex>

#include "midi/MidiOutputBase.h"
#include "midi/alsa_seq/AlsaSeqAddress.h"

namespace Pk {

class MidiOutputAlsaSeq : public MidiOutputBase {
public:
    static constexpr int encoderSize = 16384;

    /** Takes ownership of descriptor. */
    explicit MidiOutputAlsaSeq(MidiDeviceDescriptor* descriptor);
    ~MidiOutputAlsaSeq() override;

    /**
     * Encodes and writes the bytes; non-zero when the sequencer took every event,
     * 0 when there is no sequencer, the port is closed or the sequencer refused an
     * event (the port is gone, its client's buffer is full). Sender's thread.
     */
    int send(const MidiPacket& packet) override;

    const AlsaSeqAddress& getDestination() const { return destination; }

protected:
    int backendOpen(Kelo::KStringList* errors) override;
    void backendClose() override;
    void descriptorChanged(const MidiDeviceDescriptor* previous) override;

private:
    AlsaSeqAddress destination;  // changed only under the port mutex and encoderMutex
    std::mutex encoderMutex;     // one send at a time: the encoder keeps state between bytes
    snd_midi_event_t* encoder = nullptr;
};

}  // namespace Pk
