/*
 * Opens a raw MIDI device for output without blocking and keeps its handle, its poll descriptors
 * and a stalled flag together under writeMutex. backendOpen fills the descriptors with POLLOUT
 * events so AlsaRawWriter::writeAll can wait for room, and send hands writeAll a write lambda on
 * the handle. Each send records whether the write timed out, and backendClose reads that flag to
 * drop the unsent bytes before closing. Errors are reported only after the lock is released.
 */
#include "midi/alsa_raw/MidiOutputAlsa.h"

#include "foundation/log/KLog.h"
#include "midi/alsa_raw/AlsaRawErrors.h"


namespace Pk {

MidiOutputAlsa::MidiOutputAlsa(MidiDeviceDescriptor* descriptor) : MidiOutputBase(descriptor) {}

MidiOutputAlsa::~MidiOutputAlsa()
{
    close();
}

int MidiOutputAlsa::backendOpen(Kelo::KStringList* errors)
{
    snd_rawmidi_t* out = nullptr;
    const int result =
        snd_rawmidi_open(nullptr, &out, getDescriptor()->interfaceId.c_str(), SND_RAWMIDI_NONBLOCK);
    if (result < 0) {
        if (errors)
            errors->add(rawMidiOpenError(false, getDisplayName(), result));
        return 0;
    }
    std::lock_guard<std::mutex> lock(writeMutex);
    handle = out;
    // A new open starts unstalled, so a time-out from an earlier session cannot make the next
    // close drop bytes.
    stalled = false;
    const int count = snd_rawmidi_poll_descriptors_count(out);
    // A negative count leaves the list empty; writeAll then returns TimedOut at the first full
    // buffer instead of polling.
    descriptors.assign(static_cast<size_t>(count > 0 ? count : 0), pollfd{});
    if (count > 0)
        snd_rawmidi_poll_descriptors(out, descriptors.data(), static_cast<unsigned>(count));
    for (pollfd& d : descriptors)
        d.events = POLLOUT;
    return 1;
}

void MidiOutputAlsa::backendClose()
{
    std::lock_guard<std::mutex> lock(writeMutex);
    // Does nothing when the port was never opened or is already closed.
    if (!handle)
        return;
    // Closing waits until the device has sent what it holds; a device that
    // stopped reading would hold the close for seconds, so its bytes are dropped.
    if (stalled)
        snd_rawmidi_drop(handle);
    snd_rawmidi_close(handle);
    handle = nullptr;
    descriptors.clear();
}

int MidiOutputAlsa::send(const MidiPacket& packet)
{
    // An empty or missing packet returns 0 without taking the lock.
    if (!packet.data || packet.length <= 0)
        return 0;
    AlsaRawWriter::Result result;
    size_t written = 0;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (!handle || !isOpen())
            return 0;
        snd_rawmidi_t* out = handle;
        // The lambda captures the handle's value, and writeAll runs only while the lock is held,
        // so backendClose cannot close that handle during the write.
        result = AlsaRawWriter::writeAll(
            [out](const uint8_t* bytes, size_t count) { return snd_rawmidi_write(out, bytes, count); },
            descriptors, packet.data, static_cast<size_t>(packet.length), AlsaRawWriter::defaultStallTimeoutMs,
            written, error);
        // Set on every send, so a later complete send clears an earlier stall.
        stalled = result == AlsaRawWriter::TimedOut;
    }
    switch (result) {
        case AlsaRawWriter::Written:
            return 1;
        case AlsaRawWriter::TimedOut:
            // The report carries how far the write got, for example 12 of 300 bytes.
            Kelo::reportErrorText(rawMidiStallText(getDisplayName(), written, packet.length));
            return 0;
        case AlsaRawWriter::Failed:
            // Outside the write lock: the loss closes the port, which takes it.
            if (isOpen())
                deviceLost();
            return 0;
    }
    return 0;
}

}  // namespace Pk
