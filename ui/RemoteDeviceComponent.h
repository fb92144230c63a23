// The body of the main view: every remote MIDI-CI device the local device has
// discovered, in discovery order, each as an expandable entry
// (RemoteDeviceEntry) with a header and the sections Discovery, Profiles and
// Property Exchange (the latter two only when the device's categories
// announce them). Without devices the list shows "(no MIDI-CI devices
// discovered)".
//
// The list never holds a pointer to a record of the factory's remote table:
// each entry keeps a copy of what it shows and names its device by MUID, and
// every update looks the records up again (RemoteRecords). A device whose
// removal was announced shows "(removed)" until the next list update deletes
// its entry.
//
// A burst of new devices is turned into entries a slice at a time, each slice
// in its own asynchronous update, so that the message thread keeps answering
// the user while a network of hundreds of devices (or a peer that invents
// MUIDs) is listed; the layout moves only the entries below a change. An entry
// makes its Profiles and Property Exchange sections (the heavy part) only once
// it comes into the visible area.

//
// Threads: factory and data notices arrive on the "MIDI2" timer thread and the
// MIDI delivery thread; they only record what changed (under a small lock) and
// trigger an asynchronous update. Everything else runs on the message thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "midici/MIDI2Factory.h"
#include "ui/DiscoveryComponent.h"
#include "ui/KeloButtonPropertyComponent.h"
#include "ui/LayoutLine.h"
#include "ui/PEComponent.h"
#include "ui/ProfileComponent.h"

namespace Pk {
class MIDI2Device;
}

namespace KeloUI {

class RemoteDeviceEntry : public KeloComponentWithSeparator,
                          private KeloButtonPropertyComponent::Listener,
                          private MIDICIBaseComponent::Listener {
public:
    static constexpr int headerHeight = 30;

    RemoteDeviceEntry(const RemoteDeviceSnapshot& device, RootWindowController* pageStack);
    ~RemoteDeviceEntry() override;

    /** The device's MUID, kept after it is gone. */
    Pk::muid_t getMUID() const { return muid; }
    /** The shown copy; null once the device is gone. */
    const RemoteDeviceSnapshot* getDevice() const { return gone ? nullptr : &shown; }
    bool isGone() const { return gone; }

    /** Shows new data; true when the entry's height changed. */
    bool update(const RemoteDeviceSnapshot& device);
    /** The device went away: header "(removed)", no sections. True when the height changed. */
    bool markGone();

    /** The local device whose handlers carry out the sections' inquiries. */
    void setLocalDevice(Pk::MIDI2Device* device);

    bool isOpen() const { return header.isOpen(); }
    void setOpen(bool open);
    /**
     * The entry came into the list's visible area: the Profiles and Property
     * Exchange sections its device announces are made now (until then each
     * counts as its title row). Entries stay made once shown. True when the
     * height changed.
     */
    bool showInView();
    bool hasBeenInView() const { return inView; }
    ClickableSectionHeader& getHeader() { return header; }
    DiscoveryComponentInitiator& getDiscoverySection() { return discovery; }
    /** Null while the section was never shown. */
    ProfileComponent* getProfilesSection() const { return profiles.get(); }
    PEComponent* getPropertyExchangeSection() const { return propertyExchange.get(); }

    int getPreferredHeight() const { return preferredHeight; }
    void layout() override;

    /** Told when the user opened or closed the entry and its height changed. */
    std::function<void(RemoteDeviceEntry&)> onHeightChanged;

private:
    Pk::muid_t muid;
    RemoteDeviceSnapshot shown;
    bool gone = false;
    ClickableSectionHeader header;
    DiscoveryComponentInitiator discovery;
    std::unique_ptr<ProfileComponent> profiles;
    std::unique_ptr<PEComponent> propertyExchange;
    RootWindowController* pageStack;
    Pk::MIDI2Device* localDevice = nullptr;
    int preferredHeight = headerHeight;
    bool inView = false;
    bool profilesWanted = false, propertyExchangeWanted = false;

    /** Section visibility and height from the state; true when the height changed. */
    bool refresh();
    int computeHeight() const;
    void adopt(MIDICIBaseComponent& section);
    /** A section's content height changed. */
    void sectionHeightChanged();

    void propertyButtonClicked(KeloButtonPropertyComponent& row) override;
    void sectionCommand(MIDICIBaseComponent& section, const juce::String& commandId) override;
};

class RemoteDeviceComponent : public SolidComponent,
                              private juce::AsyncUpdater,
                              private Pk::MIDI2Factory::Listener,
                              private Pk::MIDICIPropertyExchangeData::Listener {
public:
    static constexpr const char* emptyText = "(no MIDI-CI devices discovered)";
    static constexpr int emptyHeight = 24;
    static constexpr int entryGap = 5;
    /** New entries made per asynchronous update, at most. */
    static constexpr int entriesPerSlice = 100;
    /** A slice of new entries stops after this time. */
    static constexpr double sliceBudgetMs = 8.0;

    explicit RemoteDeviceComponent(RootWindowController* pageStack);
    ~RemoteDeviceComponent() override;

    /** The local device the list belongs to (its handlers carry out inquiries). Message thread. */
    void attachTo(Pk::MIDI2Device* device);
    /** Stops listening to the factory (before the engine goes). */
    void detach();

    int getEntryCount() const { return static_cast<int>(entries.size()); }
    RemoteDeviceEntry* getEntry(int index) const;
    RemoteDeviceEntry* findEntry(Pk::muid_t muid) const;
    juce::Label& getEmptyLabel() { return emptyLabel; }
    /** True while updates are waiting (a burst not yet listed, a change not yet shown). */
    bool isUpdatePending() const { return isUpdatePendingFlag(); }

    /** Asks for a walk of the factory's table on the next update. Any thread. */
    void requestListUpdate();

    void layout() override;
    void moved() override;
    void parentSizeChanged() override;

private:
    std::vector<std::unique_ptr<RemoteDeviceEntry>> entries;
    std::unordered_map<Pk::muid_t, RemoteDeviceEntry*> byMUID;
    juce::Label emptyLabel;
    RootWindowController* pageStack;
    Pk::MIDI2Device* localDevice = nullptr;
    bool listening = false;

    // What changed since the last update; written on engine threads.
    std::mutex changesLock;
    bool listChanged = false;
    bool refreshAll = false;
    std::unordered_set<Pk::muid_t> changedMUIDs;
    std::unordered_set<Pk::muid_t> removedMUIDs;
    /** New devices since the last update, in discovery order: looked up one by one, no walk. */
    std::vector<Pk::muid_t> addedMUIDs;

    /** Snapshots that have no entry yet, in discovery order. */
    std::deque<RemoteDeviceSnapshot> waiting;
    /** Index of the first entry whose position may be out of date. */
    size_t layoutFrom = 0;

    bool isUpdatePendingFlag() const;
    void handleAsyncUpdate() override;
    void removeEntryAt(size_t index);
    void layoutEntries();
    /** Lets the entries that lie in the parent's area make their sections. */
    void showEntriesInView();

    // MIDI2Factory::Listener ("MIDI2" timer thread).
    void factoryChanged(Pk::MIDI2Factory*) override;
    void remoteDeviceAdded(Pk::MIDI2DeviceInfo* remote) override;
    void remoteDeviceRemoved(Pk::MIDI2DeviceInfo* remote) override;
    // MIDICIPropertyExchangeData::Listener (thread of the change).
    void deviceInfoChanged(Pk::MIDICIPropertyExchangeData& data) override;
    void resourceListChanged(Pk::MIDICIPropertyExchangeData& data) override;
};

}  // namespace KeloUI
