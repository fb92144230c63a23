// MidiInputAlsa: an input on a raw MIDI device ("hw:card,device,subdevice").
// Opening it opens the device without blocking and starts the port's reader
// thread ("MIDI Input: <port>"), which waits with poll on the device's
// descriptors and on a wake-up eventfd, reads whatever the device has and
// parses it on that thread. Closing wakes the thread through the eventfd, joins
// it and only then closes the device: no signal interrupts anything, and the
// handle is never closed under a running read. A device that goes away
// (unplugged) ends the read with an error: the reader reports the port lost and
// ends; the MIDI manager makes it pending and opens it again when it returns.
// Bytes the kernel had to drop because its buffer was full are reported with
// their count.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>

#include "midi/MidiInputReaderBase.h"

namespace Pk {

class MidiInputAlsa : public MidiInputReaderBase {
public:
    /** The kernel's input buffer for the port: a 16 KiB SysEx fits while the reader is busy. */
    static constexpr size_t inputBufferSize = 65536;

    /** Takes ownership of descriptor. */
    explicit MidiInputAlsa(MidiDeviceDescriptor* descriptor);
    ~MidiInputAlsa() override;

    /** Waits for data or the wake-up and delivers what was read. Reader thread. */
    void run(Kelo::KThread* thread) override;
    /**
     * Takes what the device holds, up to capacity, without blocking: the byte
     * count, 0 when nothing is there, negative on error (the port is then
     * reported lost). Reader thread.
     */
    int read(uint8_t* buffer, int capacity) override;
    /**
     * The reader's processing step: stamps the bytes (milliseconds since open
     * when timestamps are on) and parses them, delivering every message to the
     * port's listener. Reader thread; benchmarks feed it from memory.
     */
    void deliverRead(const uint8_t* bytes, int count);

protected:
    int backendOpen(Kelo::KStringList* errors) override;
    void backendClose() override;

private:
    std::atomic<snd_rawmidi_t*> handle{nullptr};  // set before the reader starts, cleared after it ended
    snd_rawmidi_status_t* status = nullptr;        // made at the first open; used by the reader only
    int wakeFd = -1;                               // eventfd: a close wakes the reader's poll

    void wakeReader();
    void drainWakeups();
    void reportOverruns(snd_rawmidi_t* in);
};

}  // namespace Pk
