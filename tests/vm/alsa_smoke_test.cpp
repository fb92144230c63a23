// Checks inside the test VM that the kernel ALSA the MIDI layer relies on is
// there and behaves as that layer expects: the sequencer with "Midi Through",
// virmidi's raw MIDI devices bridged to sequencer ports, large SysEx through
// both, and a USB MIDI device that comes and goes. These run only in the VM
// (tools/vm/run-in-vm.sh); on a machine without /dev/snd they fail.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "UsbMidiGadget.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Generous: the guest runs on an emulated CPU.
constexpr int eventTimeoutMs = 5000;
// Used for waits on a USB device's card and client appearing or going.
constexpr int hotplugTimeoutMs = 15000;

// The condition is checked before the deadline, so a timeout of 0 still checks it once; after that
// it is checked every 20 ms.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int msLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped to 0, so 0 means the time is up. poll is never handed a negative time-out, which it
    // would take as "wait forever".
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

/** F0, 7E, then a counting pattern of 7-bit data bytes, F7: size bytes in all. */
Bytes sysExOfSize(size_t size)
{
    Bytes bytes(size);
    bytes[0] = 0xF0;
    bytes[1] = 0x7E;
    // The same pattern as the peer client's sysExOfSize, and the same minimum size of 3.
    for (size_t i = 2; i + 1 < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + i / 128) & 0x7F);
    bytes[size - 1] = 0xF7;
    return bytes;
}

struct PortInfo {
    int client, port;
    std::string clientName, portName;
    int card;  // -1 for clients of no card
    unsigned capability;
};

/** A sequencer client of the test with one duplex port, opened on the real
    kernel sequencer. */
class SeqClient
{
public:
    SeqClient()
    {
        // Non-blocking, so receiveMessage can wait on the client's descriptors with a time-out.
        openError = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (openError < 0)
            return;
        snd_seq_set_client_name(seq, "kelo vm test");
        // Room for a whole large SysEx event in either direction.
        snd_seq_set_output_buffer_size(seq, 65536);
        snd_seq_set_input_buffer_size(seq, 65536);
        // The test's single port. Tests connect it by hand to other ports, in either direction or
        // both.
        port = snd_seq_create_simple_port(seq, "io",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                              | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        // A port failure is stored like an open failure, so isOpen covers both.
        if (port < 0)
            openError = port;
    }
    ~SeqClient()
    {
        if (seq)
            snd_seq_close(seq);
    }
    SeqClient(const SeqClient&) = delete;
    SeqClient& operator=(const SeqClient&) = delete;

    bool isOpen() const { return openError >= 0; }
    std::string error() const { return snd_strerror(openError); }
    // The raw handle is used by tests for snd_seq_connect_to and snd_seq_connect_from.
    snd_seq_t* handle() const { return seq; }
    int portNumber() const { return port; }

    std::vector<PortInfo> listPorts() const
    {
        std::vector<PortInfo> ports;
        snd_seq_client_info_t* clientInfo;
        snd_seq_port_info_t* portInfo;
        snd_seq_client_info_alloca(&clientInfo);
        snd_seq_port_info_alloca(&portInfo);
        // Starting from -1 makes the query return the first client; the port query starts the same
        // way for each client.
        snd_seq_client_info_set_client(clientInfo, -1);
        while (snd_seq_query_next_client(seq, clientInfo) >= 0) {
            int client = snd_seq_client_info_get_client(clientInfo);
            snd_seq_port_info_set_client(portInfo, client);
            snd_seq_port_info_set_port(portInfo, -1);
            while (snd_seq_query_next_port(seq, portInfo) >= 0)
                ports.push_back({client, snd_seq_port_info_get_port(portInfo),
                                 snd_seq_client_info_get_name(clientInfo), snd_seq_port_info_get_name(portInfo),
                                 snd_seq_client_info_get_card(clientInfo),
                                 snd_seq_port_info_get_capability(portInfo)});
        }
        return ports;
    }

    /** Sends every byte of a MIDI message (SysEx included) to our subscribers. */
    int send(const Bytes& bytes)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The source port, delivery to every subscriber, and no queue.
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        if (bytes.at(0) == 0xF0) {
            snd_seq_ev_set_sysex(&ev, bytes.size(), const_cast<unsigned char*>(bytes.data()));
        } else {
            snd_midi_event_t* encoder;
            snd_midi_event_new(bytes.size(), &encoder);
            long used = snd_midi_event_encode(encoder, bytes.data(), bytes.size(), &ev);
            snd_midi_event_free(encoder);
            if (used != static_cast<long>(bytes.size()))
                return -EINVAL;
            // Source, subscribers and direct delivery are set again after the encoder has filled
            // in the event's type and data.
            snd_seq_ev_set_source(&ev, port);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
        }
        int result = snd_seq_event_output_direct(seq, &ev);
        // 0 on success rather than the positive value that snd_seq_event_output_direct returns.
        return result < 0 ? result : 0;
    }

    /** Reads events until one whole message has arrived (SysEx may come in
        several events) and returns its bytes; empty on time-out. Events of
        the system (port announcements) are skipped. */
    Bytes receiveMessage(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Bytes message;
        snd_midi_event_t* decoder;
        snd_midi_event_new(256, &decoder);
        // Running status off, so each decoded message starts with its own status byte.
        snd_midi_event_no_status(decoder, 1);
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            int result = snd_seq_event_input(seq, &ev);
            // Nothing queued yet: waits on the client's descriptors for the time left, and gives
            // up on time-out or a failed poll.
            if (result == -EAGAIN) {
                int count = snd_seq_poll_descriptors_count(seq, POLLIN);
                std::vector<pollfd> fds(count);
                snd_seq_poll_descriptors(seq, fds.data(), count, POLLIN);
                if (msLeft(deadline) == 0 || poll(fds.data(), fds.size(), msLeft(deadline)) <= 0)
                    break;
                continue;
            }
            // Failed reads and the system client's announcements are skipped, and the loop reads
            // the next event.
            if (result < 0 || !ev || ev->source.client == SND_SEQ_CLIENT_SYSTEM)
                continue;
            // The pieces of a split SysEx arrive as consecutive events and are appended until one
            // ends with 0xF7.
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                auto* data = static_cast<const unsigned char*>(ev->data.ext.ptr);
                message.insert(message.end(), data, data + ev->data.ext.len);
                if (!message.empty() && message.back() == 0xF7)
                    break;
                continue;
            }
            unsigned char buffer[16];
            // Events that decode to no bytes leave message as it is, and the loop goes on.
            long length = snd_midi_event_decode(decoder, buffer, sizeof buffer, ev);
            if (length > 0) {
                message.assign(buffer, buffer + length);
                break;
            }
        }
        snd_midi_event_free(decoder);
        return message;
    }

private:
    snd_seq_t* seq = nullptr;
    int openError = 0;
    int port = -1;
};

// The returned pointer points into ports, so it is valid only while that vector lives and is not
// changed.
const PortInfo* findPort(const std::vector<PortInfo>& ports, const std::function<bool(const PortInfo&)>& match)
{
    for (const PortInfo& p : ports)
        if (match(p))
            return &p;
    return nullptr;
}

const PortInfo* findMidiThrough(const std::vector<PortInfo>& ports)
{
    // Found by client name alone; the first matching port is returned.
    return findPort(ports, [](const PortInfo& p) { return p.clientName == "Midi Through"; });
}

/** Number of the sound card whose short name is name; -1 when there is none. */
int findCard(const std::string& name)
{
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        char* cardName = nullptr;
        if (snd_card_get_name(card, &cardName) >= 0) {
            // The comparison is made before the name is freed.
            bool match = name == cardName;
            free(cardName);
            if (match)
                return card;
        }
    }
    return -1;
}

std::string describe(const std::vector<PortInfo>& ports)
{
    // One line per port: "client:port", the client name, the port name and the card, for failure
    // messages and the log.
    std::string text;
    for (const PortInfo& p : ports)
        text += std::to_string(p.client) + ":" + std::to_string(p.port) + " \"" + p.clientName + "\" \""
                + p.portName + "\" card " + std::to_string(p.card) + "\n";
    return text;
}

/** A raw MIDI device opened for input (non-blocking) and output. */
class RawMidi
{
public:
    explicit RawMidi(const std::string& device)
    {
        // Both directions open in non-blocking mode; if the device cannot be opened, isOpen is
        // false.
        openError = snd_rawmidi_open(&input, &output, device.c_str(), SND_RAWMIDI_NONBLOCK);
    }
    ~RawMidi()
    {
        if (input)
            snd_rawmidi_close(input);
        if (output)
            snd_rawmidi_close(output);
    }
    RawMidi(const RawMidi&) = delete;
    RawMidi& operator=(const RawMidi&) = delete;

    bool isOpen() const { return openError >= 0; }
    std::string error() const { return snd_strerror(openError); }

    /** Writes all bytes; the output is non-blocking, so a full buffer is
        waited out. */
    bool write(const Bytes& bytes)
    {
        size_t done = 0;
        // One deadline covers the whole write, not each piece of it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(eventTimeoutMs);
        while (done < bytes.size()) {
            ssize_t n = snd_rawmidi_write(output, bytes.data() + done, bytes.size() - done);
            // The output buffer is full: retries every millisecond until the deadline.
            if (n == -EAGAIN) {
                if (msLeft(deadline) == 0)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (n < 0)
                return false;
            done += static_cast<size_t>(n);
        }
        // True only once the device reports every byte drained.
        return snd_rawmidi_drain(output) >= 0;
    }

    /** Reads until count bytes have arrived or the time is up. */
    Bytes read(size_t count, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Bytes bytes;
        unsigned char buffer[1024];
        while (bytes.size() < count) {
            // Each read asks for at most the bytes still missing, so it never reads past count.
            ssize_t n = snd_rawmidi_read(input, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n > 0) {
                bytes.insert(bytes.end(), buffer, buffer + n);
                continue;
            }
            // 0 is treated like -EAGAIN, as nothing read yet; any other error ends the read with
            // what has arrived so far.
            if (n != -EAGAIN && n != 0)
                break;
            pollfd fds[4];
            int fdCount = snd_rawmidi_poll_descriptors(input, fds, 4);
            // With a timeout of 0, the read is tried once and then this returns; tests use read(1,
            // 0) to touch the device once without waiting.
            if (msLeft(deadline) == 0 || poll(fds, fdCount, msLeft(deadline)) <= 0)
                break;
        }
        return bytes;
    }

private:
    snd_rawmidi_t* input = nullptr;
    snd_rawmidi_t* output = nullptr;
    int openError = 0;
};

std::string hex(const Bytes& bytes, size_t limit = 16)
{
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        snprintf(buffer, sizeof buffer, "%02X ", bytes[i]);
        text += buffer;
    }
    if (bytes.size() > limit)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

class AlsaKernel : public ::testing::Test
{
protected:
    // The member's constructor has opened the client by now; every test needs it open.
    void SetUp() override { ASSERT_TRUE(seq.isOpen()) << "snd_seq_open: " << seq.error(); }

    // A new client with its own port for every test, so connections made by one test are gone in
    // the next.
    SeqClient seq;
};

/** The virmidi card's number; its raw MIDI devices are hw:CARD,0 to 3. */
int virmidiCard()
{
    return findCard("VirMIDI");
}

// The port of a card's device-th raw MIDI device, or nullptr when the card has fewer ports than
// that.
const PortInfo* findVirmidiPort(const std::vector<PortInfo>& ports, int card, int device)
{
    // virmidi makes one sequencer client per raw MIDI device, in device order.
    std::vector<const PortInfo*> ofCard;
    for (const PortInfo& p : ports)
        if (p.card == card)
            ofCard.push_back(&p);
    return device < static_cast<int>(ofCard.size()) ? ofCard[device] : nullptr;
}

}  // namespace

TEST_F(AlsaKernel, SequencerListsMidiThroughAndTheVirmidiPorts)
{
    std::vector<PortInfo> ports = seq.listPorts();
    // The full listing goes to standard output, so the test log shows what the VM's sequencer
    // offered.
    std::cout << describe(ports);

    const PortInfo* through = findMidiThrough(ports);
    ASSERT_NE(through, nullptr) << describe(ports);
    EXPECT_EQ(through->portName, "Midi Through Port-0");
    // Midi Through belongs to no card.
    EXPECT_EQ(through->card, -1);
    // Only subscription in both directions is checked, which is what connecting to and from a port
    // needs.
    unsigned duplex = SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE;
    EXPECT_EQ(through->capability & duplex, duplex);

    int card = virmidiCard();
    ASSERT_GE(card, 0) << "no VirMIDI card";
    int virmidiPorts = 0;
    for (const PortInfo& p : ports) {
        if (p.card != card)
            continue;
        ++virmidiPorts;
        EXPECT_EQ(p.capability & duplex, duplex) << p.clientName;
    }
    EXPECT_EQ(virmidiPorts, 4) << describe(ports);  // snd-virmidi's default midi_devs

    // The test's own client is found by the name the constructor gave it, and its port number must
    // match.
    const PortInfo* own = findPort(ports, [](const PortInfo& p) { return p.clientName == "kelo vm test"; });
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->port, seq.portNumber());
}

TEST_F(AlsaKernel, SysExThroughMidiThroughArrivesWhole)
{
    std::vector<PortInfo> ports = seq.listPorts();
    const PortInfo* through = findMidiThrough(ports);
    ASSERT_NE(through, nullptr);
    // Our port sends to Midi Through, and Midi Through sends back to our port, so each message
    // returns to the sender.
    ASSERT_GE(snd_seq_connect_to(seq.handle(), seq.portNumber(), through->client, through->port), 0);
    ASSERT_GE(snd_seq_connect_from(seq.handle(), seq.portNumber(), through->client, through->port), 0);

    // 600 and 4096 bytes, the larger one big enough to be split into several events on the way.
    for (size_t size : {size_t(600), size_t(4096)}) {
        SCOPED_TRACE(size);
        Bytes sent = sysExOfSize(size);
        ASSERT_EQ(seq.send(sent), 0);
        Bytes received = seq.receiveMessage(eventTimeoutMs);
        // The size is checked on its own, so a SysEx that arrived only in part is reported as
        // such.
        EXPECT_EQ(received.size(), sent.size()) << hex(received);
        EXPECT_TRUE(received == sent) << hex(received);
    }
}

TEST_F(AlsaKernel, BytesWrittenToVirmidiArriveFromItsSequencerPort)
{
    int card = virmidiCard();
    ASSERT_GE(card, 0);
    std::vector<PortInfo> ports = seq.listPorts();
    const PortInfo* port = findVirmidiPort(ports, card, 0);
    ASSERT_NE(port, nullptr);
    // Subscribes our port to what virmidi device 0's port sends, which is what gets written to
    // hw:card,0 below.
    ASSERT_GE(snd_seq_connect_from(seq.handle(), seq.portNumber(), port->client, port->port), 0);

    RawMidi raw("hw:" + std::to_string(card) + ",0");
    ASSERT_TRUE(raw.isOpen()) << raw.error();

    // Short messages on both sides of the SysEx show that the messages stay apart and in order.
    const Bytes messages[] = {{0x90, 0x3C, 0x64}, sysExOfSize(600), {0xB3, 0x07, 0x10}};
    for (const Bytes& sent : messages) {
        ASSERT_TRUE(raw.write(sent));
        Bytes received = seq.receiveMessage(eventTimeoutMs);
        EXPECT_TRUE(received == sent) << "sent " << hex(sent) << "received " << hex(received);
    }
}

TEST_F(AlsaKernel, SequencerEventsReachTheVirmidiReaderOnceItHasRead)
{
    int card = virmidiCard();
    ASSERT_GE(card, 0);
    std::vector<PortInfo> ports = seq.listPorts();
    // Device 1, whose raw MIDI input has not been read yet.
    const PortInfo* port = findVirmidiPort(ports, card, 1);
    ASSERT_NE(port, nullptr);
    ASSERT_GE(snd_seq_connect_to(seq.handle(), seq.portNumber(), port->client, port->port), 0);

    RawMidi raw("hw:" + std::to_string(card) + ",1");
    ASSERT_TRUE(raw.isOpen()) << raw.error();
    // virmidi drops sequencer events for its raw MIDI input until the reader
    // has read or polled once.
    EXPECT_TRUE(raw.read(1, 0).empty());

    const Bytes messages[] = {{0x80, 0x3C, 0x00}, sysExOfSize(600), {0xE0, 0x00, 0x40}};
    for (const Bytes& sent : messages) {
        ASSERT_EQ(seq.send(sent), 0);
        // Reads exactly as many bytes as were sent, so raw bytes from the next message cannot run
        // into this one.
        Bytes received = raw.read(sent.size(), eventTimeoutMs);
        EXPECT_TRUE(received == sent) << "sent " << hex(sent) << "received " << hex(received);
    }
}

TEST_F(AlsaKernel, UsbMidiDeviceAppearsWhenPluggedAndGoesWhenUnplugged)
{
    UsbMidiGadget gadget("kelo-smoke", "Kelo Smoke Gadget");
    // A USB MIDI device's sequencer client carries the gadget's product name.
    auto clientPresent = [&] {
        return findPort(seq.listPorts(), [&](const PortInfo& p) { return p.clientName == gadget.product(); })
               != nullptr;
    };
    // The gadget must not be plugged before the test, or the plug checks below would prove
    // nothing.
    ASSERT_EQ(findCard(gadget.product()), -1);
    ASSERT_FALSE(clientPresent());

    // Twice: a device that is plugged in again must come back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(gadget.plug()) << gadget.lastError();
        // The card comes first, then the sequencer client made for it.
        EXPECT_TRUE(waitUntil([&] { return findCard(gadget.product()) >= 0; }, hotplugTimeoutMs));
        EXPECT_TRUE(waitUntil(clientPresent, hotplugTimeoutMs)) << describe(seq.listPorts());

        ASSERT_TRUE(gadget.unplug()) << gadget.lastError();
        EXPECT_TRUE(waitUntil([&] { return findCard(gadget.product()) < 0; }, hotplugTimeoutMs));
        EXPECT_TRUE(waitUntil([&] { return !clientPresent(); }, hotplugTimeoutMs)) << describe(seq.listPorts());
    }
}

TEST_F(AlsaKernel, SysExCrossesTheUsbMidiDeviceBothWays)
{
    UsbMidiGadget gadget("kelo-data", "Kelo Data Gadget");
    ASSERT_TRUE(gadget.plug()) << gadget.lastError();
    std::vector<PortInfo> ports;
    const PortInfo* usbPort = nullptr;
    // Re-lists until the client appears. usbPort points into the last listing, which is not
    // replaced after the lambda returns true, so the pointer stays valid.
    ASSERT_TRUE(waitUntil(
        [&] {
            ports = seq.listPorts();
            usbPort = findPort(ports, [&](const PortInfo& p) { return p.clientName == gadget.product(); });
            return usbPort != nullptr;
        },
        hotplugTimeoutMs));
    // Our port both feeds and listens to the USB device's port.
    ASSERT_GE(snd_seq_connect_to(seq.handle(), seq.portNumber(), usbPort->client, usbPort->port), 0);
    ASSERT_GE(snd_seq_connect_from(seq.handle(), seq.portNumber(), usbPort->client, usbPort->port), 0);

    // The gadget side's raw MIDI device is the far end of the USB cable.
    int gadgetCard = snd_card_get_index(gadget.gadgetCardId().c_str());
    ASSERT_GE(gadgetCard, 0) << gadget.gadgetCardId();
    RawMidi far("hw:" + std::to_string(gadgetCard) + ",0");
    ASSERT_TRUE(far.isOpen()) << far.error();
    // A first read with no wait, as in the virmidi test, before any bytes are sent; anything it
    // returns is dropped.
    far.read(1, 0);

    Bytes toDevice = sysExOfSize(600);
    ASSERT_EQ(seq.send(toDevice), 0);
    // Exactly the 600 bytes sent must come out of the far end.
    Bytes atDevice = far.read(toDevice.size(), eventTimeoutMs);
    EXPECT_TRUE(atDevice == toDevice) << hex(atDevice);

    Bytes fromDevice = sysExOfSize(4096);
    // 4096 bytes written on the device side must reach the host's sequencer port as one whole
    // message.
    ASSERT_TRUE(far.write(fromDevice));
    Bytes atHost = seq.receiveMessage(eventTimeoutMs);
    EXPECT_TRUE(atHost == fromDevice) << hex(atHost);
}
