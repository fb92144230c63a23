// The port page of the main view, "Select MIDI Device": the MIDI inputs on the
// left, the MIDI outputs on the right, and "Cancel"/"Done" in its top bar.
//
// MIDIListPanel is one list of MIDI ports of one direction (or both), real
// ports and the user's aliases (italic), with ports that are not available now
// drawn faded. While it is showing it follows the alias list and the MIDI
// manager's port list; those notices come on any engine thread and only trigger
// an asynchronous refill on the message thread.
//
// SelectMIDIPairPanel puts two such lists side by side; choosing an input
// selects its counterpart output, and "Done" (or activating a row) hands the
// pair to its listener. Message thread only, except the notices above.
#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "midi/MIDIAlias.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManagerListeners.h"
#include "ui/KeloLabel.h"
#include "ui/LayoutLine.h"
#include "ui/SubWindowContent.h"

namespace KeloUI {

class MIDIListPanel : public juce::ListBox,
                      private juce::ListBoxModel,
                      private juce::AsyncUpdater,
                      private Pk::MIDIAliasManager::Listener,
                      private Pk::MidiDeviceListListener {
public:
    enum Directions { Inputs = 1, Outputs = 2, Both = 3 };
    static constexpr int rowHeight = 30;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void portSelectionChanged(MIDIListPanel& list, Pk::MIDIAlias* port) {}
        virtual void portActivated(MIDIListPanel& list, Pk::MIDIAlias* port) {}
    };

    explicit MIDIListPanel(int directions);
    ~MIDIListPanel() override;

    /** Re-reads the ports from the alias manager, keeping the selection. */
    void refill();
    /** Also lists port (when not already listed), so that a port that is gone can stay selected. */
    void keepListed(Pk::MIDIAlias* port);
    int getPortCount() const { return static_cast<int>(ports.size()); }
    Pk::MIDIAlias* getPort(int row) const;
    int rowOf(const Pk::MIDIAlias* port) const;
    /** The selected port, or null. */
    Pk::MIDIAlias* getSelectedPort() const;
    /** Selects port (null clears); listeners are told only when notify is set. */
    void selectPort(Pk::MIDIAlias* port, bool notify);
    /** Text shown while the list is empty. */
    void setEmptyText(const juce::String& text) { emptyText = text; }

    void setListener(Listener* newListener) { listener = newListener; }

    void paintOverChildren(juce::Graphics& g) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    int directions;
    std::vector<Pk::MIDIAlias*> ports;
    std::vector<Pk::MIDIAlias*> kept;
    Listener* listener = nullptr;
    juce::String emptyText;
    bool subscribed = false;
    bool notifySelection = true;

    void subscribe(bool on);
    int getNumRows() override { return getPortCount(); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    /** The port's name: what screen readers (and the text dump) read for the row. */
    juce::String getNameForRow(int row) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
    void returnKeyPressed(int lastRowSelected) override;
    void handleAsyncUpdate() override { refill(); }
    void aliasesChanged() override { triggerAsyncUpdate(); }
    void aliasAdded(Pk::MIDIAlias*) override { triggerAsyncUpdate(); }
    void aliasChanged(Pk::MIDIAlias*) override { triggerAsyncUpdate(); }
    void portListChanged() override { triggerAsyncUpdate(); }
};

class SelectMIDIPairPanel : public SubWindowContentPanel, private MIDIListPanel::Listener {
public:
    static constexpr const char* pageTitle = "Select MIDI Device";
    static constexpr int headingHeight = 24;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void midiPairChosen(Pk::MIDIAlias* input, Pk::MIDIAlias* output) {}
        virtual void midiPairCancelled() {}
    };

    /** The lists open with current input and output selected (each may be null). */
    SelectMIDIPairPanel(Listener* listener, Pk::MIDIAlias* currentInput, Pk::MIDIAlias* currentOutput);

    MIDIListPanel& getInputList() { return inputList; }
    MIDIListPanel& getOutputList() { return outputList; }
    /** "Done" is enabled only while both lists have a selection. */
    bool canFinish() const;
    /** "Done": tells the listener the pair, and closes the page when both ports are chosen. */
    void finish();
    void cancel();

    void configureTopBar(TopBarPanel& bar) override;
    void topBarButtonClicked(int slot) override;
    void layout() override;

private:
    Listener* listener;
    KeloLabel inputHeading, outputHeading;
    LayoutLine headingLine, separator;
    MIDIListPanel inputList, outputList;

    void updateDoneButton();
    void portSelectionChanged(MIDIListPanel& list, Pk::MIDIAlias* port) override;
    void portActivated(MIDIListPanel& list, Pk::MIDIAlias* port) override;
};

}  // namespace KeloUI
