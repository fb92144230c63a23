// ScriptedResponder: a remote MIDI-CI device played from the wire format, for
// tests that talk to a local MIDI 2.0 device over real MIDI ports (internal
// port pairs here, ALSA ports in the VM tests). It listens on one input alias
// of the MIDI manager, records every message that arrives there, answers a
// Discovery with a Reply to Discovery written byte by byte, and sends whatever
// a test scripts through one output alias. It knows nothing of the project's
// MIDI-CI code, so what it sends and checks is the wire layout itself.
//
// Threads: processMessage runs on the thread that delivers the input (the
// sender's thread for internal ports, the backend thread for ALSA); the
// recorded messages are guarded by a mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "midi/MIDIAlias.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerListeners.h"

class ScriptedResponder : public Pk::MIDIMessageListener {
public:
    using Bytes = std::vector<uint8_t>;

    /**
     * listenOn: the input alias on which the local device's messages arrive;
     * sendTo: the output alias whose messages reach the local device. identity:
     * the 16 bytes of a Discovery body (offsets 14 to 29).
     */
    ScriptedResponder(Pk::MIDIAlias* listenOn, Pk::MIDIAlias* sendTo, uint32_t muid, const Bytes& identity)
        : input(listenOn), output(sendTo), ownMUID(muid), body(identity)
    {
        Pk::MidiManager* manager = Pk::MidiManager::getInstance();
        manager->addRequester(input, &requester);
        manager->addRequester(output, &requester);
        manager->addIncomingListener(this);
    }
    ~ScriptedResponder() override
    {
        Pk::MidiManager* manager = Pk::MidiManager::getInstance();
        manager->removeIncomingListener(this);
        manager->removeRequester(input, &requester);
        manager->removeRequester(output, &requester);
    }

    /** The four 7-bit groups of a MUID, least significant first. */
    static Bytes muidBytes(uint32_t muid)
    {
        return {static_cast<uint8_t>(muid & 0x7F), static_cast<uint8_t>((muid >> 7) & 0x7F),
                static_cast<uint8_t>((muid >> 14) & 0x7F), static_cast<uint8_t>((muid >> 21) & 0x7F)};
    }
    static uint32_t muidAt(const Bytes& message, size_t offset)
    {
        if (message.size() < offset + 4)
            return 0;
        return message[offset] | message[offset + 1] << 7 | message[offset + 2] << 14 | message[offset + 3] << 21;
    }
    /** A MIDI-CI message: F0 7E 7F 0D type version source destination, the body, F7. */
    static Bytes ciMessage(uint8_t type, uint8_t version, uint32_t source, uint32_t destination, const Bytes& body)
    {
        Bytes message = {0xF0, 0x7E, 0x7F, 0x0D, type, version};
        Bytes src = muidBytes(source), dst = muidBytes(destination);
        message.insert(message.end(), src.begin(), src.end());
        message.insert(message.end(), dst.begin(), dst.end());
        message.insert(message.end(), body.begin(), body.end());
        message.push_back(0xF7);
        return message;
    }
    static bool isCIType(const Bytes& message, uint8_t type)
    {
        return message.size() >= 15 && message[0] == 0xF0 && message[1] == 0x7E && message[3] == 0x0D &&
               message[4] == type;
    }

    uint32_t muid() const { return ownMUID; }
    /** Answer Discovery with a Reply (on by default). */
    void setAnswersDiscovery(bool on)
    {
        std::lock_guard<std::mutex> guard(mutex);
        answers = on;
    }

    /** Sends bytes to the local device; true when the MIDI manager took them. */
    bool send(const Bytes& message)
    {
        return Pk::MidiManager::getInstance()->sendToAlias(
                   output, Pk::MidiPacket(message.data(), static_cast<int32_t>(message.size()))) != 0;
    }

    std::vector<Bytes> received() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }
    /** The received messages of one MIDI-CI type. */
    std::vector<Bytes> receivedOfType(uint8_t type) const
    {
        std::vector<Bytes> all;
        for (const Bytes& m : received())
            if (isCIType(m, type))
                all.push_back(m);
        return all;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        messages.clear();
    }

    void processMessage(Pk::MIDIAlias* port, const Pk::MidiPacket& packet, int&) override
    {
        if (!port || !(port == input || port->isSamePort(input)))
            return;
        Bytes message(packet.data, packet.data + packet.length);
        bool answer;
        {
            std::lock_guard<std::mutex> guard(mutex);
            messages.push_back(message);
            answer = answers;
        }
        if (!answer || !isCIType(message, 0x70) || message.size() < 31)
            return;
        uint32_t destination = muidAt(message, 10);
        if (destination != 0x0FFFFFFF && destination != ownMUID)
            return;
        send(ciMessage(0x71, 0x01, ownMUID, muidAt(message, 6), body));
    }

private:
    Pk::MIDIAlias* input;
    Pk::MIDIAlias* output;
    uint32_t ownMUID;
    Bytes body;
    Pk::MIDIDeviceRequester requester;
    mutable std::mutex mutex;
    std::vector<Bytes> messages;
    bool answers = true;
};
