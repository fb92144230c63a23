// MidiDeviceFactory: one MIDI backend. It lists the ports of its kind (enumerate)
// and creates port objects for them (createDevice). The base class caches the
// lists for 1.5 seconds, numbers ports of equal name (Synth, Synth (2), ...) and
// cleans up texts that come from outside, so every backend behaves the same to
// the MIDI manager.
//
// Threads: queries may come from any thread (scans run on the caller's thread,
// the refresh timer or a hot-plug notification); the lists are guarded by the
// factory mutex, which is held while enumerate runs. markChanged may be called
// from a backend's own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "midi/MidiDeviceDescriptor.h"

namespace Pk {

class MidiDeviceBase;

class MidiDeviceFactory : public Kelo::AutoDelete {
public:
    /** Backend type codes. */
    static constexpr uint32_t typeAlsaSeq = 0x41536571;
    static constexpr uint32_t typeAlsaRaw = 0x4944494D;
    static constexpr uint32_t typeInternal = 0x4D746E49;
    /** A backend this program does not contain; its ports stay absent. */
    static constexpr uint32_t typeForeign = 0x44494D4B;

    static constexpr int refreshIntervalMs = 1500;

    /** What port objects report to the MIDI manager; called on whichever thread the port is on. */
    class Listener {
    public:
        virtual ~Listener() = default;
        /** A backend's message about a port. No backend sends one yet: kept with the port model's interface. */
        virtual void deviceMessage(MidiDeviceBase* port, const Kelo::KString& text) {}
        virtual void deviceOpened(MidiDeviceBase* port) {}
        /** Nothing reports it yet (a failed open returns its errors to the caller): kept with the interface. */
        virtual void deviceOpenFailed(MidiDeviceBase* port, const Kelo::KString& reason) {}
        virtual void deviceClosed(MidiDeviceBase* port) {}
        /** The port closed without being asked to (unplugged, read or write error). */
        virtual void deviceLost(MidiDeviceBase* port) {}
    };

    MidiDeviceFactory() = default;
    /** Derived singletons remove themselves from the manager in their destructor (removeFromManager). */
    ~MidiDeviceFactory() override;

    /**
     * Backend listing: empties list and fills it with new descriptors of the given
     * direction, each with index = its position. Factory mutex held.
     */
    virtual void enumerate(int isInput, MidiDescriptorList& list) = 0;
    /** The system announced a change: the next query lists again and the manager sees a change. */
    virtual void markChanged();
    /** Refreshes when due, then the number of ports of that direction. */
    virtual int getDeviceCount(int isInput);
    virtual uint32_t getTypeCode() const = 0;
    virtual Kelo::KString getTypeName(int isInput) const = 0;
    /** Refreshes when due, then fills list with clones of the descriptors. */
    virtual void getDevices(int isInput, MidiDescriptorList& list);
    /** Refreshes when due, then the display names. */
    virtual void getDeviceNames(int isInput, Kelo::KStringList& names);
    /** Refreshes when due, then the auxId of every descriptor. Nothing asks yet: kept with the factory interface. */
    virtual void getAuxIds(int isInput, Kelo::KStringList& ids);
    /** A new closed port object for a clone of descriptor (input or output by its direction); null for null. */
    virtual MidiDeviceBase* createDevice(const MidiDeviceDescriptor* descriptor) = 0;

    void setListener(Listener* value) { listener.store(value); }
    Listener* getListener() const { return listener.load(); }
    /** Reads and clears the changed flag (the MIDI manager, during a scan). */
    bool takeListChanged() { return listChanged.exchange(0) != 0; }
    /** Lists again now, whatever the age of the cache. */
    void refreshNow();

protected:
    /** Takes the factory out of the manager (without notification); call from derived destructors. */
    void removeFromManager();

    Kelo::KMutex mutex;

private:
    uint32_t lastRefresh = 0;  // guarded by mutex; 0 = never
    MidiDescriptorList inputs;
    MidiDescriptorList outputs;
    Kelo::KList<MidiDeviceDescriptor*> sorted;  // scratch, not owning
    std::atomic<int32_t> listChanged{0};
    std::atomic<int32_t> refreshDue{0};
    std::atomic<Listener*> listener{nullptr};

    void refresh(bool force);
    void refreshList(int isInput, MidiDescriptorList& list);
};

}  // namespace Pk
