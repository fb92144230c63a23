// Start-up shared by the MIDI-CI kernel-rig tests: a sequencer peer with an
// output and an input port that a MIDI 2.0 device of the test is put on, with
// the MIDI manager and the MIDI 2.0 factory running. Used from the test thread
// only.
#pragma once

#include <string>

#include "TestSeqClient.h"
#include "VmManagerRun.h"
#include "foundation/log/KLog.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "midici/MIDI2Factory.h"

namespace VmTest {

/**
 * A sequencer peer with the ports "NAME Out" (the device's input) and "NAME In"
 * (its output), the manager and the MIDI 2.0 factory started, and the two
 * ports' aliases. stop() (or the destructor) deletes the factory with its
 * devices, then the manager, then the ports.
 */
class SeqPeerRig {
public:
    ~SeqPeerRig() { stop(); }

    /** False with a reason in error when the peer or its ports could not be made or were never listed. */
    bool start(const std::string& name, int timeoutMs)
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        if (!peer.isOpen())
            return fail("snd_seq_open: " + peer.error());
        outName = name + " Out";
        inName = name + " In";
        peerOut = peer.createPort(outName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        peerIn = peer.createPort(inName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (peerOut < 0 || peerIn < 0)
            return fail("the peer's ports could not be created");
        Pk::AlsaSeqMidiFactory::getInstance()->setHideKernelClients(true);
        manager = managerRun.start();
        factory = Pk::MIDI2Factory::getInstance();
        factory->startAll();
        deviceInput = managerRun.portAlias(outName.c_str(), Pk::MIDIAlias::Input, timeoutMs);
        deviceOutput = managerRun.portAlias(inName.c_str(), Pk::MIDIAlias::Output, timeoutMs);
        if (!deviceInput || !deviceOutput)
            return fail("the peer's ports are not listed by the MIDI manager");
        return true;
    }
    void stop()
    {
        // The factory stops its devices (each sends Invalidate MUID) before the ports go.
        if (factory && Pk::MIDI2Factory::exists())
            delete Pk::MIDI2Factory::getInstance();
        factory = nullptr;
        managerRun.stop();
        manager = nullptr;
        for (int* port : {&peerOut, &peerIn}) {
            if (*port >= 0)
                peer.deletePort(*port);
            *port = -1;
        }
        Kelo::setTraceSink(nullptr);
    }
    /** Sends one message from the peer's output port; true when the sequencer took it. */
    bool peerSends(const Bytes& message) { return peer.send(peerOut, message) == 0; }

    TestSeqClient peer;
    int peerOut = -1, peerIn = -1;
    std::string outName, inName, error;
    ManagerRun managerRun;
    Pk::MidiManager* manager = nullptr;
    Pk::MIDI2Factory* factory = nullptr;
    Pk::MIDIAlias* deviceInput = nullptr;
    Pk::MIDIAlias* deviceOutput = nullptr;

private:
    bool fail(const std::string& reason)
    {
        error = reason;
        return false;
    }
};

}  // namespace VmTest
