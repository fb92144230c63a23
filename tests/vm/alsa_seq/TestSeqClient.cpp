/*
 * Implements the test peer on the ALSA sequencer API. The constructor opens a non-blocking duplex
 * client and enlarges its buffers and input pool; ports are then created, listed and deleted by
 * number. send turns one message into a single event sent directly to the port's subscribers,
 * either as a variable-length SysEx event or through the MIDI byte encoder. receive waits with
 * poll until one whole message is in, appending SysEx pieces until the closing byte. sysExOfSize
 * and hex build and print the byte strings the tests compare.
 */
#include "TestSeqClient.h"

#include <poll.h>

#include <chrono>
#include <cstdio>

namespace VmTest {

TestSeqClient::TestSeqClient()
{
    // Non-blocking, so receive can wait with poll and a time-out instead of blocking in the read.
    openError = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (openError < 0) {
        // Left null so the destructor does not close a client that never opened.
        seq = nullptr;
        return;
    }
    snd_seq_set_client_name(seq, "kelo seq peer");
    // Room for a whole large SysEx event in either direction.
    snd_seq_set_output_buffer_size(seq, 65536);
    snd_seq_set_input_buffer_size(seq, 65536);
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    // Only the input pool is changed; if the query fails, the kernel's default pool stays.
    if (snd_seq_get_client_pool(seq, pool) >= 0) {
        snd_seq_client_pool_set_input_pool(pool, 2000);
        snd_seq_set_client_pool(seq, pool);
    }
}

TestSeqClient::~TestSeqClient()
{
    if (seq)
        snd_seq_close(seq);
}

int TestSeqClient::clientId() const
{
    // -1 while the client is not open.
    return seq ? snd_seq_client_id(seq) : -1;
}

int TestSeqClient::createPort(const std::string& name, unsigned capability, unsigned type)
{
    return snd_seq_create_simple_port(seq, name.c_str(), capability, type);
}

int TestSeqClient::createMidiPort(const std::string& name)
{
    return createPort(name,
                      SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE
                          | SND_SEQ_PORT_CAP_SUBS_WRITE,
                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

int TestSeqClient::deletePort(int port)
{
    return snd_seq_delete_simple_port(seq, port);
}

std::string TestSeqClient::address(int port) const
{
    // Client 129 with port 0 gives "129:0".
    return std::to_string(clientId()) + ":" + std::to_string(port);
}

std::vector<SeqPortInfo> TestSeqClient::listPorts() const
{
    std::vector<SeqPortInfo> ports;
    snd_seq_client_info_t* clientInfo;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    // Starting from -1 makes the query return the first client; the port query below starts the
    // same way for each client.
    snd_seq_client_info_set_client(clientInfo, -1);
    while (snd_seq_query_next_client(seq, clientInfo) >= 0) {
        const int client = snd_seq_client_info_get_client(clientInfo);
        snd_seq_port_info_set_client(portInfo, client);
        snd_seq_port_info_set_port(portInfo, -1);
        while (snd_seq_query_next_port(seq, portInfo) >= 0) {
            SeqPortInfo p;
            p.client = client;
            p.port = snd_seq_port_info_get_port(portInfo);
            p.clientName = snd_seq_client_info_get_name(clientInfo);
            p.portName = snd_seq_port_info_get_name(portInfo);
            // -1 for a client that belongs to no card.
            p.card = snd_seq_client_info_get_card(clientInfo);
            p.capability = snd_seq_port_info_get_capability(portInfo);
            p.type = snd_seq_port_info_get_type(portInfo);
            p.kernelClient = snd_seq_client_info_get_type(clientInfo) == SND_SEQ_KERNEL_CLIENT;
            ports.push_back(p);
        }
    }
    return ports;
}

int TestSeqClient::setInputPool(int cells)
{
    // Asks the kernel for the new size, then reads the pool back. Returns the granted cells, or -1
    // if the allocation or the query fails.
    snd_seq_set_client_pool_input(seq, cells);
    snd_seq_client_pool_t* pool = nullptr;
    int granted = -1;
    if (snd_seq_client_pool_malloc(&pool) == 0) {
        if (snd_seq_get_client_pool(seq, pool) == 0)
            granted = static_cast<int>(snd_seq_client_pool_get_input_pool(pool));
        snd_seq_client_pool_free(pool);
    }
    return granted;
}

int TestSeqClient::send(int port, const Bytes& bytes)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // An empty message throws from at(). A leading 0xF0 sends the whole buffer as one
    // variable-length SysEx event.
    if (bytes.at(0) == 0xF0) {
        snd_seq_ev_set_sysex(&ev, bytes.size(), const_cast<unsigned char*>(bytes.data()));
    } else {
        snd_midi_event_t* encoder;
        // The encoder must take every byte. If it takes fewer, for example because the bytes hold
        // no complete message, nothing is sent and -EINVAL is returned.
        snd_midi_event_new(bytes.size(), &encoder);
        long used = snd_midi_event_encode(encoder, bytes.data(), bytes.size(), &ev);
        snd_midi_event_free(encoder);
        if (used != static_cast<long>(bytes.size()))
            return -EINVAL;
    }
    // Routing is set after the body is filled: the port is the source, delivery goes to every
    // subscriber of that port, and no queue is used.
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    const int result = snd_seq_event_output_direct(seq, &ev);
    // 0 on success rather than the positive value that snd_seq_event_output_direct returns.
    return result < 0 ? result : 0;
}

Bytes TestSeqClient::receive(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto msLeft = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };
    Bytes message;
    snd_midi_event_t* decoder;
    snd_midi_event_new(256, &decoder);
    // Running status off, so each decoded message starts with its own status byte even when it
    // repeats the previous one.
    snd_midi_event_no_status(decoder, 1);
    for (;;) {
        snd_seq_event_t* ev = nullptr;
        const int result = snd_seq_event_input(seq, &ev);
        // Nothing queued yet: waits on the client's descriptors for the time left, and gives up on
        // time-out or a failed poll.
        if (result == -EAGAIN) {
            const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
            std::vector<pollfd> fds(count);
            snd_seq_poll_descriptors(seq, fds.data(), count, POLLIN);
            if (msLeft() == 0 || poll(fds.data(), fds.size(), msLeft()) <= 0)
                break;
            continue;
        }
        // Failed reads and the system client's announcements are skipped, and the loop reads the
        // next event.
        if (result < 0 || !ev || ev->source.client == SND_SEQ_CLIENT_SYSTEM)
            continue;
        // The pieces of a split SysEx arrive as consecutive events and are appended until one ends
        // with 0xF7.
        if (ev->type == SND_SEQ_EVENT_SYSEX) {
            auto* data = static_cast<const unsigned char*>(ev->data.ext.ptr);
            message.insert(message.end(), data, data + ev->data.ext.len);
            if (!message.empty() && message.back() == 0xF7)
                break;
            continue;
        }
        unsigned char buffer[16];
        // Events that decode to no bytes leave message as it is, and the loop waits for the next
        // event.
        const long length = snd_midi_event_decode(decoder, buffer, sizeof buffer, ev);
        if (length > 0) {
            message.assign(buffer, buffer + length);
            break;
        }
    }
    snd_midi_event_free(decoder);
    return message;
}

Bytes sysExOfSize(size_t size)
{
    // size must be at least 3, or the closing byte overwrites the header bytes.
    Bytes bytes(size);
    bytes[0] = 0xF0;
    bytes[1] = 0x7E;
    for (size_t i = 2; i + 1 < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + i / 128) & 0x7F);
    bytes[size - 1] = 0xF7;
    return bytes;
}

std::string hex(const Bytes& bytes, size_t limit)
{
    std::string text;
    // Room for two hex digits, a space and the terminating NUL.
    char buffer[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        snprintf(buffer, sizeof buffer, "%02X ", bytes[i]);
        text += buffer;
    }
    // A 600-byte message with the default limit prints 16 bytes, then "... (600 bytes)".
    if (bytes.size() > limit)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

}  // namespace VmTest
