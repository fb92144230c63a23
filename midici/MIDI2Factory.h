// MIDI2Factory: the single owner of everything MIDI-CI in the process: the
// local MIDI 2.0 devices, the table of remote device records, the process-wide
// listener lists and the coalesced change notification. It starts and stops all
// devices with the engine master and stops them when the MIDI manager stops.
//
// Locks: the device list, the remote table, the new-remotes list and the
// removed-remotes list each have their own mutex, and no operation holds two of
// them at once, except createRemote, which lists a new record as new while it
// holds the table (table first), and the change notification, which keeps the
// device-list mutex while it calls deviceChanged. No listener is called under
// the remote-table or removed-remotes mutex. Lookups return pointers that stay
// valid: a remote record is deleted only by the change notification, after
// remoteDeviceRemoved and while no received message is being processed
// (ReceiveScope), and a device only by removeDevice.
//
// Threads: lookups and the remote table from any thread (the MIDI delivery
// thread creates and refreshes records); start, stop, device creation and
// removal on the message thread; the change notification on the "MIDI2" timer
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "app/PKMasterListener.h"
#include "midi/MidiManagerInitializer.h"
#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KTimer.h"
#include "midici/DiscoveryData.h"
#include "foundation/thread/KLeafMutex.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIMemoryBudget.h"
#include "midici/MIDICIPropertyExchangeData.h"
#include "midici/MUIDGenerator.h"

namespace Pk {

class MIDIAlias;

class MIDI2Factory : public Kelo::KTimer::Listener,
                     public Kelo::AutoDelete,
                     public PKMasterListener,
                     public MUIDOccupancy,
                     private MIDICIPropertyExchangeData::Listener,
                     private MIDICIProfileList::Listener {
public:
    /**
     * Told of the factory's changes. factoryChanged, remoteDeviceAdded and
     * remoteDeviceRemoved all run on the "MIDI2" timer thread, 10 ms or so after
     * the change. A record passed to remoteDeviceRemoved is deleted as soon as
     * the call returns: every listener must drop its pointer to it there.
     * Listeners that touch the user interface hand the work to the message
     * thread. The destructor unregisters the listener.
     */
    class Listener {
    public:
        virtual ~Listener();
        virtual void factoryChanged(MIDI2Factory* factory) {}
        /** A record that Discovery created and that is still in the table. */
        virtual void remoteDeviceAdded(MIDI2DeviceInfo* remote) {}
        /** The record left the table; it is still readable here and deleted right after. */
        virtual void remoteDeviceRemoved(MIDI2DeviceInfo* remote) {}
    };

    /** Interval of the change timer: changes within it are told once. */
    static constexpr int ChangeNotificationDelayMs = 10;

    /** The factory; created on first use (and during static initialisation). */
    static MIDI2Factory* getInstance()
    {
        MIDI2Factory* existing = instance.load();
        return existing ? existing : create();
    }
    static bool exists() { return instance.load() != nullptr; }
    /** Stops and deletes the devices, then the remote records and the pending lists. */
    ~MIDI2Factory() override;

    // --- Local devices (each lookup under the device-list mutex) ---------------
    int getDeviceCount() const;
    MIDI2Device* getDevice(int index) const;
    /** By name, ignoring letter case. */
    MIDI2Device* findDeviceByName(const Kelo::KString& name) const;
    /** By the name of the device's input alias (isInput) or output alias, ignoring case. */
    MIDI2Device* findDeviceByPort(const Kelo::KString& aliasName, bool isInput, bool enabledOnly) const;
    /** The first device of that type. */
    MIDI2Device* findDeviceByType(int type) const;
    /** The device holding muid; only MUIDs up to 0x0FFFFEFF are looked up. */
    MIDI2Device* findDeviceByMUID(muid_t muid) const;
    /**
     * Lookup by name; when not found and action is not empty, reports
     * "<action>: the given MIDI 2.0 definition '<name>' does not exist.".
     */
    MIDI2Device* findDevice(const Kelo::KString& name, const Kelo::KString& action) const;
    /** The device of that name; created (name only) and appended when missing. Message thread. */
    MIDI2Device* getOrCreateDevice(const Kelo::KString& name);
    /** Takes ownership and appends; returns the index. Message thread. */
    int addDevice(MIDI2Device* device);
    /** Stops, removes and deletes the device; marks the factory changed. Message thread. */
    void removeDevice(int index);

    // --- Remote table (each operation under the remote-table mutex) ----------
    /**
     * The most records the table holds. A peer that keeps inventing MUIDs
     * would otherwise grow it without end; when it is full, the record heard
     * from least recently makes room (removed as removeRemote does).
     */
    static constexpr int DefaultRemoteLimit = 16384;
    /** A smaller bound applies to the next record created. At least 1. */
    void setRemoteLimit(int limit);
    /** What remote devices make the local devices hold for them (Property Exchange bodies being received). */
    MIDICIMemoryBudget& peerMemory() { return peerMemoryBudget; }
    /** Records removed to make room since the factory was created. */
    int getEvictedRemoteCount() const { return evictedRemotes.load(); }

    MIDI2DeviceInfo* findRemote(muid_t muid) const;
    bool hasRemote(muid_t muid) const;
    /**
     * The record of muid, heard from now (its last-seen time becomes now()); null
     * when unknown. One look-up for a message from a known remote device.
     */
    MIDI2DeviceInfo* touchRemote(muid_t muid);
    /** The same with the time the message was received, read once by the caller. */
    MIDI2DeviceInfo* touchRemote(muid_t muid, uint32_t heardMs);
    /**
     * The record with equal Discovery data, heard on input (when not null),
     * not seen for at least minimumAgeMs, and heard from least recently among
     * those: the candidate for a remote device that changed its MUID. Its cost
     * does not grow with the number of records sharing the data (only records
     * heard on other inputs are passed over).
     */
    MIDI2DeviceInfo* findRemoteByData(const DiscoveryData& data, MIDIAlias* input, int minimumAgeMs) const;
    /**
     * A new record for muid (version 1, remote flag, seen now), appended to the
     * table and to the new-remotes list; the existing one when muid is already
     * known. Null for a MUID that no device can have (the broadcast MUID and the
     * reserved range; 0 is a valid remote MUID). The second form files the new
     * record under its Discovery data at once. A full table first lets go of
     * the record heard from least recently (logged once per burst).
     */
    MIDI2DeviceInfo* createRemote(muid_t muid) { return createRemote(muid, DiscoveryData()); }
    MIDI2DeviceInfo* createRemote(muid_t muid, const DiscoveryData& data);
    /**
     * Gives a record a new MUID (a remote device that changed its MUID) and
     * marks it heard from now; false when newMUID is taken by another record,
     * is no device MUID, or the record is not in the table.
     */
    bool rekeyRemote(MIDI2DeviceInfo* remote, muid_t newMUID);
    /**
     * Stores new Discovery data in a record of the table and files it under
     * them for findRemoteByData. Records' data change only through here.
     */
    void storeRemoteDiscoveryData(MIDI2DeviceInfo* remote, const DiscoveryData& data);
    /** Takes the record out of the table; it is announced and deleted by the change notification. */
    bool removeRemote(muid_t muid);
    bool removeRemoteAt(int index);
    /** Removes every record (last to first), with one change notification at the end. */
    void clearRemotes();
    int getRemoteCount() const;
    MIDI2DeviceInfo* getRemote(int index) const;


    // --- Start and stop ----------------------------------------------------------
    /** Starts every device with a new MUID; the devices run from now on. Message thread. */
    void startAll();
    /** Disables the switched-on handlers and stops every device. Message thread. */
    void stopAll();
    bool isRunning() const { return running.load() != 0; }
    bool isAutoStart() const { return autoStart.load() != 0; }
    void setAutoStart(bool on) { autoStart.store(on ? 1 : 0); }
    bool isUMPEnabled() const { return umpEnabled.load() != 0; }
    void setUMPEnabled(bool on) { umpEnabled.store(on ? 1 : 0); }
    bool isPersist() const { return persist.load(); }
    void setPersist(bool on) { persist.store(on); }

    // --- Change notification -----------------------------------------------------
    /** The factory changed: its listeners are told within 10 ms. Any thread. */
    void markChanged();
    /** The device changed: its listeners and the all-device listeners are told within 10 ms. Any thread. */
    void markDeviceChanged(MIDI2Device* device);
    /** A change of the factory itself waits to be told. */
    bool isChanged() const { return changed.load(); }
    /** While suspended, changes start no timer; the last resume starts it once. */
    void suspendNotifications();
    void resumeNotifications();

    /**
     * Alive (on the stack) while a received message is processed on a MIDI
     * delivery thread: remote records removed meanwhile are announced as usual
     * but deleted only once every scope that was open when they left the table
     * has ended, so the record pointers such a thread looked up stay valid for
     * its whole call. A scope opened later cannot find them any more. Scopes
     * are counted in two halves (the current and the previous round), so that
     * deletion waits for the scopes of one round to end even while a flood
     * keeps new ones opening.
     */
    class ReceiveScope {
    public:
        ReceiveScope() : factory(MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr)
        {
            if (!factory)
                return;
            // Counted in the half that is current after counting: a switch in
            // between counts it again in the new half, so the deleter, which
            // switches first and looks at the counter after, never misses it.
            for (;;) {
                half = factory->receiveHalf.load();
                factory->receivesUnderWay[half].fetch_add(1);
                if (factory->receiveHalf.load() == half)
                    break;
                factory->receivesUnderWay[half].fetch_sub(1);
            }
        }
        ~ReceiveScope()
        {
            if (factory)
                factory->receivesUnderWay[half].fetch_sub(1);
        }
        ReceiveScope(const ReceiveScope&) = delete;
        ReceiveScope& operator=(const ReceiveScope&) = delete;

    private:
        MIDI2Factory* const factory;
        int half = 0;
    };

    // --- Listener lists ------------------------------------------------------------
    // Removal waits for callbacks under way on other threads (see KListenerList).
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    /** Get the notifications of every device (see MIDI2Device::Listener for their threads). */
    void addDeviceListener(MIDI2Device::Listener* listener);
    void removeDeviceListener(MIDI2Device::Listener* listener);
    /**
     * Get the notifications of every Property Exchange data object, after its
     * own listeners, on the thread of the change (for removed remote records:
     * dataDestroyed on the "MIDI2" timer thread).
     */
    void addDataListener(MIDICIPropertyExchangeData::Listener* listener);
    void removeDataListener(MIDICIPropertyExchangeData::Listener* listener);

    /**
     * Get the notifications of every forwarding profile list, after the list's
     * own listeners, on the thread of the change. The enabled profile handlers
     * are here.
     */
    void addProfileListListener(MIDICIProfileList::Listener* listener);
    void removeProfileListListener(MIDICIProfileList::Listener* listener);

    /** Calls fn on each all-device listener, last registered first, on the caller's thread. */
    template <typename Fn>
    void forEachDeviceListener(Fn fn)
    {
        deviceListeners.forEach(fn);
    }

    // --- MUIDOccupancy ---------------------------------------------------------------
    bool isLocalMUID(muid_t muid) const override;
    bool isRemoteMUID(muid_t muid) const override;

    // --- PKMasterListener --------------------------------------------------------------
    /**
     * The engine runs, with the settings applied: the "midi2" commands of the
     * first start are carried out, then all devices start when autoStart is set.
     */
    void aboutToRun() override;
    /** The engine stops: stop all devices, keeping autoStart. */
    void shuttingDown() override;
    /**
     * The "midi2" commands: taken out of the list and carried out
     * (MIDI2FactoryCommands.cpp). Before the settings are applied (the first
     * start) they wait until the program runs, as the master's alias words do:
     * aliases they made would be replaced by the stored ones.
     */
    void parametersStarting(Kelo::KStringList& parameters) override;
    /**
     * The master carries out the "midi2" words where they stand among its own
     * (and keeps them with its own until the program runs): the number of
     * argument words a "midi2" word takes, -1 for other words.
     */
    int parameterArguments(const Kelo::KString& word) override;
    void carryOutParameter(const Kelo::KString& word, const Kelo::KStringList& arguments) override;

    /** While persist is on: the device configuration and the UMP switch (MIDI2FactoryConfig.cpp). */
    void loadingSettings(Kelo::KIniFile& iniFile) override;
    void savingSettings(Kelo::KIniFile& iniFile) override;

    // --- KTimer::Listener: the change timer ("MIDI2" timer thread) ------------------------
    void timerCallback(Kelo::KTimer* timer) override;

private:
    static std::atomic<MIDI2Factory*> instance;
    static MIDI2Factory* create();
    MIDI2Factory();

    /** Carries out and removes the "midi2" words of words; with wait they are kept for running(). */
    void carryOutCommands(Kelo::KStringList& words, bool wait);
    void carryOutWaitingCommands();
    Kelo::KStringList waitingCommands;  // message thread: the first start's "midi2" words

    void startChangeTimer();
    /** Moves a record that left the table into the removed list, once. */
    void retire(MIDI2DeviceInfo* remote);
    void indexRemoteLocked(MIDI2DeviceInfo* remote);
    void unindexRemoteLocked(MIDI2DeviceInfo* remote);
    void unindexDataLocked(MIDI2DeviceInfo* remote);
    /** Moves the record to the most recently heard end of both chains, last seen now. */
    void heardLocked(MIDI2DeviceInfo* remote, uint32_t time);
    /** Takes the record heard from least recently out of the table; null when the table is empty. */
    MIDI2DeviceInfo* evictLocked();
    /** Deletes the removed records that no receive scope can still use (change timer). */
    void deleteAnnouncedRemoved();

    // MIDICIPropertyExchangeData::Listener: the fan-out to the all-data listeners.
    void capabilitiesChanged(MIDICIPropertyExchangeData& data) override;
    void resourceListChanged(MIDICIPropertyExchangeData& data) override;
    void deviceInfoChanged(MIDICIPropertyExchangeData& data) override;
    void dataDestroyed(MIDICIPropertyExchangeData& data) override;

    // MIDICIProfileList::Listener: the fan-out to the all-profile-list listeners.
    void profileAdded(MIDICIProfileList& list, MIDICIProfileState& state) override;
    void profileRemoved(MIDICIProfileList& list, MIDICIProfileState& state) override;
    void enableChanging(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool& accept) override;
    void enabledChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify) override;
    void availableChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel, bool notify) override;
    void specificDataChanged(MIDICIProfileList& list, MIDICIProfileState& state) override;

    mutable Kelo::KMutex devicesLock;
    Kelo::KOwnedList<MIDI2Device> devices;

    /**
     * A chain of records linked through their own link fields (no allocation
     * per record): the table's records in the order they were last heard, and
     * per data key the records filed under it in the same order.
     */
    struct RecordChain {
        MIDI2DeviceInfo* first = nullptr;  // heard from least recently
        MIDI2DeviceInfo* last = nullptr;   // heard from most recently
    };

    mutable Kelo::KLeafMutex remotesLock;
    Kelo::KOwnedList<MIDI2DeviceInfo> remotes;  // in discovery order
    /** The records of remotes by MUID. */
    std::unordered_map<muid_t, MIDI2DeviceInfo*> remotesByMUID;
    /** Every record, least recently heard first: eviction takes the first. */
    RecordChain heardChain;
    /**
     * The records by a hash of their Discovery data, each chain least recently
     * heard first, so that the search for a device that changed its MUID stops
     * at the first record heard too recently. Each record is filed under the
     * data it had when filed; lookups compare the full data.
     */
    std::unordered_map<uint64_t, RecordChain> remotesByData;
    std::atomic<int> remoteLimit{DefaultRemoteLimit};
    MIDICIMemoryBudget peerMemoryBudget;
    std::atomic<int> evictedRemotes{0};
    uint32_t lastEvictionMs = 0;  // under remotesLock
    bool evictedBefore = false;   // under remotesLock

    mutable std::mutex newRemotesLock;
    Kelo::KList<MIDI2DeviceInfo*> newRemotes;
    mutable std::mutex removedRemotesLock;
    Kelo::KOwnedList<MIDI2DeviceInfo> removedRemotes;
    // "MIDI2" timer thread only: announced records waiting until the receive
    // scopes of the half they were removed in have ended, and those announced
    // while that wait was still going on.
    Kelo::KOwnedList<MIDI2DeviceInfo> awaitingScopes;
    Kelo::KOwnedList<MIDI2DeviceInfo> awaitingNextRound;
    int awaitedHalf = 0;
    std::atomic<int> receiveHalf{0};          // the half new ReceiveScopes count in
    std::atomic<int> receivesUnderWay[2]{};   // ReceiveScope objects alive, per half

    Kelo::KListenerList<Listener> factoryListeners{Kelo::ListenerOrder::LatestFirst};
    Kelo::KListenerList<MIDI2Device::Listener> deviceListeners{Kelo::ListenerOrder::LatestFirst};
    Kelo::KListenerList<MIDICIPropertyExchangeData::Listener> dataListeners{Kelo::ListenerOrder::LatestFirst};
    Kelo::KListenerList<MIDICIProfileList::Listener> profileListListeners{Kelo::ListenerOrder::LatestFirst};

    Kelo::KTimer changeTimer;
    // Set when the change timer is armed, cleared when its callback starts: a
    // change during a callback arms it again, a burst before it arms it once.
    std::atomic<bool> notifyScheduled{false};
    std::atomic<int32_t> suspendCount{0};
    std::atomic<bool> changed{false};
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> autoStart{0};
    std::atomic<int32_t> umpEnabled{0};
    std::atomic<bool> persist{false};
};

/**
 * The factory's link with the MIDI manager: when the manager stops (and when it
 * is destroyed) every local device is stopped, so that no device keeps ports,
 * listener registrations or a running discovery timer on a manager that is
 * gone. Registered during static initialisation; the manager calls it on the
 * thread that stops or destroys it.
 */
class MIDI2_MMInit : public MidiManagerInitializer {
public:
    void afterStop(MidiManager* manager) override;
    void managerDestroyed(MidiManager* manager) override;
};

}  // namespace Pk
