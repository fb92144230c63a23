/*
 * Paints a property row's name, with an optional description line under it, in the left name area.
 * Subclasses change that area's width and place their control in getContentArea.
 */
#include "ui/KeloPropertyComponentBase.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

// An empty name becomes "KeloProp".
KeloPropertyComponentBase::KeloPropertyComponentBase(const juce::String& name, int rowHeight)
    : juce::PropertyComponent(name.isEmpty() ? juce::String("KeloProp") : name, rowHeight)
{
}

void KeloPropertyComponentBase::setDescription(const juce::String& text)
{
    description = text;
    repaint();
}

void KeloPropertyComponentBase::setLabelIndent(int indent)
{
    labelIndent = indent;
    repaint();
}

int KeloPropertyComponentBase::getLabelIndent() const
{
    if (labelIndent >= 0)
        return labelIndent;
    // The default indent is a tenth of the preferred height, capped at 10: a 24-pixel row gets 2.
    return juce::jmin(10, getPreferredHeight() / 10);
}

int KeloPropertyComponentBase::getNameAreaWidth() const
{
    // A third of the width, up to 200: a row 300 wide gives 100, and one 900 wide gives 200.
    return juce::jmin(200, getWidth() / 3);
}

juce::Rectangle<int> KeloPropertyComponentBase::getContentArea() const
{
    const int x = getNameAreaWidth();
    return {x, 0, juce::jmax(0, getWidth() - x), juce::jmax(0, getHeight() - 1)};
}

void KeloPropertyComponentBase::paint(juce::Graphics& g)
{
    paintName(g, getLocalBounds().withWidth(getNameAreaWidth()));
}

void KeloPropertyComponentBase::paintName(juce::Graphics& g, juce::Rectangle<int> area)
{
    const juce::Colour colour = findColour(juce::PropertyComponent::labelTextColourId)
                                    .withMultipliedAlpha(isEnabled() ? 1.0f : 0.6f);
    const float h = static_cast<float>(getHeight());
    area = area.withTrimmedLeft(getLabelIndent()).withTrimmedRight(2);
    // Nothing is painted when the indent and the 2-pixel right margin leave no width.
    if (area.getWidth() <= 0)
        return;
    g.setColour(colour);
    if (description.isEmpty()) {
        // A single line: the font is 0.65 of the row height, with the height capped at 24 (so at
        // most 15.6).
        g.setFont(KeloFonts::make(juce::jmin(h, 24.0f) * 0.65f));
        g.drawFittedText(getName(), area, juce::Justification::centredLeft, 1, 1.0f);
        return;
    }
    // The name takes the upper three fifths. For example, with h 40: upper is 24, the name font is
    // min(24, 12)×1.25 = 15 and the description font is min(16, 10)×1.25 = 12.5.
    const int upper = juce::roundToInt(h * 3.0f / 5.0f);
    g.setFont(KeloFonts::make(juce::jmin(h * 3.0f / 5.0f, 12.0f) * 1.25f));
    g.drawFittedText(getName(), area.withHeight(upper), juce::Justification::bottomLeft, 1, 1.0f);
    g.setColour(colour.withMultipliedAlpha(0.8f));
    g.setFont(KeloFonts::make(juce::jmin(h * 2.0f / 5.0f, 10.0f) * 1.25f));
    g.drawFittedText(description, area.withTrimmedTop(upper), juce::Justification::topLeft, 1, 1.0f);
}

juce::Rectangle<int> KeloPropertyComponentBaseFullWidth::getContentArea() const
{
    return {0, 0, getWidth(), juce::jmax(0, getHeight() - 1)};
}

}  // namespace KeloUI
