// AlsaSeqEnumeration: the sequencer port list, apart from the factory that owns
// the sequencer. readPorts asks the sequencer what ports every client has
// (address, capabilities, type, name, whether the client is a kernel client);
// namePorts turns those records into port descriptors with the listing rules
// below, so the rules can be checked against hand-made records without a
// sequencer.
//
// Listing, per direction: a port is listed when its capabilities share a bit
// with the direction's (read and subscription read for inputs, write and
// subscription write for outputs) or with duplex, its type has MIDI generic,
// it is not no-export, its client is not the program's own and, while kernel
// clients are hidden, not a kernel client. Its name is the port name without a
// trailing " Bluetooth" (what Bluetooth MIDI bridges add); the ports of kernel
// clients get the kernel prefix before it.
#pragma once

#include <alsa/asoundlib.h>

#include <vector>

#include "foundation/core/KString.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/alsa_seq/AlsaSeqAddress.h"

namespace Pk {

class MidiDeviceFactory;

/** One port of one client as snd_seq_query_next_port reported it. */
struct AlsaSeqPortInfo {
    AlsaSeqAddress address;
    bool kernelClient = false;  // its client is a kernel client (hardware, virmidi, Midi Through)
    unsigned capability = 0;    // SND_SEQ_PORT_CAP_* bits
    unsigned type = 0;          // SND_SEQ_PORT_TYPE_* bits
    Kelo::KString name;
};

class AlsaSeqEnumeration {
public:
    /**
     * The rules of one listing: ownClient is the program's own client (never
     * listed; -1 for none), hideKernelClients leaves out the ports of kernel
     * clients, kernelPrefix goes before their names when they are listed.
     */
    AlsaSeqEnumeration(int ownClient, bool hideKernelClients, const Kelo::KString& kernelPrefix);

    /**
     * Every port of every client, in client and port order. Caller's thread:
     * the queries are single ioctls, safe beside the polling thread's reads on
     * the same handle.
     */
    static std::vector<AlsaSeqPortInfo> readPorts(snd_seq_t* seq);

    /**
     * Empties list and appends one descriptor per listed port, in the order of
     * ports, with index = its position, factory, direction, name, serial
     * ("%04d%04d" of client and port) and interfaceId ("client:port").
     */
    void namePorts(const std::vector<AlsaSeqPortInfo>& ports, MidiDeviceFactory* factory, int isInput,
                   MidiDescriptorList& list) const;

private:
    bool isListed(const AlsaSeqPortInfo& port, int isInput) const;

    int ownClient;
    bool hideKernelClients;
    Kelo::KString kernelPrefix;
};

}  // namespace Pk
