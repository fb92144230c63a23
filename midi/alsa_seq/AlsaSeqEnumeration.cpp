/*
 * Reads every sequencer port into plain records, then filters and names them for one direction.
 * readPorts walks clients, and inside each client its ports, with the sequencer's next-queries,
 * each started from -1. namePorts runs each record through isListed and builds descriptors whose
 * index is their position in the list.
 */
#include "midi/alsa_seq/AlsaSeqEnumeration.h"

using Kelo::KString;

namespace Pk {

namespace {

// Port capabilities (the values the sequencer ABI fixes).
constexpr unsigned inputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;    // 0x21
constexpr unsigned outputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;  // 0x42

const char bluetoothSuffix[] = " Bluetooth";

}  // namespace

AlsaSeqEnumeration::AlsaSeqEnumeration(int ownClientNumber, bool hideKernel, const KString& prefix)
    : ownClient(ownClientNumber), hideKernelClients(hideKernel), kernelPrefix(prefix)
{
}

std::vector<AlsaSeqPortInfo> AlsaSeqEnumeration::readPorts(snd_seq_t* seq)
{
    std::vector<AlsaSeqPortInfo> ports;
    snd_seq_client_info_t* clientInfo;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    // Starting at -1 makes the first query return the first client; each query advances clientInfo
    // in place until it fails.
    snd_seq_client_info_set_client(clientInfo, -1);
    while (snd_seq_query_next_client(seq, clientInfo) >= 0) {
        const int client = snd_seq_client_info_get_client(clientInfo);
        const bool kernelClient = snd_seq_client_info_get_type(clientInfo) == SND_SEQ_KERNEL_CLIENT;
        snd_seq_port_info_set_client(portInfo, client);
        // Reset for each client, so the port walk starts at that client's first port.
        snd_seq_port_info_set_port(portInfo, -1);
        while (snd_seq_query_next_port(seq, portInfo) >= 0) {
            AlsaSeqPortInfo port;
            port.address = AlsaSeqAddress(client, snd_seq_port_info_get_port(portInfo));
            port.kernelClient = kernelClient;
            port.capability = snd_seq_port_info_get_capability(portInfo);
            port.type = snd_seq_port_info_get_type(portInfo);
            port.name = KString(snd_seq_port_info_get_name(portInfo));
            ports.push_back(std::move(port));
        }
    }
    return ports;
}

bool AlsaSeqEnumeration::isListed(const AlsaSeqPortInfo& port, int isInput) const
{
    // Duplex is added to both masks, and sharing any one bit is enough: a port with only the read
    // capability is listed as an input but not as an output.
    const unsigned wanted = (isInput ? inputCaps : outputCaps) | SND_SEQ_PORT_CAP_DUPLEX;
    if (port.address.client == ownClient)
        return false;
    if (port.kernelClient && hideKernelClients)
        return false;
    return (port.capability & wanted) != 0 && (port.type & SND_SEQ_PORT_TYPE_MIDI_GENERIC) != 0 &&
           (port.capability & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
}

void AlsaSeqEnumeration::namePorts(const std::vector<AlsaSeqPortInfo>& ports, MidiDeviceFactory* factory,
                                   int isInput, MidiDescriptorList& list) const
{
    list.clear();
    for (const AlsaSeqPortInfo& port : ports) {
        if (!isListed(port, isInput))
            continue;
        KString name = port.name;
        // sizeof counts the terminating zero, hence the -1: "Port 1 Bluetooth" becomes "Port 1".
        if (name.endsWith(bluetoothSuffix))
            name = name.left(name.length() - static_cast<int>(sizeof bluetoothSuffix - 1));
        // The prefix is added after the suffix is cut, so the suffix test sees the port's own
        // name.
        if (port.kernelClient)
            name = kernelPrefix + name;
        // list.size() before the add makes the indices 0, 1, 2 in list order; the three trailing
        // fields stay empty.
        list.add(new MidiDeviceDescriptor(factory, isInput, list.size(), name, port.address.serial(),
                                          port.address.interfaceId(), KString(), KString(), KString()));
    }
}

}  // namespace Pk
