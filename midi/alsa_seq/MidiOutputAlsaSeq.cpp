/*
 * Opens an output by parsing the destination, preparing the encoder and subscribing the
 * destination to the factory's own port. send pushes the packet bytes through the encoder, which
 * keeps its state between calls, and writes each finished event directly to the destination.
 * encoderMutex keeps one send at a time and stops open or a descriptor change from altering the
 * destination mid-send. The factory's send lock serialises the writes of every output on the
 * shared sequencer handle.
 */
#include "midi/alsa_seq/MidiOutputAlsaSeq.h"

#include "midi/alsa_seq/AlsaSeqErrors.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"

using Kelo::KString;

namespace Pk {

MidiOutputAlsaSeq::MidiOutputAlsaSeq(MidiDeviceDescriptor* descriptor)
    : MidiOutputBase(descriptor), destination(AlsaSeqAddress::parse(getDescriptor()->interfaceId))
{
}

MidiOutputAlsaSeq::~MidiOutputAlsaSeq()
{
    close();
    std::lock_guard<std::mutex> lock(encoderMutex);
    if (encoder)
        snd_midi_event_free(encoder);
    encoder = nullptr;
}

void MidiOutputAlsaSeq::descriptorChanged(const MidiDeviceDescriptor*)
{
    Kelo::KMutexLock lock(portMutex);
    if (!isOpen()) {
        std::lock_guard<std::mutex> encoding(encoderMutex);
        destination = AlsaSeqAddress::parse(getDescriptor()->interfaceId);
    }
}

int MidiOutputAlsaSeq::backendOpen(Kelo::KStringList* errors)
{
    const KString name = getDisplayName();
    const KString interfaceId = getDescriptor()->interfaceId;
    // Held for the whole open, so a concurrent send never sees a half-updated destination or
    // encoder.
    std::lock_guard<std::mutex> lock(encoderMutex);
    destination = AlsaSeqAddress::parse(interfaceId);
    if (!destination.isValid()) {
        if (errors)
            errors->add(seqAddressError(false, name, interfaceId));
        return 0;
    }
    // The encoder's buffer is encoderSize bytes, so a longer SysEx is written as several events.
    if (!encoder && snd_midi_event_new(encoderSize, &encoder) < 0) {
        encoder = nullptr;
        if (errors)
            errors->add(seqCoderError(false, name));
        return 0;
    }
    snd_midi_event_init(encoder);
    AlsaSeqMidiFactory* factory = AlsaSeqMidiFactory::getInstance();
    snd_seq_t* seq = factory->acquireSequencer();
    if (!seq) {
        if (errors)
            errors->add(seqMissingError(name, interfaceId));
        return 0;
    }
    // The subscription shows the connection to other tools; events are addressed
    // to the port directly, so a port that refuses subscriptions still works.
    snd_seq_connect_to(seq, factory->getOwnPort(), destination.client, destination.port);
    return 1;
}

void MidiOutputAlsaSeq::backendClose()
{
    if (!AlsaSeqMidiFactory::exists())
        return;
    AlsaSeqMidiFactory* factory = AlsaSeqMidiFactory::getInstance();
    if (snd_seq_t* seq = factory->acquireSequencer())
        if (destination.isValid())
            snd_seq_disconnect_to(seq, factory->getOwnPort(), destination.client, destination.port);
}

int MidiOutputAlsaSeq::send(const MidiPacket& packet)
{
    if (!packet.data || packet.length <= 0)
        return 0;
    AlsaSeqMidiFactory* factory = AlsaSeqMidiFactory::getInstance();
    snd_seq_t* seq = factory->acquireSequencer();
    if (!seq)
        return 0;
    std::lock_guard<std::mutex> lock(encoderMutex);
    if (!encoder || !isOpen())
        return 0;
    const uint8_t* bytes = packet.data;
    long remaining = packet.length;
    while (remaining > 0) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // Each call consumes bytes until one event is complete; for 90 3C 64 80 3C 00 the first
        // call uses 3 bytes for a note-on, the second 3 for a note-off.
        const long used = snd_midi_event_encode(encoder, bytes, remaining, &event);
        if (used < 1)
            break;
        bytes += used;
        remaining -= used;
        // The bytes ended inside a message: the encoder keeps them for the next send.
        if (event.type == SND_SEQ_EVENT_NONE)
            continue;
        // The event is delivered at once, not scheduled on a queue.
        snd_seq_ev_set_direct(&event);
        snd_seq_ev_set_source(&event, factory->getOwnPort());
        snd_seq_ev_set_dest(&event, destination.client, destination.port);
        int result;
        {
            // Taken only around the write, because every output writes through the same handle and
            // its output buffer.
            std::lock_guard<std::mutex> writing(factory->sendLock());
            result = snd_seq_event_output_direct(seq, &event);
        }
        if (result < 0) {
            // What is left of the message cannot follow a refused part of it.
            snd_midi_event_reset_encode(encoder);
            return 0;
        }
    }
    return 1;
}

}  // namespace Pk
