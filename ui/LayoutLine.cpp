/*
 * Paints separator lines. KeloComponentWithSeparator computes a rectangle of the set thickness at
 * the top, middle or bottom, between its horizontal insets. It fills that rectangle in the
 * separator colour, with rounded ends when the component has a corner radius. LayoutLine fills its
 * full height between its insets in the layout-line colour and ignores mouse clicks.
 */
#include "ui/LayoutLine.h"

#include "ui/KeloColourIds.h"

namespace KeloUI {

KeloComponentWithSeparator::KeloComponentWithSeparator()
{
    setOpaque(false);
}

void KeloComponentWithSeparator::setSeparator(Position newPosition, float newThickness)
{
    position = newPosition;
    thickness = newThickness;
    repaint();
}

void KeloComponentWithSeparator::setSeparatorInsets(int left, int right)
{
    insetLeft = left;
    insetRight = right;
    repaint();
}

juce::Rectangle<float> KeloComponentWithSeparator::getSeparatorArea() const
{
    // Insets wider than the component give a negative width here; the return clamps it to zero.
    const float width = static_cast<float>(getWidth() - insetLeft - insetRight);
    float y = 0.0f;
    if (position == Position::Middle)
        y = (static_cast<float>(getHeight()) - thickness) * 0.5f;
    else if (position == Position::Bottom)
        y = static_cast<float>(getHeight()) - thickness;
    return {static_cast<float>(insetLeft), y, juce::jmax(0.0f, width), thickness};
}

void KeloComponentWithSeparator::paintSeparator(juce::Graphics& g, juce::Colour colour) const
{
    g.setColour(colour);
    const auto area = getSeparatorArea();
    if (getCornerRadius() > 0.0f)
        g.fillRoundedRectangle(area, juce::jmin(getCornerRadius(), thickness * 0.5f));
    else
        g.fillRect(area);
}

void KeloComponentWithSeparator::paint(juce::Graphics& g)
{
    paintSeparator(g, findColour(KeloColourIds::separator));
}

LayoutLine::LayoutLine(int leftInset, int rightInset) : insetLeft(leftInset), insetRight(rightInset)
{
    setOpaque(false);
    // Lets clicks pass through the line to whatever lies beneath it.
    setInterceptsMouseClicks(false, false);
    setSize(10, defaultHeight);
}

void LayoutLine::paint(juce::Graphics& g)
{
    g.setColour(findColour(KeloColourIds::layoutLine));
    // Uses integer insets and clamps the width to zero when the insets overlap.
    g.fillRect(insetLeft, 0, juce::jmax(0, getWidth() - insetLeft - insetRight), getHeight());
}

}  // namespace KeloUI
