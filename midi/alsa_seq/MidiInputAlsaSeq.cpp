/*
 * Opens an input by subscribing the factory's own port to the source and registering with the
 * factory, whose polling thread then hands each event from that source to eventReceived.
 * backendOpen runs its steps in a fixed order: parse the address, get the sequencer, get a shared
 * pointer to itself, prepare the decoder, subscribe, mark open, register, start polling. Any
 * failure before the subscription returns 0 with one error text and leaves nothing registered.
 * Closing unregisters, unsubscribes and resets the decoder, which is kept for the next open.
 */
#include "midi/alsa_seq/MidiInputAlsaSeq.h"

#include <cerrno>

#include "foundation/core/KTime.h"
#include "midi/alsa_seq/AlsaSeqErrors.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"

using Kelo::KString;

namespace Pk {

MidiInputAlsaSeq::MidiInputAlsaSeq(MidiDeviceDescriptor* descriptor)
    : MidiInputBase(descriptor), source(AlsaSeqAddress::parse(getDescriptor()->interfaceId))
{
}

MidiInputAlsaSeq::~MidiInputAlsaSeq()
{
    close();
    std::lock_guard<std::mutex> lock(decoderMutex);
    if (decoder)
        snd_midi_event_free(decoder);
    decoder = nullptr;
}

void MidiInputAlsaSeq::descriptorChanged(const MidiDeviceDescriptor*)
{
    // A closed port takes the new address now; an open one at its next open.
    Kelo::KMutexLock lock(portMutex);
    if (!isOpen())
        source = AlsaSeqAddress::parse(getDescriptor()->interfaceId);
}

int MidiInputAlsaSeq::backendOpen(Kelo::KStringList* errors)
{
    const KString name = getDisplayName();
    const KString interfaceId = getDescriptor()->interfaceId;
    // The address is read again at every open, so a descriptor change made while the port was open
    // takes effect here.
    source = AlsaSeqAddress::parse(interfaceId);
    if (!source.isValid()) {
        if (errors)
            errors->add(seqAddressError(true, name, interfaceId));
        return 0;
    }
    AlsaSeqMidiFactory* factory = AlsaSeqMidiFactory::getInstance();
    snd_seq_t* seq = factory->acquireSequencer();
    if (!seq) {
        if (errors)
            errors->add(seqMissingError(name, interfaceId));
        return 0;
    }
    // The factory keeps inputs only as weak pointers, so an object not owned by a shared pointer
    // has an empty weak_from_this and cannot be opened.
    std::shared_ptr<MidiInputAlsaSeq> self =
        std::dynamic_pointer_cast<MidiInputAlsaSeq>(weak_from_this().lock());
    if (!self) {
        if (errors)
            errors->add(seqOwnerError(name));
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(decoderMutex);
        // The decoder is made once and kept across opens; snd_midi_event_init clears whatever
        // state it held.
        if (!decoder && snd_midi_event_new(decoderSize, &decoder) < 0) {
            decoder = nullptr;
            if (errors)
                errors->add(seqCoderError(true, name));
            return 0;
        }
        snd_midi_event_init(decoder);
        // Every message comes out with its status byte; the parser keeps its own running status.
        snd_midi_event_no_status(decoder, 1);
    }
    const int result = snd_seq_connect_from(seq, factory->getOwnPort(), source.client, source.port);
    if (result < 0) {
        if (errors)
            errors->add(seqConnectError(name, result));
        return 0;
    }
    setOpenTime(Kelo::nowMs());
    // Marked open before the polling thread may see it: eventReceived drops data of closed ports.
    markOpen();
    factory->registerInput(source, self);
    factory->startPolling();
    return 1;
}

void MidiInputAlsaSeq::backendClose()
{
    if (!AlsaSeqMidiFactory::exists())
        return;
    AlsaSeqMidiFactory* factory = AlsaSeqMidiFactory::getInstance();
    // Passing this lets the factory keep the slot when a newer input of the same source has taken
    // it since.
    factory->unregisterInput(source, this);
    if (snd_seq_t* seq = factory->acquireSequencer())
        snd_seq_disconnect_from(seq, factory->getOwnPort(), source.client, source.port);
    std::lock_guard<std::mutex> lock(decoderMutex);
    if (decoder)
        snd_midi_event_reset_decode(decoder);
}

void MidiInputAlsaSeq::eventReceived(const snd_seq_event_t* event)
{
    if (!isOpen())
        return;
    const uint8_t* bytes = nullptr;
    long count = 0;
    // Holds one decoded channel or system message; its size is the decoder's own buffer size.
    uint8_t decoded[decoderSize];
    if (event->type == SND_SEQ_EVENT_SYSEX) {
        // Handed on unchanged; the parser tells a first, middle and last piece apart.
        bytes = static_cast<const uint8_t*>(event->data.ext.ptr);
        count = static_cast<long>(event->data.ext.len);
    } else {
        std::lock_guard<std::mutex> lock(decoderMutex);
        if (!decoder)
            return;
        // Returns the number of bytes written or a negative error; zero or negative counts are
        // dropped below.
        count = snd_midi_event_decode(decoder, decoded, sizeof decoded, event);
        bytes = decoded;
    }
    if (count <= 0 || !bytes)
        return;
    // Milliseconds since open when the port has timestamps, otherwise 0.
    const int64_t stamp = hasTimestamps() ? static_cast<int64_t>(Kelo::msSince(getOpenTime())) : 0;
    MidiPacket packet(bytes, static_cast<int32_t>(count), stamp);
    process(packet);
}

}  // namespace Pk
