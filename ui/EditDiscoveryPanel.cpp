/*
 * Builds the "Discovery Info" page: one label and editor row per identity field, some rows with a
 * small info line. It has two modes: read-only for a remote device's snapshot, and editable for a
 * local device, where apply parses the fields back into its discovery data. Each text change
 * revalidates (tinting invalid enabled editors and enabling Done) and refreshes the derived info
 * lines. Factory notices only set flags and trigger an async update; handleAsyncUpdate then, on
 * the message thread, refreshes the remote snapshot or closes the page when its device is gone.
 */
#include "ui/EditDiscoveryPanel.h"

#include "app/ApplicationSettings.h"
#include "midici/MIDI2Device.h"
#include "ui/KeloLookAndFeel.h"
#include "ui/MIDICIViewTexts.h"
#include "ui/OwnDeviceEditPanel.h"
#include "ui/RootWindowController.h"
#include "ui/TopBarPanel.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

namespace T = MIDICIViewTexts;

// Background tints for an invalid editor in light and dark mode.
const juce::Colour EditDiscoveryPanel::invalidLight(0xffffffd0);
const juce::Colour EditDiscoveryPanel::invalidDark(0xffffa0a0);

namespace {

juce::String toJuce(const Kelo::KString& text)
{
    return juce::String::fromUTF8(text.c_str());
}

Kelo::KString toK(const juce::String& text)
{
    return Kelo::KString(text.toRawUTF8());
}

}  // namespace

EditDiscoveryPanel::EditDiscoveryPanel(const RemoteDeviceSnapshot& device)
    : ScrollableSubWindowContentPanel("discoveryInfo", "Discovery Info"), shown(device), editable(false)
{
    build();
}

EditDiscoveryPanel::EditDiscoveryPanel(Pk::MIDI2Device& localDevice)
    : ScrollableSubWindowContentPanel("discoveryInfo", "Discovery Info"),
      shown(RemoteDeviceSnapshot::of(localDevice.identity())),
      local(&localDevice),
      editable(true)
{
    build();
}

Pk::MIDI2Device* EditDiscoveryPanel::findLocal() const
{
    // The pointer is only compared against the factory's list, never read, so a device already
    // deleted gives null.
    if (!local || !Pk::MIDI2Factory::exists())
        return nullptr;
    Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
    for (int i = 0; i < factory->getDeviceCount(); ++i)
        if (factory->getDevice(i) == local)
            return local;
    return nullptr;
}

void EditDiscoveryPanel::build()
{
    // Arguments after the name are readOnly, gap and withInfo. fill writes into the info lines of
    // the MUID and Categories rows and updateInfos into the Device Version row, so these rows need
    // withInfo.
    addRow(MUIDRow, "MUID", true, false, true);
    addRow(VersionRow, "Message Version", true, false, false);
    addRow(ManufacturerNameRow, "Manufacturer Name", true, false, false);
    addRow(ManufacturerIdRow, "Manufacturer Id", false, false, true);
    addRow(FamilyRow, "Family", false, false, false);
    addRow(ModelRow, "Model", false, true, false);
    addRow(CategoriesRow, "Categories", true, false, true);
    addRow(DeviceVersionRow, "Device Version", false, false, true);
    addRow(MaxSysExRow, "Max Sys-Ex Size", false, true, false);
    // The Manufacturer Id info line is a fixed hint, set once here.
    rows[ManufacturerIdRow].info->setText("1 or 3 hexadecimal bytes", juce::dontSendNotification);
    editProfiles.setComponentID("editProfiles");
    editResources.setComponentID("editResources");
    for (KeloButton* button : {&editProfiles, &editResources}) {
        button->addListener(this);
        addChildComponent(*button);
        button->setVisible(editable);
    }
    // fill comes before validate so tints reflect the real text; the factory listener is added
    // last, once all widgets exist.
    fill();
    validate();
    Pk::MIDI2Factory::getInstance()->addListener(this);
}

EditDiscoveryPanel::~EditDiscoveryPanel()
{
    // Waits for a notice under way on the timer thread; none comes afterwards.
    if (Pk::MIDI2Factory::exists())
        Pk::MIDI2Factory::getInstance()->removeListener(this);
    // Cancelled after removing the listener, so no update triggered by a late notice runs on a
    // destroyed panel.
    cancelPendingUpdate();
}

void EditDiscoveryPanel::addRow(Row row, const char* name, bool readOnly, bool gap, bool withInfo)
{
    RowWidgets& widgets = rows[row];
    juce::String tags = "onerow_left";
    juce::String editorTags = "onerow_right";
    // Tags go into the component IDs, for example "editor onerow_right readonly gap".
    if (readOnly)
        editorTags += " readonly";
    if (gap)
        editorTags += " gap";
    widgets.label = std::make_unique<KeloLabel>("label " + tags, name);
    widgets.label->setInterceptsMouseClicks(false, false);
    widgets.editor = std::make_unique<KeloTextEditor>("editor " + editorTags);
    widgets.editor->setComponentID("editor " + editorTags);
    widgets.label->setComponentID("label " + tags);
    // Only writable rows on an editable page get enabled editors; validate tints enabled editors
    // only.
    widgets.editor->setEnabled(editable && !readOnly);
    widgets.editor->addListener(this);
    widgets.readOnly = readOnly;
    widgets.gap = gap;
    addAndMakeVisible(*widgets.label);
    addAndMakeVisible(*widgets.editor);
    if (withInfo) {
        widgets.info = std::make_unique<KeloLabel>("info", juce::String());
        widgets.info->setFont(KeloFonts::make(KeloFonts::defaultHeight() - 4.0f));
        widgets.info->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*widgets.info);
    }
}

void EditDiscoveryPanel::fill()
{
    const Pk::DiscoveryData& d = shown.data;
    auto set = [this](Row row, const Kelo::KString& text) {
        rows[row].editor->setText(toJuce(text), juce::dontSendNotification);
    };
    set(MUIDRow, T::muidValue(shown.muid));
    // The info line under the MUID shows it in decimal.
    rows[MUIDRow].info->setText(juce::String(static_cast<juce::int64>(shown.muid)), juce::dontSendNotification);
    set(VersionRow, Kelo::KString::formatted("%d", shown.ciVersion));
    set(ManufacturerNameRow, T::manufacturerNameValue(d.manufacturer));
    set(ManufacturerIdRow, T::manufacturerIdValue(d.manufacturer));
    set(FamilyRow, T::twoByteValue(d.family));
    set(ModelRow, T::twoByteValue(d.model));
    set(CategoriesRow, T::categoriesValue(d.categories));
    rows[CategoriesRow].info->setText(toJuce(T::categoriesInfo(d.categories)), juce::dontSendNotification);
    set(DeviceVersionRow, T::versionValue(d.version));
    set(MaxSysExRow, Kelo::KString::formatted("%u", static_cast<unsigned>(d.receiveSize)));
    // Also replaces the manufacturer name with the one derived from the filled id.
    updateInfos();
}

bool EditDiscoveryPanel::isRowValid(Row row) const
{
    // Only rows with a parser can be invalid; every other row counts as valid.
    const Kelo::KString text = toK(rows[row].editor->getText());
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    switch (row) {
    case ManufacturerIdRow: return T::parseManufacturerId(text, u32);
    case FamilyRow:
    case ModelRow: return T::parseTwoByteValue(text, u16);
    case DeviceVersionRow: return T::parseVersion(text, u32);
    case MaxSysExRow: return T::parseSysExSize(text, u32);
    default: return true;
    }
}

bool EditDiscoveryPanel::isAllValid() const
{
    // Read-only rows are skipped, so only the five parsed rows decide.
    for (int row = 0; row < RowCount; ++row)
        if (!rows[row].readOnly && !isRowValid(static_cast<Row>(row)))
            return false;
    return true;
}

void EditDiscoveryPanel::validate()
{
    // Light colours are used when no KeloLookAndFeel exists.
    const bool dark = KeloLookAndFeel::exists() && KeloLookAndFeel::getInstance().isDarkMode();
    for (int row = 0; row < RowCount; ++row) {
        KeloTextEditor& editor = *rows[row].editor;
        // Disabled editors are never tinted, so a remote device's page shows no invalid tint.
        const bool invalid = editor.isEnabled() && !isRowValid(static_cast<Row>(row));
        if (invalid)
            editor.setColour(juce::TextEditor::backgroundColourId, dark ? invalidDark : invalidLight);
        else
            editor.removeColour(juce::TextEditor::backgroundColourId);
        editor.repaint();
    }
    // Slot 1 is Done; the bar is reached only once the panel sits in a page, so configureTopBar
    // sets the same state when the bar is built.
    if (TopBarPanel* bar = getPage() ? &getPage()->getTopBar() : nullptr)
        if (editable)
            if (KeloButton* done = bar->getButton(1))
                done->setEnabled(isAllValid());
}

void EditDiscoveryPanel::updateInfos()
{
    uint32_t version = 0;
    // The version info line is blanked while the text doesn't parse.
    if (T::parseVersion(toK(rows[DeviceVersionRow].editor->getText()), version))
        rows[DeviceVersionRow].info->setText(toJuce(T::versionInfo(version)), juce::dontSendNotification);
    else
        rows[DeviceVersionRow].info->setText({}, juce::dontSendNotification);
    uint32_t id = 0;
    // The name follows the id as it is typed; an unparsable id leaves the last name shown.
    if (T::parseManufacturerId(toK(rows[ManufacturerIdRow].editor->getText()), id))
        rows[ManufacturerNameRow].editor->setText(toJuce(T::manufacturerNameValue(id)), juce::dontSendNotification);
}

void EditDiscoveryPanel::textEditorTextChanged(juce::TextEditor&)
{
    validate();
    updateInfos();
}

void EditDiscoveryPanel::textEditorReturnKeyPressed(juce::TextEditor&)
{
    if (editable)
        apply();
}

bool EditDiscoveryPanel::apply()
{
    Pk::MIDI2Device* device = findLocal();
    // Nothing is written when the device is gone or any field is invalid; past this check each
    // parse below succeeds.
    if (!editable || !device || !isAllValid())
        return false;
    // Starting from the device's current data keeps any field this page doesn't show.
    Pk::DiscoveryData data = device->identity().discoveryData();
    uint16_t family = 0, model = 0;
    uint32_t id = 0, version = 0, size = 0;
    T::parseManufacturerId(toK(rows[ManufacturerIdRow].editor->getText()), id);
    T::parseTwoByteValue(toK(rows[FamilyRow].editor->getText()), family);
    T::parseTwoByteValue(toK(rows[ModelRow].editor->getText()), model);
    T::parseVersion(toK(rows[DeviceVersionRow].editor->getText()), version);
    T::parseSysExSize(toK(rows[MaxSysExRow].editor->getText()), size);
    data.manufacturer = id;
    data.family = family;
    data.model = model;
    data.version = version;
    data.receiveSize = size;
    // The size is also saved as an application setting before the device is updated.
    Kelo::ApplicationSettings::getInstance()->setInt("Tessarin", "MaxSysExSize", static_cast<int>(size));
    device->setDiscoveryData(data);
    closeSelf();
    return true;
}

OwnDeviceEditPanel* EditDiscoveryPanel::openOwnEditor(bool resources)
{
    Pk::MIDI2Device* device = findLocal();
    RootWindowController* stack = getPage() ? getPage()->getController() : nullptr;
    if (!editable || !device || !stack)
        return nullptr;
    // The own-device editor opens on profiles or resources and slides in from the right.
    auto* panel = new OwnDeviceEditPanel(*device, resources ? OwnDeviceEditPanel::Resources
                                                            : OwnDeviceEditPanel::Profiles, stack);
    stack->push(panel, RootWindowController::FromRight);
    return panel;
}

void EditDiscoveryPanel::buttonClicked(juce::Button* button)
{
    if (button == &editProfiles || button == &editResources)
        openOwnEditor(button == &editResources);
}

void EditDiscoveryPanel::configureTopBar(TopBarPanel& bar)
{
    // Editable pages get Cancel and Done, with Done enabled only while all fields parse; read-only
    // pages get Back.
    if (editable) {
        bar.setButton(0, "Cancel");
        bar.setButton(1, "Done");
        if (KeloButton* done = bar.getButton(1))
            done->setEnabled(isAllValid());
    } else {
        bar.setButton(0, "Back");
    }
}

void EditDiscoveryPanel::topBarButtonClicked(int slot)
{
    // Slot 0 (Cancel or Back) closes without writing anything.
    if (slot == 1 && editable)
        apply();
    else if (slot == 0)
        closeSelf();
}

void EditDiscoveryPanel::closeSelf()
{
    if (ToolbarSubWindowContent* page = getPage())
        page->closePage();
}

void EditDiscoveryPanel::layout()
{
    const int pageWidth = getWidth();
    // Width 500: content 400, left margin 50, halves of 200, one row each. Width 300: content 285,
    // left margin 10, and label and editor stacked because 285 is under 300.
    const int contentWidth = juce::jmin(pageWidth - 15, 400);
    const int left = pageWidth > 415 ? (pageWidth - contentWidth) / 2 : 10;
    const int half = contentWidth / 2;
    const bool oneRow = contentWidth >= 300;
    int y = 10;
    for (const RowWidgets& row : rows) {
        if (oneRow) {
            row.label->setBounds(left, y, half, rowHeight);
            row.editor->setBounds(left + half, y, contentWidth - half, rowHeight);
            y += rowHeight + 1;
        } else {
            row.label->setBounds(left, y, contentWidth, rowHeight);
            y += rowHeight + 1;
            row.editor->setBounds(left, y, contentWidth, rowHeight);
            y += rowHeight + 1;
        }
        // Info lines take the editor's column in one-row layout and the full width when stacked.
        if (row.info) {
            row.info->setBounds(oneRow ? left + half : left, y, oneRow ? contentWidth - half : contentWidth,
                                infoHeight);
            y += infoHeight + 1;
        }
        if (row.gap)
            y += 4;
    }
    if (editable) {
        // The editors of the own device's profiles and resources, side by side when they fit.
        y += 5;
        if (oneRow) {
            editProfiles.setBounds(left, y, half - 2, buttonHeight);
            editResources.setBounds(left + half + 2, y, contentWidth - half - 2, buttonHeight);
        } else {
            editProfiles.setBounds(left, y, contentWidth, buttonHeight);
            y += buttonHeight + 5;
            editResources.setBounds(left, y, contentWidth, buttonHeight);
        }
        y += buttonHeight + 1;
    }
    // The panel sets its own height to the content plus a 5-pixel margin, and only when it
    // differs.
    if (getHeight() != y + 5)
        setSize(getWidth(), y + 5);
}

void EditDiscoveryPanel::lookAndFeelChanged()
{
    // Tints are applied again with the new mode's colours.
    validate();
}

void EditDiscoveryPanel::factoryChanged(Pk::MIDI2Factory*)
{
    // May arrive off the message thread, so it only sets a flag and defers the work.
    refreshPending = true;
    triggerAsyncUpdate();
}

void EditDiscoveryPanel::remoteDeviceRemoved(Pk::MIDI2DeviceInfo* remote)
{
    // The record is readable here and deleted right after: only its MUID is taken.
    if (remote->muid() == shown.muid) {
        removalSeen = true;
        triggerAsyncUpdate();
    }
}

void EditDiscoveryPanel::handleAsyncUpdate()
{
    // Once the page has closed itself, later updates do nothing.
    if (recordGone)
        return;
    // Both flags are read and cleared together; a notice arriving after this sets them again and
    // triggers another update.
    const bool removed = removalSeen.exchange(false);
    const bool refresh = refreshPending.exchange(false);
    // A local device's page only checks that the device still exists.
    if (local) {
        if (!findLocal()) {
            recordGone = true;
            closeSelf();
        }
        return;  // the user's edits are not overwritten
    }
    RemoteDeviceSnapshot current;
    // A missing record closes the page only after a removal notice; without one the old values
    // stay shown.
    if (!RemoteRecords::find(shown.muid, current)) {
        if (removed) {
            recordGone = true;
            closeSelf();
        }
        return;
    }
    // Refilled only when the record really changed; a remote page's editors are disabled, so no
    // typing is lost.
    if ((refresh || removed) && current != shown) {
        shown = current;
        fill();
        validate();
    }
}

}  // namespace KeloUI
