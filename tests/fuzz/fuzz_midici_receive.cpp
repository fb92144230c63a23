// Fuzz target for the receiving path of a running local MIDI 2.0 device: any
// bytes are taken as one SysEx that arrived on the device's input and go to
// processMIDIMessage. The device is started once, on an internal port pair,
// with one remote device already in the factory's table, so that messages from
// that MUID reach the code behind the source check. AddressSanitizer catches any
// read past the message (the fuzzer hands it over in a buffer of exactly its
// size); the remote table, which Discovery from new MUIDs grows, is emptied now
// and then so that a long run does not grow without bound.
#include <cstdint>
#include <cstdlib>

#include "midici/MIDICIWire.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;

namespace {

/** The known remote device: MUID groups 05 06 07 08, as in the seed corpus. */
constexpr muid_t KnownRemote = 0x0101C305;
constexpr int RemoteTableLimit = 2000;

struct Rig : StartedDeviceRig {
    Rig() : StartedDeviceRig("Fuzz", "fuzz", false)
    {
        addKnownRemote();
    }

    void addKnownRemote()
    {
        DiscoveryData data;
        data.manufacturer = 0x410000;
        data.receiveSize = 512;
        MIDI2Factory* factory = MIDI2Factory::getInstance();
        factory->storeRemoteDiscoveryData(factory->createRemote(KnownRemote), data);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size > 1 << 16)
        return 0;
    MIDI2Factory* factory = MIDI2Factory::getInstance();
    if (rig.device->isStopped())
        rig.device->start(true);
    rig.device->processMIDIMessage(MIDICIMessage(data, static_cast<int>(size)), rig.input);
    if (factory->getRemoteCount() > RemoteTableLimit || !factory->hasRemote(KnownRemote)) {
        factory->clearRemotes();
        rig.addKnownRemote();
    }
    return 0;
}
