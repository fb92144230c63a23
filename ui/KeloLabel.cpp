/*
 * Registers the label as its own listener for its lifetime so that text edits reach onTextEdited,
 * and sends both moves and resizes to onMoved after the base class has handled them.
 */
#include "ui/KeloLabel.h"

namespace KeloUI {

KeloLabel::KeloLabel(const juce::String& name, const juce::String& text) : juce::Label(name, text)
{
    addListener(this);
}

KeloLabel::~KeloLabel()
{
    removeListener(this);
}

void KeloLabel::labelTextChanged(juce::Label*)
{
    if (onTextEdited)
        onTextEdited(*this);
}

void KeloLabel::moved()
{
    juce::Label::moved();
    if (onMoved)
        onMoved(*this);
}

void KeloLabel::resized()
{
    juce::Label::resized();
    if (onMoved)
        onMoved(*this);
}

}  // namespace KeloUI
