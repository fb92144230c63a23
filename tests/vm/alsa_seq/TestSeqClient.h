// A sequencer client of the VM tests ("kelo seq peer"): it plays the other
// program or device the backend talks to. It creates and deletes ports on
// demand, sends MIDI bytes from a port to its subscribers and reads what arrives,
// putting SysEx that the kernel split into several events back together.
// Used from the test thread only.
#pragma once

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

namespace VmTest {

using Bytes = std::vector<unsigned char>;

struct SeqPortInfo {
    int client = -1, port = -1;
    std::string clientName, portName;
    int card = -1;
    unsigned capability = 0;
    unsigned type = 0;
    bool kernelClient = false;
};

class TestSeqClient {
public:
    TestSeqClient();
    ~TestSeqClient();
    TestSeqClient(const TestSeqClient&) = delete;
    TestSeqClient& operator=(const TestSeqClient&) = delete;

    bool isOpen() const { return openError >= 0; }
    std::string error() const { return snd_strerror(openError); }
    int clientId() const;

    /** A port with the given capabilities and type; its number, negative on error. */
    int createPort(const std::string& name, unsigned capability, unsigned type);
    /** A duplex MIDI port that anyone may subscribe to. */
    int createMidiPort(const std::string& name);
    int deletePort(int port);

    std::vector<SeqPortInfo> listPorts() const;

    /** Asks for an input pool of that many cells; the cells the kernel granted. */
    int setInputPool(int cells);

    /** Sends every byte of one message from port to its subscribers; 0 or an ALSA error. */
    int send(int port, const Bytes& bytes);
    /** Reads events for port until one whole message arrived; empty on time-out. */
    Bytes receive(int timeoutMs);

    /** "client:port" of one of our ports, the backend's interfaceId. */
    std::string address(int port) const;

private:
    snd_seq_t* seq = nullptr;
    int openError = 0;
};

/** "F0 7E", a counting pattern of 7-bit data, "F7": size bytes in all. */
Bytes sysExOfSize(size_t size);
std::string hex(const Bytes& bytes, size_t limit = 16);

}  // namespace VmTest
