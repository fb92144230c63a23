// The sequencer backend's listing rules, on hand-made records of what the
// sequencer reports (no sequencer needed): which ports each direction lists,
// what they are called, and the addresses their descriptors carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/alsa_seq/AlsaSeqEnumeration.h"

using Kelo::KString;
using namespace Pk;

namespace {

// The read bit together with its subscribe bit; in the first test a port with only this pair is
// listed as an input and not as an output.
constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
// The MIDI generic bit is what the listing looks for: the "Audio Only" case keeps only the
// application bit and drops out of both directions.
constexpr unsigned midiType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// Passed as the program's own client to every AlsaSeqEnumeration below, so ports under this client
// number are expected to be left out.
constexpr int ownClient = 128;

// Builds one sequencer record; by default it is a user-space port with the MIDI generic and
// application type bits, and only the kernel-client cases pass true for the last argument.
AlsaSeqPortInfo port(int client, int number, const char* name, unsigned capability, unsigned type = midiType,
                     bool kernelClient = false)
{
    AlsaSeqPortInfo p;
    p.address = AlsaSeqAddress(client, number);
    p.name = name;
    p.capability = capability;
    p.type = type;
    p.kernelClient = kernelClient;
    return p;
}

// Lists the ports for one direction and returns the names in listed order. On the way it checks
// that each descriptor's index equals its position and that its direction flag equals isInput, so
// every case also checks these two rules.
std::vector<std::string> listed(const AlsaSeqEnumeration& listing, const std::vector<AlsaSeqPortInfo>& ports,
                                int isInput)
{
    MidiDescriptorList list;
    listing.namePorts(ports, nullptr, isInput, list);
    std::vector<std::string> names;
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->index, i);
        EXPECT_EQ(list[i]->isInput, isInput);
        names.emplace_back(list[i]->name.c_str());
    }
    return names;
}

}  // namespace

TEST(AlsaSeqNaming, EachDirectionListsTheMidiPortsOfOtherClientsThatCanBeSubscribed)
{
    using Names = std::vector<std::string>;
    // Each case is run through both directions, with the names expected as inputs and as outputs;
    // an empty list means the port is not listed that way.
    struct Case {
        const char* what;
        AlsaSeqPortInfo port;
        Names inputs;
        Names outputs;
    } cases[] = {
        {"a duplex port is both", port(130, 0, "Synth", readable | writable), {"Synth"}, {"Synth"}},
        {"a readable port is an input", port(130, 1, "Keys", readable), {"Keys"}, {}},
        {"a writable port is an output", port(130, 2, "Sink", writable), {}, {"Sink"}},
        {"the duplex bit alone qualifies for both", port(130, 3, "Duplex", SND_SEQ_PORT_CAP_DUPLEX), {"Duplex"},
         {"Duplex"}},
        {"a port without the MIDI generic type is no MIDI port",
         port(130, 4, "Audio Only", readable | writable, SND_SEQ_PORT_TYPE_APPLICATION), {}, {}},
        {"a no-export port stays private", port(130, 5, "Hidden", readable | writable | SND_SEQ_PORT_CAP_NO_EXPORT),
         {}, {}},
        {"the program's own client is never listed", port(ownClient, 0, "Notifications", readable | writable), {},
         {}},
        {"kernel clients are hidden", port(14, 0, "Midi Through Port-0", readable | writable, midiType, true), {},
         {}},
        {"a trailing \" Bluetooth\" is dropped", port(131, 0, "Piano Bluetooth", readable | writable), {"Piano"},
         {"Piano"}},
        {"only as a separate last word, in that spelling",
         port(131, 1, "PianoBluetooth", readable), {"PianoBluetooth"}, {}},
        {"another spelling stays", port(131, 2, "Piano bluetooth", readable), {"Piano bluetooth"}, {}},
    };
    // With true as the second argument, the kernel-client case expects no listing, while the next
    // test passes false and sees kernel ports. The "K: " prefix is given to kernel ports only.
    const AlsaSeqEnumeration listing(ownClient, true, "K: ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each port is listed alone, so no case can hide or rename another.
        EXPECT_EQ(listed(listing, {c.port}, 1), c.inputs);
        EXPECT_EQ(listed(listing, {c.port}, 0), c.outputs);
    }
}

TEST(AlsaSeqNaming, KernelClientsShownGetThePrefixAndEveryPortItsAddress)
{
    // Two kernel-client ports, one of which carries the " Bluetooth" suffix, and one user-space
    // port, all duplex.
    const std::vector<AlsaSeqPortInfo> ports = {
        port(14, 0, "Midi Through Port-0", readable | writable, midiType, true),
        port(20, 1, "VirMIDI 1-0 Bluetooth", readable | writable, midiType, true),
        port(130, 3, "Synth", readable | writable),
    };
    MidiDescriptorList list;
    // With kernel clients shown, the suffix is dropped before the prefix is added, giving "K:
    // VirMIDI 1-0", and the user-space "Synth" gets no prefix.
    AlsaSeqEnumeration(ownClient, false, "K: ").namePorts(ports, nullptr, 1, list);
    ASSERT_EQ(list.size(), 3);
    // The columns are name, serial and interfaceId. The serial is the client and the port as four
    // decimal digits each, so 130:3 gives "0130" and "0003". The interfaceId is "client:port".
    const char* expected[][3] = {
        {"K: Midi Through Port-0", "00140000", "14:0"},
        {"K: VirMIDI 1-0", "00200001", "20:1"},
        {"Synth", "01300003", "130:3"},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(list[i]->name.c_str(), expected[i][0]);
        EXPECT_STREQ(list[i]->serial.c_str(), expected[i][1]);
        EXPECT_STREQ(list[i]->interfaceId.c_str(), expected[i][2]);
    }
    // An empty prefix leaves the names as the kernel gives them.
    AlsaSeqEnumeration(ownClient, false, "").namePorts(ports, nullptr, 0, list);
    // The same list is reused, and a size of three again means the call refills it rather than
    // adding to it; as outputs, all three duplex ports qualify.
    ASSERT_EQ(list.size(), 3);
    EXPECT_STREQ(list[0]->name.c_str(), "Midi Through Port-0");
}
