// MidiInputAlsaSeq: an input on a port of another sequencer client. Opening it
// subscribes the program's "Notifications" port to the source port and registers
// the input with the factory's polling thread, which hands it every event from
// that source. Channel and system messages are decoded to MIDI bytes; SysEx
// events are passed on as they are (the kernel splits a long SysEx into several
// events; the parser and the MIDI manager put it back together).
#pragma once

#include <alsa/asoundlib.h>

#include <mutex>

#include "midi/MidiInputBase.h"
#include "midi/alsa_seq/AlsaSeqAddress.h"

namespace Pk {

class MidiInputAlsaSeq : public MidiInputBase {
public:
    static constexpr int decoderSize = 12;

    /** Takes ownership of descriptor. The port object must be owned by a shared pointer to be opened. */
    explicit MidiInputAlsaSeq(MidiDeviceDescriptor* descriptor);
    ~MidiInputAlsaSeq() override;

    /** One event from the source port; polling thread. */
    void eventReceived(const snd_seq_event_t* event);

    const AlsaSeqAddress& getSource() const { return source; }

protected:
    int backendOpen(Kelo::KStringList* errors) override;
    void backendClose() override;
    void descriptorChanged(const MidiDeviceDescriptor* previous) override;

private:
    AlsaSeqAddress source;  // changed only under the port mutex
    std::mutex decoderMutex;  // the polling thread decodes while open and close run elsewhere
    snd_midi_event_t* decoder = nullptr;
};

}  // namespace Pk
