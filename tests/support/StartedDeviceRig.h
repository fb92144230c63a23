// Test helper for the fuzz target and the benchmark of the MIDI-CI receive
// path: one local MIDI 2.0 device of type Myself, started on an internal port
// pair ("<name>In" / "<name>Out"), with every report and trace swallowed so that
// a long run spends no time printing.
#pragma once

#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MidiManager.h"
#include "midi/internal/MidiInternalPortFactory.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"

struct StartedDeviceRig {
    Pk::MIDIDeviceRequester outputSink;  // holds the other end of the output open when asked to
    Pk::MIDI2Device* device = nullptr;
    Pk::MIDIAlias* input = nullptr;

    /**
     * ports: the prefix of the port pair names; deviceName: the device's name;
     * with openOutputEnd the other end of the device's output is opened too, so
     * that replies are really delivered.
     */
    StartedDeviceRig(const char* ports, const char* deviceName, bool openOutputEnd)
    {
        using namespace Pk;
        Kelo::setTraceSink([](const Kelo::KString&) {});
        static Silence silence;
        Kelo::ErrorMessageCallback::add(&silence);
        const Kelo::KString in = Kelo::KString(ports) + "In", out = Kelo::KString(ports) + "Out";
        MidiInternalPortFactory::getInstance()->addPortPair(in);
        MidiInternalPortFactory::getInstance()->addPortPair(out);
        MidiManager* manager = MidiManager::getInstance();
        manager->setStopped(false, false);
        MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
        input = aliases->find(in, MIDIAlias::Input, false);
        if (openOutputEnd)
            manager->addRequester(aliases->find(out, MIDIAlias::Input, false), &outputSink);
        device = new MIDI2Device(deviceName, input, aliases->find(out, MIDIAlias::Output, false));
        device->setDiscoverOnOpen(false);
        device->setEnabled(false);
        device->setType(MIDI2Device::Myself);
        DiscoveryData data = device->identity().discoveryData();
        data.version = 1;
        device->setDiscoveryData(data);
        MIDI2Factory::getInstance()->addDevice(device);
        device->setEnabled(true);
        MIDI2Factory::getInstance()->startAll();
    }

private:
    class Silence : public Kelo::ErrorMessageCallback {
    public:
        void errorMessage(int, const Kelo::KString&) override {}
    };
};
