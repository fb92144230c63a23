// MIDIDeviceRequester: the token of anything that needs MIDI ports (a route, a
// MIDI 2.0 device, a translator list). Adding a requester to an alias asks the
// MIDI manager to open the alias's port; the port closes when the last requester
// of every alias bound to it is gone. The destructor withdraws the requester from
// every alias, so ports that only it needed close.
#pragma once

namespace Pk {

class MIDIDeviceRequester {
public:
    MIDIDeviceRequester() = default;
    virtual ~MIDIDeviceRequester();

    MIDIDeviceRequester(const MIDIDeviceRequester&) = delete;
    MIDIDeviceRequester& operator=(const MIDIDeviceRequester&) = delete;
};

}  // namespace Pk
