// The Property Exchange section of a device entry: one row per resource (the
// resources held and those named in "ResourceList"), sorted by name without
// regard to case, each with the capability flags of its "ResourceList" entry;
// a row opens the resource page (EditResourcePanel). PEComponentInitiator adds
// the save and inquire buttons.
//
// The section keeps copies of the names and flags it shows and names its
// device by MUID; each update looks the record up again. Data notices arrive
// on the MIDI delivery and "MIDI2" timer threads and only trigger an
// asynchronous update. Everything else runs on the message thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "midici/MIDICIPropertyExchangeData.h"
#include "ui/KeloButtonPropertyComponent.h"
#include "ui/MIDICIBaseComponent.h"

namespace Pk {
class MIDI2Device;
}

namespace KeloUI {

class EditResourcePanel;

/** A resource row: the name with the flags text at its right and the arrow. */
class ResourceRow : public SubPanelPropertyComponent {
public:
    static constexpr int rowHeight = 24;

    explicit ResourceRow(const juce::String& resource);
    void setFlags(const juce::String& text);
    juce::String getFlags() const { return flags.getText(); }
    void resized() override;

private:
    juce::Label flags;
};

class PEComponent : public MIDICIBaseComponent,
                    private juce::AsyncUpdater,
                    private KeloButtonPropertyComponent::Listener,
                    private Pk::MIDICIPropertyExchangeData::Listener {
public:
    static constexpr int rowGap = 5;

    explicit PEComponent(RootWindowController* pageStack);
    ~PEComponent() override;

    /** The local device whose Property Exchange handler fetches the resources (null: none). */
    void setLocalDevice(Pk::MIDI2Device* device) { localDevice = device; }

    int getRowCount() const { return static_cast<int>(rows.size()); }
    ResourceRow* getRow(int index) const;
    ResourceRow* findRow(const juce::String& resource) const;

    /** "canGet", "canSet:partial" or "canSet:full", "canSubscribe" of an entry, joined by blanks. */
    static juce::String flagsText(const Kelo::KVar& entry);

    /** Re-reads the record now (message thread). */
    void reload();
    /** Pushes the page of that resource; null without a device or a page stack. */
    EditResourcePanel* openResource(const juce::String& resource);
    /** Writes the record's resources to path (see MIDICIFiles::saveJson); false after the error box. */
    bool saveResourcesTo(const Kelo::KString& path, juce::String* shownError = nullptr);

    std::function<void()> onHeightChanged;

protected:
    /** Unregisters from the factory, waiting for a call under way on another thread. The most derived
        destructor calls it first, so that no such call meets an object whose destruction has begun. */
    void stopListening();
    bool handleCommand(const juce::String& commandId) override;
    int getContentHeight() const override { return static_cast<int>(rows.size()) * (ResourceRow::rowHeight + rowGap); }
    void layoutContent(juce::Rectangle<int> area) override;
    void deviceChanged() override;

private:
    std::vector<std::unique_ptr<ResourceRow>> rows;
    Pk::MIDI2Device* localDevice = nullptr;
    // The device shown; the broadcast MUID while none is (0 is a valid remote MUID).
    std::atomic<Pk::muid_t> watched{Pk::BroadcastMUID};
    std::atomic<bool> watchedOwn{false};
    bool listening = false;

    void handleAsyncUpdate() override { reload(); }
    void propertyButtonClicked(KeloButtonPropertyComponent& row) override;
    // MIDICIPropertyExchangeData::Listener (any thread)
    void resourceListChanged(Pk::MIDICIPropertyExchangeData& data) override;
    void deviceInfoChanged(Pk::MIDICIPropertyExchangeData& data) override { resourceListChanged(data); }
};

class PEComponentInitiator : public PEComponent {
public:
    explicit PEComponentInitiator(RootWindowController* pageStack);
    ~PEComponentInitiator() override { stopListening(); }
};

}  // namespace KeloUI
