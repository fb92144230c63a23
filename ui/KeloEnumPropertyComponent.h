// KeloEnumPropertyComponent: a full-width row with a combo box of named values
// (index 0 … n − 1); tells its listener when the user picks another one.
// Message thread only.
#pragma once

#include "ui/KeloPropertyComponentBase.h"

namespace KeloUI {

class KeloEnumPropertyComponent : public KeloPropertyComponentBaseFullWidth, private juce::ComboBox::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void enumPropertyChanged(KeloEnumPropertyComponent& row, int index) {}
    };

    KeloEnumPropertyComponent(const juce::String& name, const juce::StringArray& values, int rowHeight = 30);
    ~KeloEnumPropertyComponent() override;

    void setListener(Listener* newListener) { listener = newListener; }
    /** Selects an entry without telling the listener. */
    void setIndex(int index);
    /** The selected entry, -1 when none. */
    int getIndex() const { return combo.getSelectedItemIndex(); }
    juce::ComboBox& getComboBox() { return combo; }

    void resized() override;

private:
    juce::ComboBox combo;
    Listener* listener = nullptr;

    void comboBoxChanged(juce::ComboBox*) override;
};

}  // namespace KeloUI
