// MIDICIPropertyExchangeData: the Property Exchange resources of one device, a
// JSON object in insertion order (member name = resource name). For a local
// device they are what it serves; for a remote device what was fetched from it.
// Also holds the maximum number of simultaneous requests, reads and writes the
// special resources "DeviceInfo", "ResourceList" and "X-FriendlyName", and loads
// and saves the properties file.
//
// Threads: the MIDI delivery thread (incoming Set inquiries, Get replies), the
// message thread (editing, loading, saving) and the "MIDI2" timer thread
// (serving Get inquiries) all call it. Each operation takes the resource lock
// only while it touches the resources and never calls listeners while holding
// it. Listeners are called on the thread of the operation that caused the change.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/core/KList.h"
#include "foundation/core/KMutex.h"
#include "foundation/json/KVar.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MUID.h"

namespace Pk {

struct DiscoveryData;

/** Names and texts of the resources with a meaning of their own. */
namespace MIDICIResource {
constexpr const char* DeviceInfo = "DeviceInfo";
constexpr const char* ResourceList = "ResourceList";
constexpr const char* FriendlyName = "X-FriendlyName";
/** Put into the "DeviceInfo" texts that are missing, not a text or empty. */
constexpr const char* UnknownText = "(unknown)";
}  // namespace MIDICIResource

class MIDICIPropertyExchangeData {
public:
    /**
     * Told of changes, last registered first, and then the listeners added
     * with addAllDataListener, on the thread of the change. A listener may remove
     * itself (or another) from within a callback on the same thread; it must be
     * removed before it is destroyed. Removal waits for callbacks under way on
     * other threads.
     */
    class Listener {
    public:
        virtual ~Listener() = default;
        /** The maximum number of simultaneous requests changed. */
        virtual void capabilitiesChanged(MIDICIPropertyExchangeData& data) {}
        /** A resource was added, removed, replaced or set. */
        virtual void resourceListChanged(MIDICIPropertyExchangeData& data) {}
        /** The "DeviceInfo" resource changed. */
        virtual void deviceInfoChanged(MIDICIPropertyExchangeData& data) {}
        /** Called from the destructor. */
        virtual void dataDestroyed(MIDICIPropertyExchangeData& data) {}
    };

    /** Values of a "ResourceList" entry's "canSet". */
    enum CanSet { CanSetNone = 0, CanSetFull = 1, CanSetPartial = 2 };

    MIDICIPropertyExchangeData();
    ~MIDICIPropertyExchangeData();
    MIDICIPropertyExchangeData(const MIDICIPropertyExchangeData&) = delete;
    MIDICIPropertyExchangeData& operator=(const MIDICIPropertyExchangeData&) = delete;

    /** MUID of the device the data belong to; UnassignedMUID until set. */
    muid_t ownerMUID() const { return owner.load(); }
    void setOwnerMUID(muid_t muid) { owner.store(muid); }
    /** True for a local device's data. */
    bool isOwn() const { return own.load(); }
    void setOwn(bool isOwn) { own.store(isOwn); }

    // --- Resources -----------------------------------------------------------
    /** A copy of the stored value, undefined when absent. "DeviceInfo" gets its text defaults first. */
    Kelo::KVar resource(const Kelo::KString& name);
    /** A copy of the whole resources object. */
    Kelo::KVar resources() const;
    /**
     * Stores value under name. "DeviceInfo" gets its text defaults. A
     * "ResourceList" array prunes every stored resource it does not name
     * (other than itself), "DeviceInfo" included.
     */
    void setResource(const Kelo::KString& name, const Kelo::KVar& value);
    /** Removes the resource; "DeviceInfo" is never removed. False when nothing was removed. */
    bool removeResource(const Kelo::KString& name);
    /**
     * Replaces all resources with the members of object; the "DeviceInfo" held
     * before stays when object has none. False, changing nothing, when object is
     * not an object.
     */
    bool replaceAll(const Kelo::KVar& object);
    /** Names in store order; with list entries, the "resource" names of "ResourceList" follow its own name. */
    Kelo::KStringList resourceNames(bool withListEntries) const;
    /** Stored, or (withListEntries) named by an entry of the stored "ResourceList". */
    bool hasResource(const Kelo::KString& name, bool withListEntries) const;
    /** The "ResourceList" entry whose "resource" is name, else undefined. */
    Kelo::KVar resourceListEntry(const Kelo::KString& name) const;

    /** Readers of a "ResourceList" entry; wrong kinds give the fallbacks. */
    static Kelo::KString entryName(const Kelo::KVar& entry);
    static bool entryFlag(const Kelo::KVar& entry, const Kelo::KString& member, bool fallback);
    static CanSet entryCanSet(const Kelo::KVar& entry);
    /** The name ends with "List". */
    static bool isListResource(const Kelo::KString& name);

    /** The "X-FriendlyName" text, or empty. */
    Kelo::KString friendlyName() const;

    // --- Properties file -----------------------------------------------------
    /**
     * Loads a JSON object of resources (see replaceAll). A file that cannot be
     * read, does not parse or is not an object is reported at error level and
     * changes nothing.
     */
    bool loadFile(const Kelo::KString& path);
    /** Writes the resources without "ResourceList", readable layout; false after an error report. */
    bool saveFile(const Kelo::KString& path) const;

    // --- "DeviceInfo" ----------------------------------------------------------
    /** Texts of "DeviceInfo"; empty when absent or not a text. */
    Kelo::KString manufacturerText() const;
    Kelo::KString familyText() const;
    Kelo::KString modelText() const;
    Kelo::KString versionText() const;
    Kelo::KString serialNumber() const;
    /**
     * Set one text of "DeviceInfo", creating it as an empty object when absent.
     * When "DeviceInfo" is not an object, reports "MIDI 2.0 info: cannot store
     * device info." and changes nothing.
     */
    bool setManufacturerText(const Kelo::KString& text);
    bool setFamilyText(const Kelo::KString& text);
    bool setModelText(const Kelo::KString& text);
    bool setVersionText(const Kelo::KString& text);
    /** Sets the missing, empty or non-text "manufacturer", "family", "model" and "version" to "(unknown)". */
    void applyDeviceInfoDefaults();
    /**
     * Reads "manufacturerId", "familyId", "modelId" and "versionId" into data;
     * a member that is not an array of enough numbers from 0 to 127 keeps the
     * current value. Categories and receive size are not touched.
     */
    void readDiscoveryIds(DiscoveryData& data) const;
    /** Writes the four ID arrays from data (7-bit masked), only into an existing "DeviceInfo"; true when one changed. */
    bool writeDiscoveryIds(const DiscoveryData& data);

    // --- Capabilities ----------------------------------------------------------
    int maxSimultaneousRequests() const { return maxRequests.load(); }
    /** Stores the value (0 to 255); capabilitiesChanged when it changes. */
    void setMaxSimultaneousRequests(int count);

    // --- Notifications ---------------------------------------------------------
    /**
     * Bracket several changes: notifications are held back until the
     * outermost endUpdate, which sends each pending one once, in the order
     * capabilities, resource list, "DeviceInfo".
     */
    void beginUpdate();
    void endUpdate();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /**
     * Listeners that receive every data object's notifications after its own
     * listeners: the device factory's list of listeners for all Property
     * Exchange data. Removal returns when no call to the listener is under way
     * on another thread, so it may be destroyed then.
     */
    static void addAllDataListener(Listener* listener);
    static void removeAllDataListener(Listener* listener);

private:
    enum Pending { PendingCapabilities = 1, PendingResourceList = 2, PendingDeviceInfo = 4 };

    /** Marks notifications to send at the end of the current update. */
    void markPending(int flags) { pending.fetch_or(flags); }
    void notify(int flags);
    bool setDeviceInfoText(const char* member, const Kelo::KString& text);
    Kelo::KString deviceInfoText(const char* member) const;

    /** With the resource lock held: the text defaults on a stored "DeviceInfo" object; true when one changed. */
    bool applyDeviceInfoDefaultsLocked();
    /** With the resource lock held: removes what a "ResourceList" array does not name; returns Pending flags. */
    int pruneToResourceListLocked(const Kelo::KVar& list);

    std::atomic<muid_t> owner{UnassignedMUID};
    std::atomic<bool> own{false};
    Kelo::KVar store{Kelo::KVar::KindObject};
    mutable Kelo::KMutex lock;
    std::atomic<int> maxRequests{1};
    Kelo::KListenerList<Listener> listeners{Kelo::ListenerOrder::LatestFirst};
    std::atomic<int> updateDepth{0};
    std::atomic<int> pending{0};

    static Kelo::KListenerList<Listener>& allDataListeners();
};

}  // namespace Pk
