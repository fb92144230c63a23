/*
 * Lists MIDI ports from the alias manager, and lets the user pair one input with one output.
 * MIDIListPanel serves as its own ListBox model. refill() rebuilds the ports vector from the alias
 * manager plus any ports held with keepListed(), sorts it, and restores the selection. Alias and
 * port-list notices only schedule that refill, and the list subscribes to them only while it is
 * showing. SelectMIDIPairPanel sets an input and an output list side by side and has choosing an
 * input select its counterpart output. It enables "Done" only while both lists have a selection,
 * and reports the pair, or a cancel, to its listener before closing its page.
 */
#include "ui/SelectMIDIPairPanel.h"

#include <algorithm>

#include "midi/MidiManager.h"
#include "midi/MidiPortNames.h"
#include "ui/KeloColourIds.h"
#include "ui/TopBarPanel.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

namespace {

juce::String toJuce(const Kelo::KString& text)
{
    // The KString's bytes are read as UTF-8.
    return juce::String::fromUTF8(text.c_str());
}

/** colour blended by amount towards black or white, whichever lies farther from it. */
juce::Colour contrasting(juce::Colour colour, float amount)
{
    // Perceived brightness above 0.5 blends towards black. For example, white text at amount 0.4
    // becomes a 40% blend towards black, which gives the faded look used for absent ports.
    const juce::Colour target = colour.getPerceivedBrightness() > 0.5f ? juce::Colours::black : juce::Colours::white;
    return colour.interpolatedWith(target, amount);
}

}  // namespace

// ---------------------------------------------------------------- MIDIListPanel

MIDIListPanel::MIDIListPanel(int whichDirections) : juce::ListBox("ports", nullptr), directions(whichDirections)
{
    // The ListBox base is built before this object's model part exists, so the model is attached
    // here instead of in the base initializer.
    setModel(this);
    setRowHeight(rowHeight);
    setMultipleSelectionEnabled(false);
    setOutlineThickness(0);
    setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    // The list is filled at construction, before it is shown, so that selectPort() called right
    // after can find its rows.
    refill();
}

MIDIListPanel::~MIDIListPanel()
{
    // Drops any queued refill, stops the managers calling into this object, and detaches the model
    // before the ListBox base outlives the model part.
    cancelPendingUpdate();
    subscribe(false);
    setModel(nullptr);
}

void MIDIListPanel::subscribe(bool on)
{
    // The guard keeps add and remove balanced, since both visibilityChanged() and
    // parentHierarchyChanged() call this method repeatedly.
    if (on == subscribed)
        return;
    subscribed = on;
    // The alias manager and the MIDI manager are created on demand; when they are
    // already gone (the program is closing) there is nothing to follow.
    if (on) {
        Pk::MIDIAliasManager::getInstance()->addListener(this);
        Pk::MidiManager::getInstance()->addListListener(this);
    } else {
        if (Pk::MIDIAliasManager::exists())
            Pk::MIDIAliasManager::getInstance()->removeListener(this);
        if (Pk::MidiManager::exists())
            Pk::MidiManager::getInstance()->removeListListener(this);
    }
}

void MIDIListPanel::visibilityChanged()
{
    // Notices are ignored while the list is hidden, so it rebuilds whenever it becomes visible.
    subscribe(isShowing());
    if (isShowing())
        refill();
}

void MIDIListPanel::parentHierarchyChanged()
{
    juce::ListBox::parentHierarchyChanged();
    // Whether the list is showing also depends on its ancestors, so a change in the hierarchy
    // updates the subscription.
    subscribe(isShowing());
}

void MIDIListPanel::refill()
{
    // The selected pointer is captured before clearing, because getSelectedPort() looks the port
    // up by row in ports.
    Pk::MIDIAlias* selected = getSelectedPort();
    ports.clear();
    if (Pk::MIDIAliasManager::exists()) {
        Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
        const int count = aliases->getCount();
        for (int i = 0; i < count; ++i) {
            Pk::MIDIAlias* alias = aliases->getAlias(i);
            if (!alias || alias->getName().isEmpty())
                continue;
            // The directions value is a bitmask, so Both (3) accepts either an input or an output.
            const bool wanted = (alias->isInput() && (directions & Inputs)) ||
                                (alias->isOutput() && (directions & Outputs));
            // A user's alias without a port behind it cannot be opened: it is
            // listed only when it is kept (the device still uses it).
            if (wanted && (alias->isDeviceAlias() || alias->hasTarget()))
                ports.push_back(alias);
        }
    }
    // A kept port with any direction is appended unless it is already listed, so a port the filter
    // above dropped, or that no manager lists, still appears.
    for (Pk::MIDIAlias* alias : kept)
        if (alias && alias->getDirection() != Pk::MIDIAlias::None &&
            std::find(ports.begin(), ports.end(), alias) == ports.end())
            ports.push_back(alias);
    // Inputs sort before outputs; within one direction, ports are ordered by Pk::naturalCompare on
    // their names. The stable sort keeps equal names in their gathered order.
    std::stable_sort(ports.begin(), ports.end(), [](Pk::MIDIAlias* a, Pk::MIDIAlias* b) {
        if (a->getDirection() != b->getDirection())
            return a->isInput();
        return Pk::naturalCompare(a->getName(), b->getName()) < 0;
    });
    // The row count has to be refreshed before the selection is restored. The selection is
    // restored silently, so a refill never notifies the listener; a selected port that has
    // vanished leaves no row selected.
    updateContent();
    selectPort(selected, false);
    repaint();
}

void MIDIListPanel::keepListed(Pk::MIDIAlias* port)
{
    // Null ports and ports already kept are ignored, so no refill is needed for them.
    if (!port || std::find(kept.begin(), kept.end(), port) != kept.end())
        return;
    kept.push_back(port);
    refill();
}

Pk::MIDIAlias* MIDIListPanel::getPort(int row) const
{
    // An out-of-range row, including -1 for no selection, gives null.
    return row >= 0 && row < getPortCount() ? ports[static_cast<size_t>(row)] : nullptr;
}

int MIDIListPanel::rowOf(const Pk::MIDIAlias* port) const
{
    for (int i = 0; i < getPortCount(); ++i)
        if (ports[static_cast<size_t>(i)] == port)
            return i;
    return -1;
}

Pk::MIDIAlias* MIDIListPanel::getSelectedPort() const
{
    return getPort(getSelectedRow());
}

void MIDIListPanel::selectPort(Pk::MIDIAlias* port, bool notify)
{
    // selectRow() calls selectedRowsChanged() synchronously, so the flag must hold during the
    // call. It is then restored to the caller's value.
    const bool before = notifySelection;
    notifySelection = notify;
    const int row = rowOf(port);
    if (row < 0)
        deselectAllRows();
    else {
        selectRow(row);
        scrollToEnsureRowIsOnscreen(row);
    }
    notifySelection = before;
}

void MIDIListPanel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    Pk::MIDIAlias* port = getPort(row);
    if (!port)
        return;
    juce::Colour text = findColour(juce::ListBox::textColourId);
    if (selected) {
        g.setColour(findColour(KeloColourIds::selectedRow));
        g.fillRect(0, 0, width, height);
        text = findColour(KeloColourIds::selectedRowText);
    }
    // A port that is not present is drawn 40% closer to black or white than the normal text.
    if (!port->isPresent())
        text = contrasting(text, 0.4f);
    g.setColour(text);
    int x = 8;
    // The IN:/OUT: prefix appears only in a list showing both directions, and it shifts the name
    // 44 px to the right.
    if (directions == Both) {
        g.setFont(KeloFonts::make(15.0f));
        g.drawText(port->isInput() ? "IN:" : "OUT:", x, 0, 40, height, juce::Justification::centredLeft);
        x += 44;
    }
    // Device aliases are drawn plain and the user's aliases in italic. The name leaves a 4 px
    // right margin and is kept to one line.
    g.setFont(KeloFonts::make(15.0f, port->isDeviceAlias() ? juce::Font::plain : juce::Font::italic));
    g.drawFittedText(toJuce(port->getName()), x, 0, width - x - 4, height, juce::Justification::centredLeft, 1);
}

juce::String MIDIListPanel::getNameForRow(int row)
{
    Pk::MIDIAlias* port = getPort(row);
    return port ? toJuce(port->getName()) : juce::String();
}

void MIDIListPanel::paintOverChildren(juce::Graphics& g)
{
    // The hint shows only while the list has no rows and some text is set. It fits within three
    // rows' height and at most three lines.
    if (getPortCount() > 0 || emptyText.isEmpty())
        return;
    g.setColour(findColour(juce::ListBox::textColourId).withMultipliedAlpha(0.6f));
    g.setFont(KeloFonts::make(14.0f, juce::Font::italic));
    g.drawFittedText(emptyText, getLocalBounds().reduced(8, 4).withHeight(3 * rowHeight),
                     juce::Justification::centredTop, 3);
}

void MIDIListPanel::selectedRowsChanged(int)
{
    // The listener is not told while selectPort() runs with notify off.
    if (notifySelection && listener)
        listener->portSelectionChanged(*this, getSelectedPort());
}

void MIDIListPanel::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    // A double-click on a row past the end of the ports is ignored.
    if (listener && getPort(row))
        listener->portActivated(*this, getPort(row));
}

void MIDIListPanel::returnKeyPressed(int lastRowSelected)
{
    if (listener && getPort(lastRowSelected))
        listener->portActivated(*this, getPort(lastRowSelected));
}

// ---------------------------------------------------------------- SelectMIDIPairPanel

SelectMIDIPairPanel::SelectMIDIPairPanel(Listener* pairListener, Pk::MIDIAlias* currentInput,
                                         Pk::MIDIAlias* currentOutput)
    : SubWindowContentPanel("selectMIDIPair", pageTitle),
      listener(pairListener),
      inputHeading("inputHeading", "MIDI INPUT"),
      outputHeading("outputHeading", "MIDI OUTPUT"),
      inputList(MIDIListPanel::Inputs),
      outputList(MIDIListPanel::Outputs)
{
    // Click-through headings leave mouse clicks to the components beneath them.
    for (KeloLabel* heading : {&inputHeading, &outputHeading}) {
        heading->setFont(KeloFonts::make(15.0f, juce::Font::bold));
        heading->setJustificationType(juce::Justification::centred);
        heading->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*heading);
    }
    addAndMakeVisible(headingLine);
    addAndMakeVisible(separator);
    inputList.setEmptyText("No MIDI inputs found.\nConnect a MIDI device: it appears here.");
    outputList.setEmptyText("No MIDI outputs found.\nConnect a MIDI device: it appears here.");
    // The current ports are kept first so they can be selected even when they are gone. Listeners
    // are attached only afterwards, so these initial selections never reach
    // portSelectionChanged().
    inputList.keepListed(currentInput);
    outputList.keepListed(currentOutput);
    inputList.selectPort(currentInput, false);
    outputList.selectPort(currentOutput, false);
    inputList.setListener(this);
    outputList.setListener(this);
    addAndMakeVisible(inputList);
    addAndMakeVisible(outputList);
}

void SelectMIDIPairPanel::configureTopBar(TopBarPanel& bar)
{
    bar.setButton(0, "Cancel");
    bar.setButton(1, "Done");
    // The initial state of "Done" follows the selections made in the constructor.
    if (KeloButton* done = bar.getButton(1))
        done->setEnabled(canFinish());
}

bool SelectMIDIPairPanel::canFinish() const
{
    return inputList.getSelectedPort() != nullptr && outputList.getSelectedPort() != nullptr;
}

void SelectMIDIPairPanel::updateDoneButton()
{
    // A top bar exists only once the panel sits on a page.
    if (TopBarPanel* bar = getTopBar())
        if (KeloButton* done = bar->getButton(1))
            done->setEnabled(canFinish());
}

void SelectMIDIPairPanel::topBarButtonClicked(int slot)
{
    if (slot == 0)
        cancel();
    else if (slot == 1)
        finish();
}

void SelectMIDIPairPanel::finish()
{
    Pk::MIDIAlias* input = inputList.getSelectedPort();
    Pk::MIDIAlias* output = outputList.getSelectedPort();
    if (listener)
        listener->midiPairChosen(input, output);
    // The listener hears the choice even when one side is null, but the page closes only when both
    // ports are chosen.
    if (input && output)
        if (ToolbarSubWindowContent* page = getPage())
            page->closePage();
}

void SelectMIDIPairPanel::cancel()
{
    if (listener)
        listener->midiPairCancelled();
    if (ToolbarSubWindowContent* page = getPage())
        page->closePage();
}

void SelectMIDIPairPanel::portSelectionChanged(MIDIListPanel& list, Pk::MIDIAlias* port)
{
    // Choosing an input selects its counterpart output and keeps that output listed. The selection
    // is silent, so it does not loop back here. Choosing an output never changes the input.
    if (&list == &inputList && port && Pk::MIDIAliasManager::exists())
        if (Pk::MIDIAlias* counterpart = Pk::MIDIAliasManager::getInstance()->counterpartAlias(port)) {
            outputList.keepListed(counterpart);
            outputList.selectPort(counterpart, false);
        }
    updateDoneButton();
}

void SelectMIDIPairPanel::portActivated(MIDIListPanel& list, Pk::MIDIAlias* port)
{
    // Activating a row first applies the same selection handling, so an activated input can
    // complete the pair through its counterpart.
    portSelectionChanged(list, port);
    finish();
}

void SelectMIDIPairPanel::layout()
{
    const int w = getWidth();
    // With a width of 330, each column is 150 wide: the left one spans 10 to 160 and the right one
    // 170 to 320, with the separator at 165.
    const int columnWidth = juce::jmax(0, (w - 30) / 2);
    const int leftX = 10;
    const int rightX = w - columnWidth - 10;
    inputHeading.setBounds(leftX, 0, columnWidth, headingHeight);
    outputHeading.setBounds(rightX, 0, columnWidth, headingHeight);
    headingLine.setBounds(leftX, headingHeight, juce::jmax(0, w - 20), LayoutLine::defaultHeight);
    const int listTop = headingHeight + 1;
    const int listHeight = juce::jmax(0, getHeight() - listTop);
    inputList.setBounds(leftX, listTop, columnWidth, listHeight);
    outputList.setBounds(rightX, listTop, columnWidth, listHeight);
    separator.setBounds(w / 2, listTop, 1, listHeight);
}

}  // namespace KeloUI
