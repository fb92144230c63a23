/*
 * Shows the Property Exchange resources of one device, one clickable row per resource, with its
 * capability flags on the right. A data listener registered with the factory hears resource-list
 * changes, filters them by MUID and ownership, and triggers an async update. That update runs
 * reload, which rebuilds the sorted list from the device's record while reusing existing rows by
 * name. Clicking a row pushes a resource editor onto the page stack. The initiator subclass adds
 * toolbar buttons for saving and inquiring.
 */
#include "ui/PEComponent.h"

#include <algorithm>

#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "ui/DiscoveryComponent.h"
#include "ui/EditResourcePanel.h"
#include "ui/MIDICIFiles.h"
#include "ui/RootWindowController.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

using Data = Pk::MIDICIPropertyExchangeData;

// ---------------------------------------------------------------- ResourceRow

ResourceRow::ResourceRow(const juce::String& resource)
    : SubPanelPropertyComponent(resource, "", 0, rowHeight), flags("flags", {})
{
    // The component ID carries the resource name, so each row can be found by its resource.
    setComponentID("resource " + resource);
    flags.setFont(KeloFonts::make(12.0f));
    flags.setJustificationType(juce::Justification::centredRight);
    // The label ignores the mouse, so clicks on the flags text reach the row itself.
    flags.setInterceptsMouseClicks(false, false);
    flags.setBorderSize({});
    addAndMakeVisible(flags);
    setTarget(this);
}

void ResourceRow::setFlags(const juce::String& text)
{
    // Layout runs again only when the text changes, because the label's width depends on the text.
    if (flags.getText() != text) {
        flags.setText(text, juce::dontSendNotification);
        resized();
    }
}

void ResourceRow::resized()
{
    SubPanelPropertyComponent::resized();
    // Right of the name, left of the arrow.
    const int width = KeloFonts::stringWidth(flags.getFont(), flags.getText()) + 4;
    const int right = getWidth() - arrowSize - 14;
    // The label ends 14 pixels plus the arrow's size from the right edge and is clamped at x 0 on
    // narrow rows.
    flags.setBounds(juce::jmax(0, right - width), 0, width, getHeight());
}

// ---------------------------------------------------------------- PEComponent

PEComponent::PEComponent(RootWindowController* stack) : MIDICIBaseComponent("Property Exchange", stack)
{
    // Registers only when a factory exists, and the flag records whether removal will be needed.
    if (Pk::MIDI2Factory::exists()) {
        Pk::MIDI2Factory::getInstance()->addDataListener(this);
        listening = true;
    }
}

PEComponent::~PEComponent()
{
    stopListening();
    // Cancels any queued update so reload cannot run on a destroyed component.
    cancelPendingUpdate();
}

void PEComponent::stopListening()
{
    // Checks that the factory still exists, because it may be gone by the time this component is
    // destroyed.
    if (listening && Pk::MIDI2Factory::exists())
        Pk::MIDI2Factory::getInstance()->removeDataListener(this);
    listening = false;
}

ResourceRow* PEComponent::getRow(int index) const
{
    return index >= 0 && index < getRowCount() ? rows[static_cast<size_t>(index)].get() : nullptr;
}

ResourceRow* PEComponent::findRow(const juce::String& resource) const
{
    for (const auto& row : rows)
        if (row->getName() == resource)
            return row.get();
    return nullptr;
}

juce::String PEComponent::flagsText(const Kelo::KVar& entry)
{
    juce::StringArray parts;
    // A missing "canGet" counts as true and a missing "canSubscribe" as false, so an empty entry
    // reads "canGet".
    if (Data::entryFlag(entry, "canGet", true))
        parts.add("canGet");
    switch (Data::entryCanSet(entry)) {
    case Data::CanSetFull: parts.add("canSet:full"); break;
    case Data::CanSetPartial: parts.add("canSet:partial"); break;
    default: break;
    }
    if (Data::entryFlag(entry, "canSubscribe", false))
        parts.add("canSubscribe");
    return parts.joinIntoString(" ");
}

void PEComponent::deviceChanged()
{
    const RemoteDeviceSnapshot* device = getDevice();
    // BroadcastMUID stands for "no device" and makes resourceListChanged ignore every change.
    watched = device ? device->muid : Pk::BroadcastMUID;
    watchedOwn = device ? device->own : false;
    reload();
}

void PEComponent::resourceListChanged(Data& data)
{
    const Pk::muid_t muid = watched.load();
    // Reads the watched values through load() and only queues an update, so reload always runs
    // later through the async-update mechanism.
    if (muid != Pk::BroadcastMUID && data.ownerMUID() == muid && data.isOwn() == watchedOwn.load())
        triggerAsyncUpdate();
}

void PEComponent::reload()
{
    struct Item {
        juce::String name, flags;
    };
    std::vector<Item> items;
    const RemoteDeviceSnapshot* device = getDevice();
    if (device)
        RemoteRecords::withRecord(device->muid, device->own, [&items](Pk::MIDI2DeviceInfo& record) {
            const Data& data = record.properties();
            const Kelo::KStringList names = data.resourceNames(true);
            for (int i = 0; i < names.size(); ++i) {
                const juce::String name = juce::String::fromUTF8(names[i].c_str());
                bool seen = false;
                // A name is kept only the first time it appears, and empty names are skipped.
                for (const Item& item : items)
                    seen = seen || item.name == name;
                if (!seen && name.isNotEmpty())
                    items.push_back({name, flagsText(data.resourceListEntry(names[i]))});
            }
        });
    // A stable, case-insensitive sort puts "alpha" before "Beta", and names that compare equal
    // keep the record's order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.name.compareIgnoreCase(b.name) < 0; });

    // Existing rows stay; new names get a row at their place.
    std::vector<std::unique_ptr<ResourceRow>> kept;
    bool changed = items.size() != rows.size();
    for (const Item& item : items) {
        std::unique_ptr<ResourceRow> row;
        // Reused rows are moved out of rows and leave null slots behind, so only rows whose names
        // vanished are still non-null afterward.
        for (auto& old : rows)
            if (old && old->getName() == item.name)
                row = std::move(old);
        if (!row) {
            row = std::make_unique<ResourceRow>(item.name);
            row->addListener(this);
            addAndMakeVisible(*row);
            // Any new row sets changed, even when the count stays the same because one name
            // replaced another.
            changed = true;
        }
        row->setFlags(item.flags);
        kept.push_back(std::move(row));
    }
    for (auto& old : rows)
        if (old)
            old->removeListener(this);
    rows.swap(kept);
    // A pure reorder does not set changed, so no height notice is sent, but relayout still moves
    // the rows.
    if (changed && onHeightChanged)
        onHeightChanged();
    relayout();
}

void PEComponent::layoutContent(juce::Rectangle<int> area)
{
    int y = area.getY();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Every row has a gap above it, so n rows take n times the sum of rowGap and rowHeight.
        y += rowGap;
        rows[i]->setBounds(area.getX(), y, area.getWidth(), ResourceRow::rowHeight);
        y += ResourceRow::rowHeight;
    }
}

void PEComponent::propertyButtonClicked(KeloButtonPropertyComponent& row)
{
    openResource(row.getName());
}

EditResourcePanel* PEComponent::openResource(const juce::String& resource)
{
    const RemoteDeviceSnapshot* device = getDevice();
    // Returns null without pushing anything when there is no device or no page stack.
    if (!device || !getPageStack())
        return nullptr;
    auto* panel = new EditResourcePanel(*device, localDevice, resource);
    getPageStack()->push(panel, RootWindowController::FromRight);
    return panel;
}

bool PEComponent::saveResourcesTo(const Kelo::KString& path, juce::String* shownError)
{
    Kelo::KVar json;
    const RemoteDeviceSnapshot* device = getDevice();
    const bool found = device && RemoteRecords::withRecord(device->muid, device->own, [&json](Pk::MIDI2DeviceInfo& record) {
        json = record.properties().resources();
    });
    // Returns false when the record is not found and writes no file.
    if (!found)
        return false;
    // The layout of the properties file: the resources without "ResourceList".
    json.removeMember(Pk::MIDICIResource::ResourceList);
    return MIDICIFiles::saveJson(json, path, "PEFilename", "An error occurred saving the resources.", shownError);
}

bool PEComponent::handleCommand(const juce::String& commandId)
{
    if (commandId != MIDICICommands::saveResources)
        return false;
    // The save command counts as handled even with no device, so it goes no further.
    if (!getDevice())
        return true;
    // The file chooser's callback may run after this component is gone; the safe pointer is null
    // then and the save is skipped.
    juce::Component::SafePointer<PEComponent> self(this);
    MIDICIFiles::chooseSaveFile("PEFilename", [self](const Kelo::KString& path) {
        if (self != nullptr)
            self->saveResourcesTo(path);
    });
    return true;
}

PEComponentInitiator::PEComponentInitiator(RootWindowController* stack) : PEComponent(stack)
{
    // Only the initiator view has the save and inquire buttons, and both send commands that
    // handleCommand or the parent view handles.
    addImageButton("download_light.svg", MIDICICommands::saveResources, "Save Resources");
    addTextButton("inquire", MIDICICommands::inquireResources);
}

}  // namespace KeloUI
