// MidiManagerDev: the MIDI manager's entry for one port and direction. Entries
// are only appended, never removed, so an entry's index is stable for the life of
// the program; an entry whose port moved to another backend's entry is blanked.
// MMDevIn and MMDevOut add what only inputs or outputs have.
//
// Threads: the structural fields change under the device layer's mutex. The data
// path reads only the atomics, the device pointer (a shared pointer copied under
// deviceMutex, so a port object stays alive while a send or a delivery uses it),
// the thru targets (a snapshot, likewise) and the listener list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/core/KString.h"
#include "midi/MIDIAlias.h"
#include "midi/MidiDeviceBase.h"
#include "foundation/thread/KListenerList.h"
#include "midi/MidiManagerListeners.h"
#include "midi/MidiSysExAssembler.h"
#include "foundation/thread/KLeafMutex.h"

namespace Kelo {
class KIniFile;
}

namespace Pk {

class MidiManager;

class MidiManagerDev {
public:
    MidiManagerDev(MidiManager* manager, int32_t index, MidiDeviceDescriptor* descriptor, uint32_t typeCode);
    virtual ~MidiManagerDev();

    MidiManagerDev(const MidiManagerDev&) = delete;
    MidiManagerDev& operator=(const MidiManagerDev&) = delete;

    virtual int isInputEntry() const = 0;

    /** Closes and drops the current port object and takes device; brings its descriptor in line. */
    virtual void attachDevice(std::shared_ptr<MidiDeviceBase> device);
    /** Binds the aliases whose target is this entry's display name; ownAlias becomes the device alias among them. */
    virtual void bindAliases();
    /** Drops the current port object and asks the descriptor's factory for a new one. */
    virtual bool createDevice();
    /** Whether the entry is written to the settings. */
    virtual bool shouldPersist() const;
    // Nothing calls it yet; it stays so that every kind of entry can go back to its default options.
    virtual void resetOptions() {}
    /** The "Options" value of the settings. */
    virtual Kelo::KString optionsText() const = 0;

    /** Stores a clone unless equal; the port object follows when the backend is the same. */
    void setDescriptor(const MidiDeviceDescriptor* descriptor);
    const MidiDeviceDescriptor* getDescriptor() const { return descriptor; }
    Kelo::KString displayName() const { return descriptor->displayName(); }
    bool isBlank() const { return descriptor->isBlank(); }
    uint32_t getTypeCode() const { return typeCode; }
    void setTypeCode(uint32_t code) { typeCode = code; }

    std::shared_ptr<MidiDeviceBase> getDevice() const;
    bool hasDevice() const { return getDevice() != nullptr; }
    bool isOpen() const;
    /** Takes the port object out of the entry (it is not closed). */
    std::shared_ptr<MidiDeviceBase> detachDevice();

    std::shared_ptr<const MIDIAliasList> getThruTargets() const;
    void setThruTargets(std::shared_ptr<const MIDIAliasList> targets);

    const int32_t index;
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> present{0};
    int32_t seen = 0;
    int32_t isNew = 0;
    int32_t pendingNotified = 0;
    std::atomic<MIDIAlias*> ownAlias{nullptr};
    MIDIAliasList aliases;
    Kelo::KListenerList<MIDIMessageListener> portListeners;
    Kelo::KString statusText;
    std::atomic<uint32_t> byteCount{0};
    // The manager's findCounterpart result: the descriptor generation it
    // belongs to in the high half (0: not looked up), the index in the low half.
    std::atomic<uint64_t> counterpart{0};

protected:
    MidiManager* const manager;
    MidiDeviceDescriptor* descriptor;  // owned; never null
    uint32_t typeCode;                 // kept when the backend is absent
    /** Hook for inputs to copy their options into a new port object. */
    virtual void deviceAttached(MidiDeviceBase* device) {}

private:
    mutable Kelo::KLeafMutex deviceMutex;  // guards device and thruTargets (the pointers, not the objects)
    std::shared_ptr<MidiDeviceBase> device;
    std::shared_ptr<const MIDIAliasList> thruTargets;
    std::atomic<bool> hasThru{false};  // lets the data path skip the lock when nothing is routed
};

class MMDevIn : public MidiManagerDev {
public:
    using MidiManagerDev::MidiManagerDev;
    int isInputEntry() const override { return 1; }
    bool shouldPersist() const override;
    void resetOptions() override;
    Kelo::KString optionsText() const override;
    /** Stores the options and copies them into the port object. */
    void setOptions(bool clock, bool activeSensing);

    std::atomic<int32_t> passClock{1};
    std::atomic<int32_t> passActiveSensing{0};
    MidiSysExAssembler sysex;

protected:
    void deviceAttached(MidiDeviceBase* device) override;
};

class MMDevOut : public MidiManagerDev {
public:
    using MidiManagerDev::MidiManagerDev;
    int isInputEntry() const override { return 0; }
    Kelo::KString optionsText() const override;
};

}  // namespace Pk
