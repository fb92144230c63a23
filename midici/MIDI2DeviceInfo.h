// MIDI2DeviceInfo: what the program knows of one MIDI-CI device, its own or a
// remote one: MUID, MIDI-CI message version, Discovery data, profiles and
// Property Exchange resources, and for a remote device the ports it was heard on, when
// it was last heard and whether it replied to Discovery.
//
// Threads: a remote record is written on the MIDI delivery thread (Discovery,
// refreshes) and read on the message thread and the "MIDI2" timer thread; the
// record of a local device is also written on the message thread
// (configuration). Scalars are atomic and the Discovery data have their own
// lock, so every single read sees a whole value. Listeners are called on the
// thread of the change, never under a lock of the factory's remote table;
// infoDestroyed of a removed remote record comes on the "MIDI2" timer thread.
// Removing a listener waits for callbacks to it under way on other threads.
//
// setMUID and setOwn pass the MUID and the own flag on to the profile list and
// the properties. A remote record's profile list is destroyed with the record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "midici/DiscoveryData.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MIDICIProfileList.h"
#include "midici/MIDICIPropertyExchangeData.h"
#include "midici/MUID.h"
#include "foundation/thread/KLeafMutex.h"

namespace Pk {

class MIDIAlias;

class MIDI2DeviceInfo {
public:
    /**
     * Told of changes, last registered first. discoveryDataChanged and
     * identityChanged are held back while an update is in progress. A listener
     * may remove itself from within a callback; it must be removed before it is
     * destroyed.
     */
    class Listener {
    public:
        virtual ~Listener() = default;
        /** Called from the record's destructor. */
        virtual void infoDestroyed(MIDI2DeviceInfo& info) {}
        virtual void discoveryDataChanged(MIDI2DeviceInfo& info) {}
        /** The MUID or the MIDI-CI version changed. */
        virtual void identityChanged(MIDI2DeviceInfo& info) {}
    };

    /**
     * The largest receive size a local device announces. Peers send MIDI-CI
     * messages up to that size; through the ALSA sequencer each arrives as one
     * event in the input pool (2,000 cells of 28 bytes; the kernel refuses an
     * event of more than 1,999 cells, 55,972 bytes, and takes one that large only
     * into an empty pool). 16,384 bytes take 586 cells, under a third of the
     * pool, and are also the largest piece the sequencer output sends. A larger
     * size is cut to this one with a warning.
     */
    static constexpr uint32_t MaximumOwnReceiveSize = 16384;

    /** A remote record: MUID 0, version 1, all-zero Discovery data. */
    MIDI2DeviceInfo();
    /** Tells the listeners (infoDestroyed), then the properties' listeners (dataDestroyed). */
    ~MIDI2DeviceInfo();
    MIDI2DeviceInfo(const MIDI2DeviceInfo&) = delete;
    MIDI2DeviceInfo& operator=(const MIDI2DeviceInfo&) = delete;

    muid_t muid() const { return currentMUID.load(); }
    /** Also becomes the profile list's and the properties' owner MUID; identityChanged when it changes. */
    void setMUID(muid_t muid);

    /** True for a local device's record; passed on to the properties. */
    bool isOwn() const { return own.load(); }
    void setOwn(bool isOwn);

    int ciVersion() const { return version.load(); }
    /** identityChanged when it changes. */
    void setVersion(int ciVersion);

    DiscoveryData discoveryData() const;
    /** The same, and its discoveryDataToText in text (made once per stored value, for the log lines). */
    DiscoveryData discoveryData(Kelo::KString* text) const;
    /**
     * Stores the data, then discoveryDataChanged. For a local device's record
     * the data are masked to their 7-bit lanes first, the receive size is cut to
     * MaximumOwnReceiveSize (with a warning) and the identity numbers are
     * written into "DeviceInfo" (when it exists).
     */
    void setDiscoveryData(const DiscoveryData& data);
    /**
     * Reads the Discovery data, lets change modify them and stores the result
     * when it differs (masked and mirrored into "DeviceInfo" as setDiscoveryData
     * does), all under the sync guard, so that two threads changing different
     * fields at once both keep their change (a local record's receive size is
     * cut as setDiscoveryData does). discoveryDataChanged when they changed;
     * true then.
     */
    bool modifyDiscoveryData(const std::function<void(DiscoveryData&)>& change);
    /**
     * For a local device's record, after its properties changed: reads the
     * identity numbers from "DeviceInfo" and stores them when they differ from
     * the Discovery data, under the sync guard. True when the Discovery data
     * changed.
     */
    bool updateDiscoveryDataFromDeviceInfo();

    MIDICIProfileList& profiles() { return profileList; }
    const MIDICIProfileList& profiles() const { return profileList; }

    MIDICIPropertyExchangeData& properties() { return propertyData; }
    const MIDICIPropertyExchangeData& properties() const { return propertyData; }

    /** Remote only: the input alias it was last heard on and that input's counterpart output. */
    MIDIAlias* inputPort() const { return input.load(); }
    MIDIAlias* outputPort() const { return output.load(); }
    void setPorts(MIDIAlias* inputAlias, MIDIAlias* outputAlias);

    /**
     * Remote only: nowMs() of the last accepted message from it. Set
     * by the factory, which keeps its records in the order they were heard.
     */
    uint32_t lastSeen() const { return lastSeenMs.load(); }

    /** Remote only: a Reply to Discovery came from it. */
    bool hasReplied() const { return replied.load(); }
    void setReplied(bool hasReplied) { replied.store(hasReplied); }

    /**
     * "MUID: <MUID text>", then " <X-FriendlyName>" when there is one, else
     * " <model>" and " (<manufacturer>)" of "DeviceInfo" when they are not empty.
     */
    Kelo::KString displayText() const;

    /** Bracket several changes; the held-back notifications go out once at the outermost end. */
    void beginUpdate();
    void endUpdate();

    void addListener(Listener* listener);
    /** Waits for callbacks to the listener under way on other threads. */
    void removeListener(Listener* listener);

private:
    friend class MIDI2Factory;  // files remote records under their data, see below

    enum Pending { PendingDiscoveryData = 1, PendingIdentity = 2 };

    void changed(int flags);
    void notify(int flags);
    void storeDiscoveryData(const DiscoveryData& data);
    /** After currentMUID was set: passes it to the properties and tells the listeners when it differs from old. */
    void muidReplaced(muid_t old);

    std::atomic<muid_t> currentMUID{NoMUID};
    std::atomic<bool> own{false};
    MIDICIProfileList profileList;
    MIDICIPropertyExchangeData propertyData;
    std::atomic<MIDIAlias*> input{nullptr};
    std::atomic<MIDIAlias*> output{nullptr};
    std::atomic<uint32_t> lastSeenMs{0};
    std::atomic<int> version{1};
    DiscoveryData identity;
    mutable Kelo::KString identityText;  // empty until asked for; cleared when identity changes
    mutable Kelo::KLeafMutex identityLock;     // guards identity and identityText
    std::atomic<bool> replied{false};
    /**
     * The sync guard: held for every read-modify-write of the Discovery data
     * and for the synchronisation with "DeviceInfo", on any thread. Nothing is
     * told under it: the "DeviceInfo" notifications that writing the identity
     * numbers causes are held back by a Property Exchange data update and go
     * out after it is let go; by then "DeviceInfo" and the Discovery data agree,
     * so the way back (updateDiscoveryDataFromDeviceInfo) finds nothing to do.
     * Order: this guard, then the Discovery data lock or the resource lock.
     */
    mutable std::recursive_mutex syncLock;
    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
    std::atomic<int> pending{0};
    std::atomic<int> updateDepth{0};
    // The key the factory's remote table files this record under; under the
    // factory's remotes lock.
    uint64_t tableDataKey = 0;
    bool inDataIndex = false;
    // The links of the factory's two chains of records in the order they
    // were heard: the whole table, and the records filed under one data key.
    MIDI2DeviceInfo* heardPrevious = nullptr;
    MIDI2DeviceInfo* heardNext = nullptr;
    MIDI2DeviceInfo* dataPrevious = nullptr;
    MIDI2DeviceInfo* dataNext = nullptr;
};

}  // namespace Pk
