/*
 * A full-width row holding a combo box. setIndex selects silently, and a user's choice reaches the
 * listener through comboBoxChanged.
 */
#include "ui/KeloEnumPropertyComponent.h"

namespace KeloUI {

KeloEnumPropertyComponent::KeloEnumPropertyComponent(const juce::String& name, const juce::StringArray& values,
                                                     int rowHeight)
    : KeloPropertyComponentBaseFullWidth(name, rowHeight)
{
    // The item IDs start at 1 because a combo box treats ID 0 as "nothing selected". Indexes stay
    // 0-based.
    combo.addItemList(values, 1);
    combo.addListener(this);
    addAndMakeVisible(combo);
}

KeloEnumPropertyComponent::~KeloEnumPropertyComponent()
{
    combo.removeListener(this);
}

void KeloEnumPropertyComponent::setIndex(int index)
{
    combo.setSelectedItemIndex(index, juce::dontSendNotification);
}

void KeloEnumPropertyComponent::resized()
{
    combo.setBounds(getContentArea().reduced(4, 2));
}

void KeloEnumPropertyComponent::comboBoxChanged(juce::ComboBox*)
{
    // Reached on user changes, since setIndex sends no notification.
    if (listener)
        listener->enumPropertyChanged(*this, getIndex());
}

}  // namespace KeloUI
