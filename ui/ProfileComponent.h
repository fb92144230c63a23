// The Profiles section of a device entry: one row (ProfileEntry) per profile
// the device reported, in the list's order, each with a toggle per channel
// (or "Port") on which the profile is available. ProfileComponentInitiator
// adds the save and inquire buttons.
//
// A toggle of a remote device shows what the device reports: pressing it sends
// Set Profile On/Off and the toggle shows the wish only until the device's
// report changes the list, or until the inquiry time-out passes without a
// report, when it returns to the last reported state. A toggle of one of the
// program's own devices switches the profile in its list (which reports it).
// For own devices the rows open the profile editor.
//
// The section keeps copies of what it shows and names its device by MUID;
// every update looks the record up again. Profile list notices arrive on the
// MIDI delivery, "MIDI2" timer and message threads and only trigger an
// asynchronous update; the time-out timer runs on the default timer thread and
// does the same. Everything else runs on the message thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "foundation/thread/KTimer.h"
#include "midici/MIDICIProfileList.h"
#include "ui/KeloButton.h"
#include "ui/KeloButtonPropertyComponent.h"
#include "ui/LayoutLine.h"
#include "ui/MIDICIBaseComponent.h"

namespace Pk {
class MIDI2Device;
}

namespace KeloUI {

/** What a row shows of one profile. */
struct ProfileRowData {
    Pk::MIDICIProfileId id;
    Kelo::KString name;
    uint32_t available = 0;
    uint32_t enabled = 0;
};

class ProfileComponent;

class ProfileEntry : public KeloComponentWithSeparator,
                     private juce::Button::Listener,
                     private KeloButtonPropertyComponent::Listener {
public:
    static constexpr int titleHeight = 24;
    static constexpr int toggleHeight = 16;
    static constexpr int toggleGap = 2;
    static constexpr int labelX = 10;
    static constexpr int labelY = 24;
    static constexpr int maxLines = 3;

    class ChannelButton : public KeloOutlineToggleButton {
    public:
        explicit ChannelButton(uint8_t channel);
        /** 0 … 15, or 127 for the whole port. */
        uint8_t getChannel() const { return channel; }

    private:
        uint8_t channel;
    };

    ProfileEntry(ProfileComponent& owner, const Pk::MIDICIProfileId& id);
    ~ProfileEntry() override;

    const Pk::MIDICIProfileId& getId() const { return id; }
    /** Shows the row; shownEnabled is the mask the toggles show. editable: the row opens the editor. */
    void show(const ProfileRowData& data, uint32_t shownEnabled, bool editable);
    /** The profile went away: "(none)", no toggles. */
    // Nothing calls it yet (the list drops the entry of a profile that went away); kept for an entry without state.
    void showNone();

    SubPanelPropertyComponent& getTitleRow() { return titleRow; }
    juce::Label& getChannelsLabel() { return channelsLabel; }
    int getToggleCount() const { return static_cast<int>(toggles.size()); }
    ChannelButton* getToggle(int index) const;
    ChannelButton* findToggle(uint8_t channel) const;

    /** The height at that width. */
    int heightFor(int width) const;
    void layout() override;

private:
    ProfileComponent& owner;
    Pk::MIDICIProfileId id;
    SubPanelPropertyComponent titleRow;
    juce::Label channelsLabel;
    std::vector<std::unique_ptr<ChannelButton>> toggles;

    /** Positions of the toggles at that width (one per toggle); the last line's y in lastLineY. */
    std::vector<juce::Point<int>> flow(int width, int& lastLineY) const;
    void buttonClicked(juce::Button* button) override;
    void propertyButtonClicked(KeloButtonPropertyComponent& row) override;
};

class ProfileComponent : public MIDICIBaseComponent,
                         private juce::AsyncUpdater,
                         private Pk::MIDICIProfileList::Listener,
                         private Kelo::KTimer::Listener {
public:
    static constexpr int entryGap = 5;
    /** A switch without a report returns after this long: the inquiry time-out. */
    static constexpr int reportTimeoutMs = 3000;

    explicit ProfileComponent(RootWindowController* pageStack);
    ~ProfileComponent() override;

    /** The local device whose profile handler sends the switches (null: none). */
    void setLocalDevice(Pk::MIDI2Device* device) { localDevice = device; }

    int getEntryCount() const { return static_cast<int>(entries.size()); }
    ProfileEntry* getEntry(int index) const;
    ProfileEntry* findEntry(const Pk::MIDICIProfileId& id) const;
    /** True while a switch of that profile and channel waits for the device's report. */
    bool isWaitingForReport(const Pk::MIDICIProfileId& id, uint8_t channel) const;

    /** Re-reads the record now (message thread). */
    void reload();

    /** A toggle was pressed: on is the state the user asked for. */
    void channelToggled(const Pk::MIDICIProfileId& id, uint8_t channel, bool on);
    /** A row of an own device was clicked: opens "Edit Profile". */
    void openEditor(const Pk::MIDICIProfileId& id);
    /** Writes the record's profiles to path (see MIDICIFiles::saveJson); false after the error box. */
    bool saveProfilesTo(const Kelo::KString& path, juce::String* shownError = nullptr);

    /** Told when the section's height changed (the entry lays itself out again). */
    std::function<void()> onHeightChanged;

protected:
    /** Stops the time-out timer and unregisters from the factory, each waiting for a call under way on
        another thread. The most derived destructor calls it first, so that no such call meets an
        object whose destruction has begun. */
    void stopListening();
    bool handleCommand(const juce::String& commandId) override;
    int getContentHeight() const override { return contentHeight; }
    void layoutContent(juce::Rectangle<int> area) override;
    void deviceChanged() override;

private:
    struct Pending {
        bool wanted;
        uint32_t since;
    };

    std::vector<std::unique_ptr<ProfileEntry>> entries;
    std::map<std::pair<uint64_t, uint8_t>, Pending> pending;
    Pk::MIDI2Device* localDevice = nullptr;
    // The device shown; the broadcast MUID while none is (0 is a valid remote MUID).
    std::atomic<Pk::muid_t> watched{Pk::BroadcastMUID};
    std::atomic<bool> watchedOwn{false};
    bool listening = false;
    int contentHeight = 0;
    int laidOutWidth = -1;
    Kelo::KTimer timeoutTimer;

    bool readRows(std::vector<ProfileRowData>& rows) const;
    void apply(const std::vector<ProfileRowData>& rows);
    /** Recomputes the content height at the current width; tells onHeightChanged when it changed. */
    void updateHeight();
    int heightAt(int contentWidth) const;

    void handleAsyncUpdate() override;
    void timerCallback(Kelo::KTimer* timer) override;
    void listChanged(Pk::MIDICIProfileList& list);
    // MIDICIProfileList::Listener (any thread)
    void profileAdded(Pk::MIDICIProfileList& list, Pk::MIDICIProfileState&) override { listChanged(list); }
    void profileRemoved(Pk::MIDICIProfileList& list, Pk::MIDICIProfileState&) override { listChanged(list); }
    void enabledChanged(Pk::MIDICIProfileList& list, Pk::MIDICIProfileState&, uint8_t, bool) override
    {
        listChanged(list);
    }
    void availableChanged(Pk::MIDICIProfileList& list, Pk::MIDICIProfileState&, uint8_t, bool) override
    {
        listChanged(list);
    }
};

class ProfileComponentInitiator : public ProfileComponent {
public:
    explicit ProfileComponentInitiator(RootWindowController* pageStack);
    ~ProfileComponentInitiator() override { stopListening(); }
};

}  // namespace KeloUI
