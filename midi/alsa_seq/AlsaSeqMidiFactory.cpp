// AlsaSeqMidiFactory: the singleton, the program's sequencer presence and the
// registry of open inputs. The reading and naming of the ports is in
// AlsaSeqEnumeration.cpp, the polling thread in AlsaSeqMidiFactoryThread.cpp.
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "foundation/log/KLog.h"
#include "midi/alsa_seq/AlsaSeqEnumeration.h"
#include "midi/alsa_seq/AlsaSeqErrors.h"
#include "midi/alsa_seq/MidiInputAlsaSeq.h"
#include "midi/alsa_seq/MidiOutputAlsaSeq.h"

using Kelo::KString;

namespace Pk {

static_assert(sizeof(snd_seq_event_t) == AlsaSeqMidiFactory::cellBytes, "a pool cell carries one event's bytes");

namespace {

std::atomic<AlsaSeqMidiFactory*> instance{nullptr};
std::mutex instanceMutex;
bool destroyed = false;  // under instanceMutex

// The capabilities of the program's own port (the values the sequencer ABI fixes).
constexpr unsigned ownPortCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ |
                                 SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;  // 0xE3

}  // namespace

AlsaSeqMidiFactory* AlsaSeqMidiFactory::getInstance()
{
    if (AlsaSeqMidiFactory* existing = instance.load())
        return existing;
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instance.load()) {
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate AlsaSeqMidiFactory!");
        instance.store(new AlsaSeqMidiFactory);
    }
    return instance.load();
}

bool AlsaSeqMidiFactory::exists()
{
    return instance.load() != nullptr;
}

AlsaSeqMidiFactory::AlsaSeqMidiFactory() : thread(this, false, threadName)
{
    silenceSeqLibraryErrors();
    thread.setPriority(Kelo::KThread::Highest);
    thread.setStackSize(threadStackSize);
    stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

AlsaSeqMidiFactory::~AlsaSeqMidiFactory()
{
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        if (instance.load() == this) {
            instance.store(nullptr);
            destroyed = true;
        }
    }
    removeFromManager();
    thread.requestStop();
    wakePolling();
    thread.stop();
    closeSequencer();
    {
        std::lock_guard<std::mutex> lock(inputsMutex);
        inputs.clear();
    }
    if (stopFd >= 0)
        ::close(stopFd);
}

KString AlsaSeqMidiFactory::getTypeName(int isInput) const
{
    return isInput ? "MIDI Seq IN" : "MIDI Seq OUT";
}

MidiDeviceBase* AlsaSeqMidiFactory::createDevice(const MidiDeviceDescriptor* descriptor)
{
    if (!descriptor)
        return nullptr;
    if (descriptor->isInput)
        return new MidiInputAlsaSeq(descriptor->clone());
    return new MidiOutputAlsaSeq(descriptor->clone());
}

void AlsaSeqMidiFactory::setKernelPrefix(const KString& prefix)
{
    std::lock_guard<std::mutex> lock(optionsMutex);
    kernelPrefix = prefix;
}

// ---------------------------------------------------------------- sequencer

snd_seq_t* AlsaSeqMidiFactory::acquireSequencer()
{
    if (snd_seq_t* seq = handle.load())
        return seq;
    std::lock_guard<std::mutex> lock(seqMutex);
    if (!handle.load())
        openSequencerLocked();
    return handle.load();
}

// The program's presence: a client named "Kelo Tessarin" with one port that every
// subscription runs through, subscribed to the system's announce port. A failure
// is logged the first time only; later calls try again quietly (sound support
// may come later, for example when a module is loaded).
void AlsaSeqMidiFactory::openSequencerLocked()
{
    snd_seq_t* seq = nullptr;
    int result = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
    if (result < 0) {
        if (!errorReported)
            Kelo::reportErrorText(seqStartError(result));
        errorReported = 1;
        return;
    }
    const int client = snd_seq_client_id(seq);
    const int port = snd_seq_create_simple_port(seq, portName, ownPortCaps, SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        if (!errorReported)
            Kelo::reportErrorText(seqPortError(port));
        errorReported = 1;
        snd_seq_close(seq);
        return;
    }
    snd_seq_set_client_name(seq, clientName);
    // Room for bursts: the kernel discards everything queued for a client
    // whose input pool runs full. A kernel that grants less keeps its own
    // sizes; the read-back says what the client got.
    snd_seq_set_client_pool_output(seq, poolCells);
    snd_seq_set_client_pool_input(seq, poolCells);
    snd_seq_set_input_buffer_size(seq, inputBufferBytes);
    snd_seq_client_pool_t* pool = nullptr;
    if (snd_seq_client_pool_malloc(&pool) == 0) {
        if (snd_seq_get_client_pool(seq, pool) == 0)
            inputPool.store(static_cast<int>(snd_seq_client_pool_get_input_pool(pool)));
        snd_seq_client_pool_free(pool);
    }
    result = snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    if (result < 0)
        Kelo::reportErrorText(seqAnnounceError(result));
    ownClient.store(client);
    ownPort.store(port);
    handle.store(seq);
}

void AlsaSeqMidiFactory::closeSequencer()
{
    std::lock_guard<std::mutex> lock(seqMutex);
    snd_seq_t* seq = handle.exchange(nullptr);
    if (!seq)
        return;
    snd_seq_disconnect_from(seq, ownPort.load(), SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    snd_seq_close(seq);
    ownClient.store(-1);
    ownPort.store(-1);
    inputPool.store(0);
}

// ---------------------------------------------------------------- listing

void AlsaSeqMidiFactory::enumerate(int isInput, MidiDescriptorList& list)
{
    list.clear();
    snd_seq_t* seq = acquireSequencer();
    if (!seq)
        return;
    KString prefix;
    {
        std::lock_guard<std::mutex> lock(optionsMutex);
        prefix = kernelPrefix;
    }
    const AlsaSeqEnumeration listing(ownClient.load(), hideKernelClients.load() != 0, prefix);
    listing.namePorts(AlsaSeqEnumeration::readPorts(seq), this, isInput, list);
    startPolling();
}

// ---------------------------------------------------------------- inputs

uint32_t AlsaSeqMidiFactory::keyOf(const AlsaSeqAddress& address)
{
    return (static_cast<uint32_t>(address.client) << 16) + static_cast<uint32_t>(address.port);
}

void AlsaSeqMidiFactory::registerInput(const AlsaSeqAddress& source, const std::shared_ptr<MidiInputAlsaSeq>& input)
{
    std::lock_guard<std::mutex> lock(inputsMutex);
    inputs[keyOf(source)] = input;
}

void AlsaSeqMidiFactory::unregisterInput(const AlsaSeqAddress& source, const MidiInputAlsaSeq* input)
{
    std::lock_guard<std::mutex> lock(inputsMutex);
    auto it = inputs.find(keyOf(source));
    if (it == inputs.end())
        return;
    // Another input of the same source may have taken the slot since.
    std::shared_ptr<MidiInputAlsaSeq> current = it->second.lock();
    if (!current || current.get() == input)
        inputs.erase(it);
}

}  // namespace Pk
