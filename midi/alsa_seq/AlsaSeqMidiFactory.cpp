// AlsaSeqMidiFactory: the singleton, the program's sequencer presence, port
// listing and the registry of open inputs. The polling thread is in
// AlsaSeqMidiFactoryThread.cpp.
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "foundation/log/KLog.h"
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

// Port capabilities and types (the values the sequencer ABI fixes).
constexpr unsigned inputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;    // 0x21
constexpr unsigned outputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;  // 0x42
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
    silenceAlsaLibraryErrors();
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
            Kelo::reportError("MIDI SEQ factory: cannot initialize (%s)", alsaErrorText(result).c_str());
        errorReported = 1;
        return;
    }
    const int client = snd_seq_client_id(seq);
    const int port = snd_seq_create_simple_port(seq, portName, ownPortCaps, SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        if (!errorReported)
            Kelo::reportError("MIDI SEQ factory: cannot create port (%s)", alsaErrorText(port).c_str());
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
        Kelo::reportError("MIDI SEQ factory: cannot subscribe to system announcements: %s",
                          alsaErrorText(result).c_str());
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
    if (snd_seq_t* seq = acquireSequencer()) {
        listPorts(seq, isInput, list);
        startPolling();
    }
}

void AlsaSeqMidiFactory::listPorts(snd_seq_t* seq, int isInput, MidiDescriptorList& list)
{
    const unsigned wanted = (isInput ? inputCaps : outputCaps) | SND_SEQ_PORT_CAP_DUPLEX;
    const bool hideKernel = hideKernelClients.load() != 0;
    KString prefix;
    {
        std::lock_guard<std::mutex> lock(optionsMutex);
        prefix = kernelPrefix;
    }
    snd_seq_client_info_t* clientInfo;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    snd_seq_client_info_set_client(clientInfo, -1);
    while (snd_seq_query_next_client(seq, clientInfo) >= 0) {
        const int client = snd_seq_client_info_get_client(clientInfo);
        if (client == ownClient.load())
            continue;
        const bool kernelClient = snd_seq_client_info_get_type(clientInfo) == SND_SEQ_KERNEL_CLIENT;
        if (kernelClient && hideKernel)
            continue;
        snd_seq_port_info_set_client(portInfo, client);
        snd_seq_port_info_set_port(portInfo, -1);
        while (snd_seq_query_next_port(seq, portInfo) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(portInfo);
            const unsigned type = snd_seq_port_info_get_type(portInfo);
            if ((caps & wanted) == 0 || (type & SND_SEQ_PORT_TYPE_MIDI_GENERIC) == 0 ||
                (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
                continue;
            KString name(snd_seq_port_info_get_name(portInfo));
            // Bluetooth MIDI bridges add this to the device's own port name.
            if (name.endsWith(" Bluetooth"))
                name = name.left(name.length() - 10);
            if (kernelClient)
                name = prefix + name;
            const AlsaSeqAddress address(client, snd_seq_port_info_get_port(portInfo));
            list.add(new MidiDeviceDescriptor(this, isInput, list.size(), name, address.serial(),
                                              address.interfaceId(), KString(), KString(), KString()));
        }
    }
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
