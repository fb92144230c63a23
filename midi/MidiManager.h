// MidiManager: owns every MIDI port the program knows - the ports the backends
// list now and the ports remembered from settings or asked for by name that are
// absent. One entry per port and direction with a stable index; each scan merges
// the backends' lists into the entries. A port is open exactly when some alias
// bound to it has a requester; a needed port that cannot be opened is pending and
// is opened as soon as it is listed again. Received data goes, SysEx reassembled,
// to the listeners in ascending priority, then to the port's own listeners and
// the thru routes; sent data passes the outgoing listeners (traffic monitors) on
// its way to the backend.
//
// Threads: scans, opens, closes and alias rebinding run under the device layer's
// recursive mutex (MidiLayerMutex.h), on the caller's thread, the refresh and
// retry timers' thread or a hot-plug notification. Data is delivered on the
// backends' threads without that mutex. State listeners are called on the thread
// that made the change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KString.h"
#include "foundation/thread/KTimer.h"
#include "midi/MIDIAlias.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiInputBase.h"
#include "foundation/thread/KListenerList.h"
#include "midi/MidiManagerDev.h"
#include "midi/MidiManagerListeners.h"

namespace Kelo {
class KIniFile;
}

namespace Pk {

class MIDIDeviceRequester;

class MidiManager : public MidiInputBase::DataListener,
                    public MIDIRouter::Listener,
                    public MidiDeviceFactory::Listener,
                    public Kelo::KTimer::Listener,
                    public Kelo::AutoDelete {
public:
    static constexpr int maxFactories = 15;
    static constexpr int defaultRetryInterval = 10000;
    static constexpr int statisticsInterval = 900000;
    static constexpr int maxScanPasses = 20;
    /** Thru forwarding nested deeper than this on one thread is cut (a loop the router cannot see yet). */
    static constexpr int maxThruDepth = 32;
    static constexpr const char* inputSection = "MIDI.in";
    static constexpr const char* outputSection = "MIDI.out";

    /** Port state codes of getPortState. */
    enum PortState {
        StateNoAlias = 0,
        StateNoTarget = 1,
        StateNoTargetRequested = 2,
        StateAbsent = 3,
        StatePending = 4,
        StateClosedRequested = 5,
        StateOpening = 6,
        StateClosed = 7,
        StateOpenRequested = 8,
        StateOpen = 9
    };

    class DiscoveryListener {
    public:
        virtual ~DiscoveryListener() = default;
        virtual void portAppeared(MidiManager* manager, int index, int isInput) {}
        virtual void portVanished(MidiManager* manager, int index, int isInput) {}
    };

    struct DevListDiffElement {
        int32_t index;
        int32_t isInput;
        int32_t appeared;
    };

    /** Fills list with the aliases that receive a copy of an entry's data (instead of the MIDI router). */
    using ThruTargetSource = std::function<void(int index, int isInput, MIDIAliasList& list)>;

    /** Creates the manager (stopped) on first use and lets the backends register. */
    static MidiManager* getInstance()
    {
        MidiManager* existing = instance.load();
        return existing ? existing : create();
    }
    static bool exists() { return instance.load() != nullptr; }
    ~MidiManager() override;

    // Backends.
    void addFactory(MidiDeviceFactory* factory, bool rescanNow);
    void removeFactory(MidiDeviceFactory* factory, bool notify);
    MidiDeviceFactory* getFactory(int i) const;
    MidiDeviceFactory* findFactory(uint32_t typeCode) const;

    // Lifecycle.
    /** Starts (0) or stops (1) the manager; see the class comment of the implementation. */
    void setStopped(bool stopped, bool closeAll);
    bool isStopped() const { return stopped.load() != 0; }

    // Scans.
    /** Merges the backends' lists into the entries; true when the set of ports changed. */
    bool rescan(bool force, bool notify);
    /** One rescan(1, 1) after delay ms on the refresh timer; nothing while stopped. */
    void requestRescan(int delayMs);

    // Queries (each scans first when no scan was done yet).
    int getPortCount(int isInput);
    /** A copy of the entry's descriptor; null for blank entries and bad indexes. */
    std::unique_ptr<MidiDeviceDescriptor> getPort(int index, int isInput);
    /** The last entry of that display name (case-sensitive) and backend (0 = any), or -1. */
    int findPort(const Kelo::KString& name, int isInput, uint32_t typeCode = 0);
    /** The entry of that display name (ignoring case); appended when missing and create is set. */
    int findOrCreatePort(const Kelo::KString& name, int isInput, uint32_t typeCode, bool create, bool notify);
    /** Number of entries without scanning (blank ones included). */
    int getEntryCount(int isInput) const;
    /** Display name of an entry without scanning; "" for blank entries. */
    Kelo::KString getEntryName(int index, int isInput) const;
    bool isPresent(int index, int isInput) const;
    bool isOpen(int index, int isInput) const;
    /** isPresent and isOpen with one look-up. */
    bool isPresentAndOpen(int index, int isInput) const;
    bool isPending(int index, int isInput) const;
    Kelo::KString getStatusText(int index, int isInput) const;
    uint32_t getEntryTypeCode(int index, int isInput) const;
    /** The entry's port object (null when none was made yet); kept alive by the returned pointer. */
    std::shared_ptr<MidiDeviceBase> getDevice(int index, int isInput) const;
    int getPortState(const MIDIAlias* alias) const;

    MIDIAlias* getOwnAlias(int index, int isInput);
    /** Remembered per entry until a descriptor changes or an entry is added. */
    int findCounterpart(int index, int isInput) const;
    /** Called whenever an entry's descriptor changes: remembered counterparts are looked up again. */
    void descriptorsChanged() { descriptorGeneration.fetch_add(1); }
    // Nothing calls these two yet; they stay as the alias side of the entry look-ups above.
    MIDIAlias* resolveCounterpart(MIDIAlias* alias);
    int findEntryForAlias(MIDIAlias* alias, bool create);

    // Requesters.
    void addRequester(MIDIAlias* alias, MIDIDeviceRequester* requester);
    void removeRequester(MIDIAlias* alias, MIDIDeviceRequester* requester);
    int removeRequesterEverywhere(MIDIDeviceRequester* requester);
    void setRequesterAliases(MIDIDeviceRequester* requester, const MIDIAliasList* listA, const MIDIAliasList* listB);

    // Ports.
    int openPort(int index, int isInput, Kelo::KStringList* errors = nullptr);
    void closePort(int index, int isInput, bool force);
    void restartPort(MIDIAlias* alias);
    /** Input options of an entry (also copied into its port object). */
    void setInputOptions(int index, bool passClock, bool passActiveSensing);

    // Data (any thread).
    /** Sends to the alias's port (an input alias feeds the input); non-zero when the bytes were taken. */
    int sendToAlias(MIDIAlias* alias, const MidiPacket& packet);
    /** Sends to every output in index order; non-zero when every open output took the bytes. */
    int sendToAllOutputs(const MidiPacket& packet);

    // Settings.
    void loadSettings(const Kelo::KIniFile& settings);
    void saveSettings(Kelo::KIniFile& settings);
    void setPersistPorts(bool on) { persistPorts = on ? 1 : 0; }
    // Nothing calls it yet; it stays as the switch of the traffic statistics in the log file.
    void setStatisticsEnabled(bool on);

    // Options.
    void setRetryInterval(int ms);
    void setLogDiscovery(bool on) { logDiscovery = on ? 1 : 0; }

    // Listeners.
    void addIncomingListener(MIDIMessageListener* listener);
    void removeIncomingListener(MIDIMessageListener* listener);
    void addOutgoingListener(MIDIMessageListener* listener);
    void removeOutgoingListener(MIDIMessageListener* listener);
    void addPortListener(int index, int isInput, MIDIMessageListener* listener);
    void removePortListener(int index, int isInput, MIDIMessageListener* listener);
    void addControlListener(MidiManagerDeviceControlListener* listener);
    void removeControlListener(MidiManagerDeviceControlListener* listener);
    void addListListener(MidiDeviceListListener* listener);
    void removeListListener(MidiDeviceListListener* listener);
    void addDiscoveryListener(DiscoveryListener* listener);
    void removeDiscoveryListener(DiscoveryListener* listener);
    void setThruListener(MidiThruListener* listener) { thruListener.store(listener); }

    // Routes and hot-plug.
    /** A lookup that replaces the router's (null: the router's, when there is a router). */
    void setThruTargetSource(ThruTargetSource source);
    /** MIDIRouter::Listener: re-reads every entry's thru targets and updates the open states. */
    void routesChanged() override;
    /** Hot-plug notice: kind 1 (MIDI) or -1 (all) rescans. Timer thread. */
    void hotplugEvent(int kind);
    void hotplugRepeat(int kind) { hotplugEvent(kind); }
    int getKinds() const { return 1; }

    /** Binds every alias to the entry of its target (the alias manager's apply). */
    void rebindAliases();
    /** Opens the ports that some requester needs and closes the others. */
    void updateOpenStates();

    // MidiInputBase::DataListener, on the backend's thread.
    void dataReceived(MidiInputBase* port, const MidiPacket& packet) override;
    // MidiDeviceFactory::Listener.
    void deviceMessage(MidiDeviceBase* port, const Kelo::KString& text) override;
    void deviceOpened(MidiDeviceBase* port) override;
    void deviceOpenFailed(MidiDeviceBase* port, const Kelo::KString& reason) override;
    void deviceClosed(MidiDeviceBase* port) override;
    void deviceLost(MidiDeviceBase* port) override;
    // KTimer::Listener.
    void timerCallback(Kelo::KTimer* timer) override;

private:
    static std::atomic<MidiManager*> instance;
    static MidiManager* create();
    MidiManager();

    std::atomic<int32_t> stopped{1};
    std::atomic<int32_t> scanning{0};
    std::atomic<int32_t> rescanRequests{0};
    Kelo::KTimer refreshTimer;
    Kelo::KTimer retryTimer;
    Kelo::KTimer notifyTimer;
    Kelo::KTimer statsTimer;
    Kelo::KList<MidiDeviceFactory*> factories;
    Kelo::KList<int> inputCounts, outputCounts;

    // Entries: appended under the layer mutex and entryMutex and deleted only with
    // the manager. The first fastEntries of each direction are also published in
    // atomic slots, so the data path finds them without a lock; later ones are
    // looked up under entryMutex.
    static constexpr int fastEntries = 128;
    mutable std::mutex entryMutex;
    Kelo::KList<MMDevIn*> inputs;
    Kelo::KList<MMDevOut*> outputs;
    std::atomic<MMDevIn*> fastInputs[fastEntries] = {};
    std::atomic<MMDevOut*> fastOutputs[fastEntries] = {};
    std::atomic<uint32_t> descriptorGeneration{1};

    Kelo::KListenerList<MIDIMessageListener> incomingListeners;
    Kelo::KListenerList<MIDIMessageListener> outgoingListeners;
    Kelo::KListenerList<MidiManagerDeviceControlListener> controlListeners;
    Kelo::KListenerList<MidiDeviceListListener> listListeners;
    Kelo::KListenerList<DiscoveryListener> discoveryListeners;
    std::atomic<MidiThruListener*> thruListener{nullptr};
    ThruTargetSource thruTargetSource;  // under the layer mutex

    std::atomic<int32_t> firstScanDone{0};  // read without the layer lock by scanIfNeverScanned
    int32_t persistPorts = 1;
    std::atomic<int32_t> statisticsOn{1};
    int32_t noticesToListeners = 1;
    int32_t logDiscovery = 1;
    std::atomic<int32_t> retryInterval{defaultRetryInterval};
    int32_t boundEntryCount = 0;  // entries at the last device-alias binding
    std::atomic<bool> destroying{false};  // read by timer callbacks without the layer lock

    // Entry access.
    MidiManagerDev* entry(int index, int isInput) const;
    MMDevIn* inputEntry(int index) const;
    MMDevOut* outputEntry(int index) const;
    MidiManagerDev* entryOf(MidiDeviceBase* port) const;
    int entryCount(int isInput) const;
    MidiManagerDev* appendEntry(int isInput, MidiDeviceDescriptor* descriptor, uint32_t typeCode);
    void scanIfNeverScanned();

    // Scanning (MidiManagerScan.cpp).
    // The parts of a scan (MidiManagerScan.cpp); the layer mutex is held in all but notifyScan.
    struct ScanResult {
        Kelo::KList<DevListDiffElement> diff;
        Kelo::KStringList discoveredIn, discoveredOut, vanishedIn, vanishedOut;
        bool setChanged = false;
    };
    // A port object that moves to another entry because its port was renamed.
    struct PortTransfer {
        int index;
        std::shared_ptr<MidiDeviceBase> device;
    };
    bool factoryChanged(int factoryIndex);
    /** Runs the merge passes until one completes uninterrupted; false when none did. */
    bool runScanPasses(bool force, ScanResult& result);
    /** Keeps the entries of an unchanged factory as they were seen last time. */
    void keepEntriesOf(uint32_t typeCode);
    void logScanResult(const ScanResult& result);
    /** After the layer mutex is let go: list and state notices, discovery listeners. */
    void notifyScan(const ScanResult& result, bool notify);
    /** Merges one factory's list of one direction into the entries; -1 when a rescan request interrupted it. */
    int mergeFactory(int factoryIndex, int isInput, bool& setChanged);
    /** Finds or makes the entry of one listed port; changedHere becomes true when the set changed. */
    void mergeListedPort(MidiDeviceDescriptor* d, int isInput, uint32_t typeCode, bool& changedHere,
                         std::vector<PortTransfer>& transfers);
    void applyTransfers(std::vector<PortTransfer>& transfers, int isInput);
    void evaluateEntries(int isInput, Kelo::KStringList& discovered, Kelo::KStringList& vanished,
                         Kelo::KList<DevListDiffElement>& diff, bool& setChanged);

    // Ports (MidiManagerPorts.cpp).
    void openedStep(MidiManagerDev* e);
    void setPending(MidiManagerDev* e, bool on);
    void startNotifyTimer();
    void startRetryTimer(int firstDelayMs = -1);
    void notifyPendingPorts();
    void retryPendingPorts();
    void writeStatistics();
    void closeAllPorts();

    // Data (MidiManagerData.cpp).
    void deliverIncoming(MidiManagerDev* e, const MidiPacket& packet);
    /** Sends a copy to each of the entry's thru targets; the number that took it. */
    int forwardThru(MidiManagerDev* e, const MidiPacket& packet);


    // Notifications.
    void sendNotice(int index, int isInput, const Kelo::KString& text);
    void sendStatus(int index, int isInput, const Kelo::KString& text);
    void sendStateChanged(int index, int isInput);
    void sendListChanged();
    template <typename Fn>
    void forEachControlListener(Fn fn)
    {
        controlListeners.forEach([&](MidiManagerDeviceControlListener* l) {
            fn(l);
            return true;
        },
                                 true);
    }

    static const char* directionText(int isInput) { return isInput ? "INPUT" : "OUTPUT"; }
};

}  // namespace Pk
