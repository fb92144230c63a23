// The listener interfaces of the MIDI manager. Data listeners run on the thread
// that carries the data (a backend thread for input, the sender's thread for
// output) and must be thread-safe; state and list listeners run on whichever
// thread made the change (a scan, a timer, a backend reporting a lost device).
// A listener must remove itself from the manager in its own destructor.
#pragma once

#include "midi/MidiPacket.h"

namespace Pk {

class MIDIAlias;
class MIDIAliasList;

class MIDIMessageListener {
public:
    virtual ~MIDIMessageListener() = default;
    /**
     * One whole message (SysEx is reassembled first) of port. Set continueDelivery
     * to 0 to stop the delivery to later listeners and to the routes. The packet's
     * bytes are valid only during the call.
     */
    virtual void processMessage(MIDIAlias* port, const MidiPacket& packet, int& continueDelivery) = 0;
    /** Listeners are called in ascending priority; read once, when the listener is added. */
    virtual int getPriority() const { return 50; }
};

class MidiManagerDeviceControlListener {
public:
    virtual ~MidiManagerDeviceControlListener() = default;
    virtual void portOpening(int index, int isInput) {}
    virtual void portOpened(int index, int isInput) {}
    virtual void portClosing(int index, int isInput) {}
    virtual void portClosed(int index, int isInput) {}
    virtual void portStateChanged(int index, int isInput) {}
    virtual void portStatus(int index, int isInput, const Kelo::KString& text) {}
    /** A notice for the user; index -1 for one that belongs to no port. */
    virtual void portNotice(int index, int isInput, const Kelo::KString& text) {}
};

class MidiDeviceListListener {
public:
    virtual ~MidiDeviceListListener() = default;
    virtual void portListChanged() {}
};

class MidiThruListener {
public:
    virtual ~MidiThruListener() = default;
    /** Data went through the routes to these aliases. */
    virtual void thruForwarded(const MIDIAliasList& targets) {}
};

}  // namespace Pk
