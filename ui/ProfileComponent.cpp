/*
 * Builds the Profiles section. ProfileComponent copies the shown device's profile states into
 * ProfileRowData rows, and apply() reuses or makes one ProfileEntry per profile; each entry lays
 * out a title row and wrapping lines of channel toggles. A toggle click goes from the entry to
 * channelToggled. For an own device it switches the list directly. For a remote device it sends
 * Set Profile and records a pending wish keyed by profile key and channel. reload() drops wishes
 * that the report confirms, whose channel is no longer available, or that are older than
 * reportTimeoutMs, and the time-out timer keeps reloading while any remain; list notices and timer
 * ticks only trigger an asynchronous reload.
 */
#include "ui/ProfileComponent.h"

#include "foundation/core/KTime.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "ui/DiscoveryComponent.h"
#include "ui/EditProfilePanel.h"
#include "ui/MIDICIFiles.h"
#include "ui/RootWindowController.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

namespace {

// Goes through the UTF-8 bytes of the KString; used for profile names and id texts.
juce::String toJuce(const Kelo::KString& text)
{
    return juce::String::fromUTF8(text.c_str());
}

juce::String titleText(const ProfileRowData& data)
{
    // Example: a profile named "Piano" gives "Profile 'Piano': " followed by the id text, while an
    // empty name leaves out the quoted part.
    juce::String text = "Profile";
    if (!data.name.isEmpty())
        text << " '" << toJuce(data.name) << "'";
    return text + ": " + toJuce(Pk::profileIdToText(data.id));
}

}  // namespace

// ---------------------------------------------------------------- ProfileEntry

ProfileEntry::ChannelButton::ChannelButton(uint8_t ch)
    : KeloOutlineToggleButton(ch == Pk::MIDICIChannels::Port ? juce::String("Port") : juce::String(ch + 1)),
      channel(ch)
{
    // The ID repeats the label: channel 0 shows "1" and gets "channel 1", channel 15 shows "16",
    // and the port value gets "channel Port".
    setComponentID("channel " + getButtonText());
    setSize(1, ProfileEntry::toggleHeight);
    setSize(getTextWidth(10), ProfileEntry::toggleHeight);
}

ProfileEntry::ProfileEntry(ProfileComponent& section, const Pk::MIDICIProfileId& profileId)
    : owner(section),
      id(profileId),
      titleRow("(none)", "", 0, titleHeight),
      channelsLabel("channelsLabel", "Channels:")
{
    // A new entry shows "(none)" and no toggles until show() runs, and the channels label starts
    // hidden (addChildComponent).
    setSeparator(Position::Bottom, 1.0f);
    titleRow.addListener(this);
    addAndMakeVisible(titleRow);
    channelsLabel.setBorderSize({});
    channelsLabel.setFont(KeloFonts::make(13.0f));
    channelsLabel.setInterceptsMouseClicks(false, false);
    addChildComponent(channelsLabel);
}

ProfileEntry::~ProfileEntry()
{
    titleRow.removeListener(this);
}

void ProfileEntry::show(const ProfileRowData& data, uint32_t shownEnabled, bool editable)
{
    const juce::String title = titleText(data);
    if (titleRow.getName() != title) {
        titleRow.setName(title);
        titleRow.repaint();
    }
    // Without a target, propertyButtonClicked ignores clicks, so only rows of own devices open the
    // editor.
    titleRow.setTarget(editable ? this : nullptr);

    // One toggle per available channel in channel order; existing ones are reused.
    std::vector<uint8_t> channels;
    // Collects the channels whose bits are set in the available mask, in the order forEach gives
    // them.
    Pk::MIDICIChannels::forEach(data.available, [&](uint8_t channel) { channels.push_back(channel); });
    std::vector<std::unique_ptr<ChannelButton>> kept;
    for (uint8_t channel : channels) {
        std::unique_ptr<ChannelButton> button;
        // Old slots already moved out are null, hence the null check; a channel found here keeps
        // its button, listener and visibility.
        for (auto& old : toggles)
            if (old && old->getChannel() == channel)
                button = std::move(old);
        if (!button) {
            button = std::make_unique<ChannelButton>(channel);
            button->addListener(this);
            addAndMakeVisible(*button);
        }
        // The toggle shows shownEnabled, not data.enabled, so a pending wish stays visible.
        // dontSendNotification keeps this programmatic change from reaching buttonClicked and
        // sending a switch.
        button->setToggleState((shownEnabled & Pk::MIDICIChannels::bit(channel)) != 0, juce::dontSendNotification);
        kept.push_back(std::move(button));
    }
    toggles.swap(kept);  // surplus toggles go with kept
    // The "Channels:" label only shows when at least one channel is available.
    channelsLabel.setVisible(!toggles.empty());
    relayout();
}

void ProfileEntry::showNone()
{
    titleRow.setName("(none)");
    titleRow.setTarget(nullptr);
    toggles.clear();
    channelsLabel.setVisible(false);
    relayout();
}

ProfileEntry::ChannelButton* ProfileEntry::getToggle(int index) const
{
    // Out-of-range indices, negative ones included, give null rather than touching the vector.
    return index >= 0 && index < getToggleCount() ? toggles[static_cast<size_t>(index)].get() : nullptr;
}

ProfileEntry::ChannelButton* ProfileEntry::findToggle(uint8_t channel) const
{
    for (const auto& button : toggles)
        if (button->getChannel() == channel)
            return button.get();
    return nullptr;
}

std::vector<juce::Point<int>> ProfileEntry::flow(int width, int& lastLineY) const
{
    std::vector<juce::Point<int>> positions;
    // Toggles start 4 pixels after the label text. The font measure is the same one layout() uses,
    // so both agree on where the label ends.
    const int startX = labelX + KeloFonts::stringWidth(channelsLabel.getFont(), channelsLabel.getText()) + 4;
    int x = startX, y = labelY, line = 1;
    lastLineY = labelY;
    for (const auto& button : toggles) {
        const int w = button->getWidth();
        // A toggle wraps only if it would pass the width, is not already first on its line, and
        // maxLines is not yet reached; past the third line the last line overflows. Example:
        // startX 74, toggles 20 wide, width 100: the first sits at 74, and the second would end at
        // 116, so it goes to x 74, y 40.
        if (x > startX && x + w > width && line < maxLines) {
            x = startX;
            y += toggleHeight;
            ++line;
        }
        positions.push_back({x, y});
        lastLineY = y;
        x += w + toggleGap;
    }
    return positions;
}

int ProfileEntry::heightFor(int width) const
{
    const int separator = static_cast<int>(getSeparatorThickness());
    // Without toggles the height is the title plus a fixed margin plus the separator.
    if (toggles.empty())
        return 27 + separator;
    int lastLineY = labelY;
    // Only lastLineY is needed here; the positions are thrown away. Example: one line with a
    // 1-pixel separator gives 24 + 1 + 19 = 44.
    flow(width, lastLineY);
    return lastLineY + separator + 19;
}

void ProfileEntry::layout()
{
    titleRow.setBounds(0, 0, getWidth(), titleHeight);
    // The label is text width plus 2 wide, so it ends 2 pixels before the first toggle placed by
    // flow().
    channelsLabel.setBounds(labelX, labelY,
                            KeloFonts::stringWidth(channelsLabel.getFont(), channelsLabel.getText()) + 2, toggleHeight);
    int lastLineY = labelY;
    const std::vector<juce::Point<int>> positions = flow(getWidth(), lastLineY);
    // flow() returns exactly one position per toggle, in the same order, so the indices match.
    for (size_t i = 0; i < toggles.size(); ++i)
        toggles[i]->setTopLeftPosition(positions[i]);
}

void ProfileEntry::buttonClicked(juce::Button* button)
{
    // Only ChannelButtons pass on a click; the entry forwards the toggle's channel and current
    // state to the section.
    auto* toggle = dynamic_cast<ChannelButton*>(button);
    if (toggle)
        owner.channelToggled(id, toggle->getChannel(), toggle->getToggleState());
}

void ProfileEntry::propertyButtonClicked(KeloButtonPropertyComponent&)
{
    // The target was set only for editable rows, so clicks on rows of remote devices do nothing.
    if (titleRow.getTarget())
        owner.openEditor(id);
}

// ---------------------------------------------------------------- ProfileComponent

ProfileComponent::ProfileComponent(RootWindowController* stack)
    : MIDICIBaseComponent("Profiles", stack), timeoutTimer(this, 100, true, "Profile switch time-out")
{
    // listening records whether this object is registered, so stopListening only removes a
    // registration that was made.
    if (Pk::MIDI2Factory::exists()) {
        Pk::MIDI2Factory::getInstance()->addProfileListListener(this);
        listening = true;
    }
}

ProfileComponent::~ProfileComponent()
{
    // Repeats what the derived destructor already did when a ProfileComponentInitiator is
    // destroyed; listening is false by then. cancelPendingUpdate drops a reload that a notice
    // queued before the stop.
    stopListening();
    cancelPendingUpdate();
}

void ProfileComponent::stopListening()
{
    // Both wait for a call under way on another thread; none comes afterwards.
    timeoutTimer.stop(true);
    if (listening && Pk::MIDI2Factory::exists())
        Pk::MIDI2Factory::getInstance()->removeProfileListListener(this);
    listening = false;
}

ProfileEntry* ProfileComponent::getEntry(int index) const
{
    return index >= 0 && index < getEntryCount() ? entries[static_cast<size_t>(index)].get() : nullptr;
}

ProfileEntry* ProfileComponent::findEntry(const Pk::MIDICIProfileId& id) const
{
    for (const auto& entry : entries)
        if (entry->getId() == id)
            return entry.get();
    return nullptr;
}

bool ProfileComponent::isWaitingForReport(const Pk::MIDICIProfileId& id, uint8_t channel) const
{
    // Pending wishes are keyed by the profile's key and the channel number.
    return pending.count({id.key(), channel}) != 0;
}

void ProfileComponent::deviceChanged()
{
    const RemoteDeviceSnapshot* device = getDevice();
    // Both values are atomic because listChanged reads them on other threads; BroadcastMUID makes
    // listChanged ignore every list while no device is shown.
    watched = device ? device->muid : Pk::BroadcastMUID;
    watchedOwn = device ? device->own : false;
    reload();
}

void ProfileComponent::listChanged(Pk::MIDICIProfileList& list)
{
    const Pk::muid_t muid = watched.load();
    // The MUID and the own flag must both match, so an own and a remote list under the same MUID
    // are told apart.
    if (muid != Pk::BroadcastMUID && list.ownerMUID() == muid && list.isOwn() == watchedOwn.load())
        triggerAsyncUpdate();
}

void ProfileComponent::timerCallback(Kelo::KTimer*)
{
    // Each tick while wishes pend runs a reload, which is where expired wishes are dropped.
    triggerAsyncUpdate();
}

void ProfileComponent::handleAsyncUpdate()
{
    reload();
}

bool ProfileComponent::readRows(std::vector<ProfileRowData>& rows) const
{
    const RemoteDeviceSnapshot* device = getDevice();
    if (!device)
        return false;
    // Returns false without a device, or when withRecord reports no record; rows is then left
    // empty.
    return RemoteRecords::withRecord(device->muid, device->own, [&rows](Pk::MIDI2DeviceInfo& record) {
        for (const Pk::MIDICIProfileList::StatePtr& state : record.profiles().profiles()) {
            ProfileRowData row;
            row.id = state->id();
            row.name = state->name();
            row.available = state->availableMask();
            row.enabled = state->enabledMask();
            rows.push_back(row);
        }
    });
}

void ProfileComponent::reload()
{
    std::vector<ProfileRowData> rows;
    // If nothing is read, rows stays empty: every wish counts as unknown and is dropped, and
    // apply() removes every entry.
    readRows(rows);

    // A wish ends when the report shows it, or after the time-out.
    for (auto it = pending.begin(); it != pending.end();) {
        bool reported = false, known = false;
        for (const ProfileRowData& row : rows)
            if (row.id.key() == it->first.first) {
                known = (row.available & Pk::MIDICIChannels::bit(it->first.second)) != 0;
                reported = (row.enabled & Pk::MIDICIChannels::bit(it->first.second)) != 0;
            }
        // Example: a wish to turn channel 2 on stays while channel 2 is available, is not yet
        // reported on, and is younger than 3000 ms.
        if (!known || reported == it->second.wanted || Kelo::msSince(it->second.since) >= reportTimeoutMs)
            it = pending.erase(it);
        else
            ++it;
    }
    if (pending.empty())
        timeoutTimer.stop();
    apply(rows);
}

void ProfileComponent::apply(const std::vector<ProfileRowData>& rows)
{
    const RemoteDeviceSnapshot* device = getDevice();
    const bool editable = device && device->own;
    std::vector<std::unique_ptr<ProfileEntry>> kept;
    for (const ProfileRowData& row : rows) {
        std::unique_ptr<ProfileEntry> entry;
        // Entries are matched by profile id, so an entry keeps its toggles across updates.
        for (auto& old : entries)
            if (old && old->getId() == row.id)
                entry = std::move(old);
        if (!entry) {
            entry = std::make_unique<ProfileEntry>(*this, row.id);
            addAndMakeVisible(*entry);
        }
        // Pending wishes override the reported bits. With channel 2 reported off and a wish to
        // turn it on, its toggle shows on until the report arrives or the wish times out.
        uint32_t shown = row.enabled;
        for (const auto& [key, wish] : pending)
            if (key.first == row.id.key()) {
                const uint32_t bit = Pk::MIDICIChannels::bit(key.second);
                shown = wish.wanted ? (shown | bit) : (shown & ~bit);
            }
        entry->show(row, shown, editable);
        kept.push_back(std::move(entry));
    }
    // Entries not reused stay in kept and are destroyed at the end of the method, which takes them
    // off the section.
    entries.swap(kept);
    // Every entry but the last gets a 1-pixel bottom separator.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i]->setSeparator(KeloComponentWithSeparator::Position::Bottom, i + 1 < entries.size() ? 1.0f : 0.0f);
    updateHeight();
    relayout();
}

int ProfileComponent::heightAt(int contentWidth) const
{
    // With entries, each one adds entryGap above itself. Example: two entries 44 high give 2 × (5
    // + 44) = 98.
    if (entries.empty())
        return 0;
    int height = 0;
    for (const auto& entry : entries)
        height += entryGap + entry->heightFor(contentWidth);
    return height;
}

void ProfileComponent::updateHeight()
{
    // Entries are laid out in the width left after contentIndent, clamped at 0.
    const int height = heightAt(juce::jmax(0, getWidth() - contentIndent));
    if (height != contentHeight) {
        contentHeight = height;
        if (onHeightChanged)
            onHeightChanged();
    }
}

void ProfileComponent::layoutContent(juce::Rectangle<int> area)
{
    // Toggle wrapping makes the height depend on the width, so a new width recomputes it before
    // the entries are placed.
    if (getWidth() != laidOutWidth) {
        laidOutWidth = getWidth();
        updateHeight();
    }
    int y = area.getY();
    for (const auto& entry : entries) {
        y += entryGap;
        const int height = entry->heightFor(area.getWidth());
        entry->setBounds(area.getX(), y, area.getWidth(), height);
        y += height;
    }
}

void ProfileComponent::channelToggled(const Pk::MIDICIProfileId& id, uint8_t channel, bool on)
{
    const RemoteDeviceSnapshot* device = getDevice();
    if (!device) {
        // With no device nothing is sent. reload() sets the toggles back from the read masks.
        reload();
        return;
    }
    if (device->own) {
        // The program's own profile: switched in its list, which reports it.
        RemoteRecords::withRecord(device->muid, true, [&](Pk::MIDI2DeviceInfo& record) {
            if (Pk::MIDICIProfileList::StatePtr state = record.profiles().get(id))
                state->setEnabled(channel, on, true);
        });
        reload();
        return;
    }
    Pk::MIDI2Device* local = RemoteRecords::existing(localDevice);
    // The wish is stored and the timer started only when a local device is found and
    // sendSetProfile returns true. Otherwise reload() shows the last reported state again.
    if (local && local->profileHandler().sendSetProfile(channel, device->muid, id, on)) {
        // A second click on the same profile and channel replaces the earlier wish and restarts
        // its time-out.
        pending[{id.key(), channel}] = Pending{on, Kelo::nowMs()};
        timeoutTimer.startIfStopped();
    }
    reload();
}

void ProfileComponent::openEditor(const Pk::MIDICIProfileId& id)
{
    const RemoteDeviceSnapshot* device = getDevice();
    if (!device || !device->own || !getPageStack())
        return;
    // The editor works on the local device that owns this MUID; nothing opens without it.
    Pk::MIDI2Device* local = RemoteRecords::localDevice(device->muid);
    if (!local)
        return;
    pushDetailPage(new EditProfilePanel(*local, id));
}

bool ProfileComponent::saveProfilesTo(const Kelo::KString& path, juce::String* shownError)
{
    Kelo::KVar json;
    const RemoteDeviceSnapshot* device = getDevice();
    const bool found = device && RemoteRecords::withRecord(device->muid, device->own, [&json](Pk::MIDI2DeviceInfo& record) {
        json = record.profiles().toJSON();
    });
    // Without a device or a record it returns false before saveJson, so no error box is shown on
    // this path.
    if (!found)
        return false;
    return MIDICIFiles::saveJson(json, path, "ProfilesFilename",
                                 "An error occurred saving the current selected profiles.", shownError);
}

bool ProfileComponent::handleCommand(const juce::String& commandId)
{
    // Other commands return false, leaving them to other handlers; saveProfiles counts as handled
    // even with no device shown.
    if (commandId != MIDICICommands::saveProfiles)
        return false;
    if (!getDevice())
        return true;
    // The save callback checks through the SafePointer that the section still exists before
    // writing.
    juce::Component::SafePointer<ProfileComponent> self(this);
    MIDICIFiles::chooseSaveFile("ProfilesFilename", [self](const Kelo::KString& path) {
        if (self != nullptr)
            self->saveProfilesTo(path);
    });
    return true;
}

ProfileComponentInitiator::ProfileComponentInitiator(RootWindowController* stack) : ProfileComponent(stack)
{
    // saveProfiles is handled by handleCommand; inquireProfiles reaches
    // RemoteDeviceEntry::sectionCommand through the section's listener.
    addImageButton("download_light.svg", MIDICICommands::saveProfiles, "Save Profiles");
    addTextButton("inquire", MIDICICommands::inquireProfiles);
}

}  // namespace KeloUI
