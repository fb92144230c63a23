/*
 * Shows the remote MIDI-CI devices as a vertical list of RemoteDeviceEntry rows. Each entry has a
 * collapsible header and a Discovery section, plus Profiles and Property Exchange sections for
 * devices that announce them, made only once the entry has been in view. Factory notices arrive on
 * other threads and only record MUIDs or flags under changesLock, then trigger an asynchronous
 * update. handleAsyncUpdate takes those changes and updates, follows or marks entries gone, then
 * makes new entries from the waiting queue a slice at a time. Layout is incremental: layoutFrom
 * holds the first index whose place may have changed, and entries marked gone are removed on the
 * following update.
 */
#include "ui/RemoteDeviceComponent.h"

#include "midici/MIDI2Device.h"
#include "midici/MIDICIWire.h"
#include "ui/MIDICIViewTexts.h"

namespace KeloUI {

namespace {

juce::String toJuce(const Kelo::KString& text)
{
    return juce::String::fromUTF8(text.c_str());
}

// Tests one bit of the categories byte from the device's Discovery data.
bool announces(const RemoteDeviceSnapshot& device, uint8_t category)
{
    return (device.data.categories & category) != 0;
}

/** Equal Discovery data give equal keys (a device that changed its MUID is found by its data). */
uint64_t dataKey(const RemoteDeviceSnapshot& device)
{
    // Folds the Discovery fields into one key by repeated multiply-and-add. Different data can
    // share a key, so handleAsyncUpdate compares the full data and the own flag before following
    // an entry.
    const Pk::DiscoveryData& d = device.data;
    uint64_t key = d.manufacturer;
    for (uint64_t field : {uint64_t(d.family), uint64_t(d.model), uint64_t(d.version), uint64_t(d.categories),
                           uint64_t(d.receiveSize)})
        key = key * 0x9E3779B97F4A7C15ull + field;
    return key;
}

// The two category bits that announces() tests when refresh() decides which optional sections an
// open entry shows.
constexpr uint8_t profilesCategory = 0x04;
constexpr uint8_t propertyExchangeCategory = 0x08;

}  // namespace

// ---------------------------------------------------------------- RemoteDeviceEntry

RemoteDeviceEntry::RemoteDeviceEntry(const RemoteDeviceSnapshot& device, RootWindowController* stack)
    : muid(device.muid),
      shown(device),
      header(toJuce(MIDICIViewTexts::headerText(&device)), headerHeight),
      discovery(stack),
      pageStack(stack)
{
    // layoutEntries later sets the thickness from the entry's position; the last entry gets none.
    setSeparator(Position::Bottom, 1.0f);
    header.setCollapsible(true);
    header.addListener(this);
    discovery.addListener(this);
    addAndMakeVisible(header);
    addChildComponent(discovery);
    // Sections receive a pointer to the entry's own copy, shown, which update() overwrites in
    // place.
    discovery.setDevice(&shown);
    refresh();
}

RemoteDeviceEntry::~RemoteDeviceEntry()
{
    header.removeListener(this);
    discovery.removeListener(this);
    // The optional sections may never have been made, so only existing ones are unhooked.
    if (profiles)
        profiles->removeListener(this);
    if (propertyExchange)
        propertyExchange->removeListener(this);
}

void RemoteDeviceEntry::adopt(MIDICIBaseComponent& section)
{
    // As listener the entry receives the section's commands in sectionCommand. The section is
    // added hidden, and refresh() decides its visibility.
    section.addListener(this);
    section.setDevice(&shown);
    addChildComponent(section);
}

void RemoteDeviceEntry::setLocalDevice(Pk::MIDI2Device* device)
{
    localDevice = device;
    // Sections made later receive localDevice in refresh().
    if (profiles)
        profiles->setLocalDevice(device);
    if (propertyExchange)
        propertyExchange->setLocalDevice(device);
}

void RemoteDeviceEntry::sectionHeightChanged()
{
    // A section's height change travels up only when the entry's own preferred height changed.
    if (refresh() && onHeightChanged)
        onHeightChanged(*this);
}

bool RemoteDeviceEntry::update(const RemoteDeviceSnapshot& device)
{
    // A gone entry is refreshed even with equal data, which clears gone.
    if (!gone && device == shown)
        return false;
    gone = false;
    // muid follows the snapshot, so an entry followed to a new MUID takes it over.
    muid = device.muid;
    shown = device;
    return refresh();
}

bool RemoteDeviceEntry::markGone()
{
    // Only the first marking refreshes; later calls return false.
    if (gone)
        return false;
    gone = true;
    return refresh();
}

void RemoteDeviceEntry::setOpen(bool open)
{
    // Nothing changes, and no height notice is sent, when the state is already the one asked for.
    if (header.isOpen() == open)
        return;
    header.setOpen(open);
    if (refresh() && onHeightChanged)
        onHeightChanged(*this);
}

bool RemoteDeviceEntry::refresh()
{
    const RemoteDeviceSnapshot* device = getDevice();
    const juce::String headerText = toJuce(MIDICIViewTexts::headerText(device));
    if (header.getName() != headerText) {
        header.setName(headerText);
        header.repaint();
    }
    // A closed header or a missing device hides the Discovery section and both optional ones.
    const bool open = header.isOpen() && device != nullptr;
    discovery.setDevice(device);
    discovery.setVisible(open);

    const bool showProfiles = open && announces(*device, profilesCategory);
    const bool showPE = open && announces(*device, propertyExchangeCategory);
    // The sections of a device that never announced them are not made at all,
    // nor those of an entry that was never in view: a long list stays light.
    profilesWanted = showProfiles;
    propertyExchangeWanted = showPE;
    // The wanted flags are set even while the section is not made yet; computeHeight counts a
    // title row for it.
    if (showProfiles && !profiles && inView) {
        profiles = std::make_unique<ProfileComponentInitiator>(pageStack);
        profiles->setLocalDevice(localDevice);
        adopt(*profiles);
        profiles->onHeightChanged = [this] { sectionHeightChanged(); };
    }
    if (showPE && !propertyExchange && inView) {
        propertyExchange = std::make_unique<PEComponentInitiator>(pageStack);
        propertyExchange->setLocalDevice(localDevice);
        adopt(*propertyExchange);
        propertyExchange->onHeightChanged = [this] { sectionHeightChanged(); };
    }
    // Each section already made follows the current device pointer and is marked unavailable while
    // there is none.
    MIDICIBaseComponent* optional[] = {profiles.get(), propertyExchange.get()};
    for (MIDICIBaseComponent* section : optional)
        if (section) {
            section->setDevice(device);
            section->setAvailable(device != nullptr);
        }
    if (profiles)
        profiles->setVisible(showProfiles);
    if (propertyExchange)
        propertyExchange->setVisible(showPE);

    const int height = computeHeight();
    const bool heightChanged = height != preferredHeight;
    preferredHeight = height;
    // With a width of 0 the entry is not sized here; the list sets its bounds later from
    // getPreferredHeight.
    if (heightChanged && getWidth() > 0)
        setSize(getWidth(), height);
    else
        relayout();
    // Callers use the result to decide whether the list must move the entries below.
    return heightChanged;
}

bool RemoteDeviceEntry::showInView()
{
    // Only the first call has an effect; once in view, an entry stays counted as in view.
    if (inView)
        return false;
    inView = true;
    return refresh();
}

int RemoteDeviceEntry::computeHeight() const
{
    // Example: an open entry whose Profiles section is wanted but not yet made counts headerHeight
    // plus the Discovery height plus titleRowHeight plus 2.
    int height = headerHeight;
    if (discovery.isVisible())
        height += discovery.getPreferredHeight();
    // A section not made yet counts as its title row, as a new section shows.
    if (profilesWanted)
        height += profiles ? profiles->getPreferredHeight() : MIDICIBaseComponent::titleRowHeight;
    if (propertyExchangeWanted)
        height += propertyExchange ? propertyExchange->getPreferredHeight() : MIDICIBaseComponent::titleRowHeight;
    // Room for the separator whether it is drawn or not (the last entry has none).
    return height + 2;
}

void RemoteDeviceEntry::layout()
{
    header.setBounds(0, 0, getWidth(), headerHeight);
    // Sections are indented to line up with the header's title.
    const int indent = header.getTitleIndent();
    int y = headerHeight;
    MIDICIBaseComponent* sections[] = {&discovery, profiles.get(), propertyExchange.get()};
    for (MIDICIBaseComponent* section : sections) {
        // Hidden or unmade sections take no room; the rest stack in the order Discovery, Profiles,
        // Property Exchange.
        if (!section || !section->isVisible())
            continue;
        section->setBounds(indent, y, juce::jmax(0, getWidth() - indent), section->getPreferredHeight());
        y += section->getPreferredHeight();
    }
}

void RemoteDeviceEntry::propertyButtonClicked(KeloButtonPropertyComponent& row)
{
    // Only the entry's own header toggles it open or closed.
    if (&row == &header)
        setOpen(!header.isOpen());
}

void RemoteDeviceEntry::sectionCommand(MIDICIBaseComponent&, const juce::String& commandId)
{
    Pk::MIDI2Device* device = localDevice;
    // Inquiries are dropped without a local device or once the device is marked gone.
    if (!device || gone)
        return;
    const bool profilesCommand = commandId == MIDICICommands::inquireProfiles;
    // Only the two inquire commands are handled here; the save commands stay with the sections.
    if (!profilesCommand && commandId != MIDICICommands::inquireResources)
        return;
    // The record is looked up by MUID and used only while it is pinned.
    RemoteRecords::with(muid, [device, profilesCommand](Pk::MIDI2DeviceInfo& record) {
        if (profilesCommand)
            device->profileHandler().inquire(&record, false);
        else
            device->propertyExchangeHandler().inquire(&record, false);
    });
}

// ---------------------------------------------------------------- RemoteDeviceComponent

RemoteDeviceComponent::RemoteDeviceComponent(RootWindowController* stack)
    : emptyLabel("empty", emptyText), pageStack(stack)
{
    setRelayoutOnWidthChangeOnly(true);
    emptyLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(emptyLabel);
    // Starts as the empty label's height until entries exist.
    setSize(100, emptyHeight);
}

RemoteDeviceComponent::~RemoteDeviceComponent()
{
    // Detaching first stops new notices, and then cancelPendingUpdate drops an update already
    // queued.
    detach();
    cancelPendingUpdate();
}

void RemoteDeviceComponent::attachTo(Pk::MIDI2Device* device)
{
    localDevice = device;
    // Entries made later receive localDevice when handleAsyncUpdate creates them.
    for (auto& entry : entries)
        entry->setLocalDevice(device);
    // Registers at most once, and only while the factory exists.
    if (!listening && Pk::MIDI2Factory::exists()) {
        Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
        factory->addListener(this);
        factory->addDataListener(this);
        listening = true;
    }
    // Forces a full walk of the table on the next update, so the list matches every existing
    // record.
    requestListUpdate();
}

void RemoteDeviceComponent::detach()
{
    if (listening && Pk::MIDI2Factory::exists()) {
        // Both removals wait for notices under way on other threads.
        Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
        factory->removeListener(this);
        factory->removeDataListener(this);
    }
    // The flag is cleared even when the factory no longer exists, so a later attachTo registers
    // again.
    listening = false;
    localDevice = nullptr;
    for (auto& entry : entries)
        entry->setLocalDevice(nullptr);
}

RemoteDeviceEntry* RemoteDeviceComponent::getEntry(int index) const
{
    return index >= 0 && index < getEntryCount() ? entries[static_cast<size_t>(index)].get() : nullptr;
}

RemoteDeviceEntry* RemoteDeviceComponent::findEntry(Pk::muid_t muid) const
{
    // byMUID holds only entries not marked gone; goneNow and following an entry remove old
    // mappings.
    auto found = byMUID.find(muid);
    return found == byMUID.end() ? nullptr : found->second;
}

void RemoteDeviceComponent::requestListUpdate()
{
    {
        // The flag is set under the lock because the notice callbacks on other threads write the
        // same fields.
        std::lock_guard<std::mutex> guard(changesLock);
        listChanged = true;
    }
    triggerAsyncUpdate();
}

bool RemoteDeviceComponent::isUpdatePendingFlag() const
{
    // Also counts as pending while devices still wait in the queue for their entries.
    return juce::AsyncUpdater::isUpdatePending() || !waiting.empty();
}

void RemoteDeviceComponent::factoryChanged(Pk::MIDI2Factory*)
{
    {
        std::lock_guard<std::mutex> guard(changesLock);
        listChanged = true;
        // listChanged is set too, so the next update takes the full walk.
        refreshAll = true;
    }
    triggerAsyncUpdate();
}

void RemoteDeviceComponent::remoteDeviceAdded(Pk::MIDI2DeviceInfo* remote)
{
    // A burst of new devices costs one look-up each, not a walk of the whole
    // table per update.
    {
        std::lock_guard<std::mutex> guard(changesLock);
        addedMUIDs.push_back(remote->muid());
    }
    triggerAsyncUpdate();
}

void RemoteDeviceComponent::remoteDeviceRemoved(Pk::MIDI2DeviceInfo* remote)
{
    // Readable here, deleted right after: only the MUID is kept.
    {
        std::lock_guard<std::mutex> guard(changesLock);
        removedMUIDs.insert(remote->muid());
    }
    triggerAsyncUpdate();
}

void RemoteDeviceComponent::deviceInfoChanged(Pk::MIDICIPropertyExchangeData& data)
{
    // Changes to the program's own devices leave this list alone.
    if (data.isOwn())
        return;
    {
        std::lock_guard<std::mutex> guard(changesLock);
        changedMUIDs.insert(data.ownerMUID());
    }
    triggerAsyncUpdate();
}

void RemoteDeviceComponent::resourceListChanged(Pk::MIDICIPropertyExchangeData& data)
{
    // Handled like a Device Info change: the entry of that MUID is refreshed on the next update.
    deviceInfoChanged(data);
}

void RemoteDeviceComponent::removeEntryAt(size_t index)
{
    // The mapping is removed only if it still points at this entry, since another entry may hold
    // the same MUID by now.
    auto mapped = byMUID.find(entries[index]->getMUID());
    if (mapped != byMUID.end() && mapped->second == entries[index].get())
        byMUID.erase(mapped);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    // Every entry from this index on moves up, so layout starts there.
    layoutFrom = juce::jmin(layoutFrom, index);
}

void RemoteDeviceComponent::handleAsyncUpdate()
{
    // All recorded changes are taken in one locked step, and the work below runs without the lock.
    bool walk, all;
    std::unordered_set<Pk::muid_t> changed, removed;
    std::vector<Pk::muid_t> added;
    {
        std::lock_guard<std::mutex> guard(changesLock);
        walk = listChanged;
        all = refreshAll;
        listChanged = refreshAll = false;
        changed.swap(changedMUIDs);
        removed.swap(removedMUIDs);
        added.swap(addedMUIDs);
    }
    bool layoutNeeded = false;
    const size_t countBefore = entries.size();

    // Entries shown as "(removed)" since the last update go now.
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i]->isGone()) {
            removeEntryAt(i);
            layoutNeeded = true;
        }

    auto markIndexChanged = [this](RemoteDeviceEntry* entry) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].get() == entry) {
                layoutFrom = juce::jmin(layoutFrom, i);
                return;
            }
    };
    bool anyGone = false;
    // A gone entry stays one more update showing its removed state. Dropping it from byMUID lets a
    // new record under that MUID get a new entry, and anyGone schedules the update that removes
    // it.
    auto goneNow = [&](RemoteDeviceEntry* entry) {
        entry->markGone();
        byMUID.erase(entry->getMUID());
        markIndexChanged(entry);
        layoutNeeded = anyGone = true;
    };

    if (walk) {
        const std::vector<RemoteDeviceSnapshot> table = RemoteRecords::all();
        std::unordered_set<Pk::muid_t> inTable;
        inTable.reserve(table.size());
        std::vector<const RemoteDeviceSnapshot*> unlisted;
        // The waiting queue is rebuilt from the table, in table order, for every device that has
        // no entry.
        waiting.clear();
        for (const RemoteDeviceSnapshot& device : table) {
            inTable.insert(device.muid);
            if (RemoteDeviceEntry* entry = findEntry(device.muid)) {
                if (entry->update(device)) {
                    markIndexChanged(entry);
                    layoutNeeded = true;
                }
            } else {
                unlisted.push_back(&device);
            }
        }
        std::vector<RemoteDeviceEntry*> vanished;
        for (auto& entry : entries)
            if (!entry->isGone() && inTable.count(entry->getMUID()) == 0)
                vanished.push_back(entry.get());
        // A device that changed its MUID keeps its record, and with it its
        // place and its Discovery data: its entry follows it (header and
        // sections updated in place) instead of going "(removed)" while a new
        // entry is made at the end. A device whose removal was announced is
        // not followed.
        std::unordered_multimap<uint64_t, size_t> vanishedByData;
        // Entries whose removal was announced are left out of the candidates, so they go gone
        // instead of being followed.
        for (size_t i = 0; i < vanished.size(); ++i)
            if (removed.count(vanished[i]->getMUID()) == 0)
                vanishedByData.emplace(dataKey(*vanished[i]->getDevice()), i);
        for (const RemoteDeviceSnapshot* device : unlisted) {
            RemoteDeviceEntry* followed = nullptr;
            auto candidates = vanishedByData.equal_range(dataKey(*device));
            for (auto candidate = candidates.first; candidate != candidates.second; ++candidate) {
                // A reference to the slot, so a matched entry is nulled here and not marked gone
                // below.
                RemoteDeviceEntry*& entry = vanished[candidate->second];
                // A shared key is not enough: the own flag and the full Discovery data must be
                // equal as well.
                if (entry && entry->getDevice()->own == device->own && entry->getDevice()->data == device->data) {
                    followed = entry;
                    entry = nullptr;
                    vanishedByData.erase(candidate);
                    break;
                }
            }
            if (!followed) {
                // Without a match the device waits for a new entry at the end of the list.
                waiting.push_back(*device);
                continue;
            }
            // The entry moves from its old MUID to the new one in the map before update() copies
            // the new snapshot.
            byMUID.erase(followed->getMUID());
            byMUID[device->muid] = followed;
            if (followed->update(*device)) {
                markIndexChanged(followed);
                layoutNeeded = true;
            }
        }
        // Entries still in vanished matched no unlisted device and are marked gone.
        for (RemoteDeviceEntry* entry : vanished)
            if (entry)
                goneNow(entry);
    } else {
        for (Pk::muid_t muid : removed)
            if (RemoteDeviceEntry* entry = findEntry(muid)) {
                RemoteDeviceSnapshot device;
                // A removal counts only if the record is gone by now; one re-added under the same
                // MUID keeps its entry.
                if (!RemoteRecords::find(muid, device))
                    goneNow(entry);
            }
        // A device removed before its entry was made gets none (a new record
        // under the same MUID comes back through added).
        if (!removed.empty() && !waiting.empty()) {
            std::deque<RemoteDeviceSnapshot> kept;
            for (RemoteDeviceSnapshot& device : waiting)
                if (removed.count(device.muid) == 0)
                    kept.push_back(std::move(device));
            waiting.swap(kept);
        }
        // New devices go after those already waiting; one removed meanwhile is not listed.
        for (Pk::muid_t muid : added) {
            RemoteDeviceSnapshot device;
            // The find fails for a device removed since its notice, and the findEntry check keeps
            // a MUID from getting two entries.
            if (!findEntry(muid) && RemoteRecords::find(muid, device))
                waiting.push_back(device);
        }
        auto refreshOne = [&](RemoteDeviceEntry* entry) {
            RemoteDeviceSnapshot device;
            // A missing record is skipped here; its removal arrives through the removed set.
            if (!RemoteRecords::find(entry->getMUID(), device))
                return;
            if (entry->update(device)) {
                markIndexChanged(entry);
                layoutNeeded = true;
            }
        };
        if (all) {
            for (auto& entry : entries)
                if (!entry->isGone())
                    refreshOne(entry.get());
        } else {
            for (Pk::muid_t muid : changed)
                if (RemoteDeviceEntry* entry = findEntry(muid))
                    refreshOne(entry);
        }
    }

    // New entries, one slice per update: at most entriesPerSlice, and no more
    // once the slice has taken sliceBudgetMs (the rest waits for the next
    // update, after the messages that came in meanwhile).
    size_t made = 0;
    const double sliceStart = juce::Time::getMillisecondCounterHiRes();
    while (!waiting.empty() && made < static_cast<size_t>(entriesPerSlice) &&
           juce::Time::getMillisecondCounterHiRes() - sliceStart < sliceBudgetMs) {
        const RemoteDeviceSnapshot device = waiting.front();
        waiting.pop_front();
        // A device that got an entry meanwhile is skipped without counting towards the slice.
        if (findEntry(device.muid))
            continue;
        auto entry = std::make_unique<RemoteDeviceEntry>(device, pageStack);
        entry->setLocalDevice(localDevice);
        // A height change of this entry relays out the list at once, from this entry's index on.
        entry->onHeightChanged = [this](RemoteDeviceEntry& changedEntry) {
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].get() == &changedEntry)
                    layoutFrom = juce::jmin(layoutFrom, i);
            layoutEntries();
        };
        addAndMakeVisible(*entry);
        byMUID[device.muid] = entry.get();
        entries.push_back(std::move(entry));
        ++made;
    }
    if (made > 0 || entries.size() != countBefore) {
        // Example: with 3 entries before and one appended, layoutFrom is at most 2, so the former
        // last entry gets its separator and the new one is placed below it.
        layoutFrom = juce::jmin(layoutFrom, countBefore == 0 ? size_t(0) : countBefore - 1);
        layoutNeeded = true;
    }
    if (layoutNeeded)
        layoutEntries();
    // Another update follows while devices still wait, or to remove the entries just marked gone.
    if (!waiting.empty() || anyGone)
        triggerAsyncUpdate();
}

void RemoteDeviceComponent::layout()
{
    // A full layout, for instance after a width change, starts from the first entry.
    layoutFrom = 0;
    layoutEntries();
}

void RemoteDeviceComponent::layoutEntries()
{
    const int width = getWidth();
    emptyLabel.setVisible(entries.empty());
    if (entries.empty()) {
        emptyLabel.setBounds(0, 0, width, emptyHeight);
        // Resetting layoutFrom makes the first entries added later lay out from the top.
        layoutFrom = 0;
        if (getHeight() != emptyHeight)
            setSize(width, emptyHeight);
        return;
    }
    // Entries above the first change keep their place: only what follows moves.
    size_t from = juce::jmin(layoutFrom, entries.size() - 1);
    int y = 0;
    if (from > 0) {
        const RemoteDeviceEntry& previous = *entries[from - 1];
        // Laying out continues directly below the unchanged entry above, using its current
        // position.
        y = previous.getY() + previous.getPreferredHeight() + entryGap;
    }
    for (size_t i = from; i < entries.size(); ++i) {
        RemoteDeviceEntry& entry = *entries[i];
        const float thickness = i + 1 < entries.size() ? 1.0f : 0.0f;
        if (entry.getSeparatorThickness() != thickness) {
            entry.setSeparator(KeloComponentWithSeparator::Position::Bottom, thickness);
            entry.repaint();
        }
        const juce::Rectangle<int> bounds(0, y, width, entry.getPreferredHeight());
        if (entry.getBounds() != bounds)
            entry.setBounds(bounds);
        y += entry.getPreferredHeight() + entryGap;
    }
    // Every entry is placed, so nothing is pending until the next change lowers layoutFrom.
    layoutFrom = entries.size();
    // The list's height ends at the last entry's bottom. Example: entries 40 and 60 high give y =
    // 40 + 5 + 60 + 5 = 110, so the height is 105.
    const int height = y - entryGap;
    if (getHeight() != height)
        setSize(width, height);
    // New positions can bring entries into view, which makes their sections.
    showEntriesInView();
}

void RemoteDeviceComponent::moved()
{
    // Scrolling moves the list inside its viewport.
    showEntriesInView();
}

void RemoteDeviceComponent::parentSizeChanged()
{
    showEntriesInView();
}

void RemoteDeviceComponent::showEntriesInView()
{
    juce::Component* parent = getParentComponent();
    if (parent == nullptr || entries.empty())
        return;
    // The parent's area in this component's coordinates, clipped to it: the part of the list the
    // viewport shows.
    const juce::Rectangle<int> view =
        getLocalArea(parent, parent->getLocalBounds()).getIntersection(getLocalBounds());
    if (view.isEmpty())
        return;
    bool heightChanged = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        RemoteDeviceEntry& entry = *entries[i];
        // Entries are placed top to bottom, so the first one starting below the view ends the
        // search.
        if (entry.getY() >= view.getBottom())
            break;  // in order from the top: the rest lies below
        if (entry.hasBeenInView() || !entry.getBounds().intersects(view))
            continue;
        // Making sections can change the entry's height. The recursive layout that follows skips
        // entries already in view, so it ends.
        if (entry.showInView()) {
            layoutFrom = juce::jmin(layoutFrom, i);
            heightChanged = true;
        }
    }
    if (heightChanged)
        layoutEntries();
}

}  // namespace KeloUI
