/*
 * Base panel that fills a solid background, optionally rounded, and runs layout() from resized()
 * behind a re-entrancy guard. It can be set to lay out again only when the width changes.
 * DefaultWindowContent paints the same background plus a one-pixel line along its top edge.
 */
#include "ui/SolidComponent.h"

#include "ui/KeloColourIds.h"

namespace KeloUI {

void SolidComponent::setCornerRadius(float radius)
{
    cornerRadius = radius;
    // The component is opaque only when its corners are square and the colour is opaque, because
    // rounded corners leave transparent pixels.
    setOpaque(radius <= 0.0f && findColour(KeloColourIds::solidBackground).isOpaque());
    repaint();
}

void SolidComponent::relayout()
{
    // A layout that resizes this component re-enters through resized() and stops here.
    if (inLayout)
        return;
    inLayout = true;
    // The width is recorded before laying out, so width-only mode compares against the width last
    // laid out. The starting value of -1 makes the first resize always lay out.
    lastLayoutWidth = getWidth();
    layout();
    inLayout = false;
}

void SolidComponent::resized()
{
    // After a layout at width 300, a change from 300×200 to 300×500 is skipped in width-only mode.
    if (relayoutOnWidthOnly && getWidth() == lastLayoutWidth)
        return;
    relayout();
}

void SolidComponent::paint(juce::Graphics& g)
{
    g.setColour(findColour(KeloColourIds::solidBackground));
    if (cornerRadius > 0.0f)
        g.fillRoundedRectangle(getLocalBounds().toFloat(), cornerRadius);
    else
        g.fillAll();
}

void DefaultWindowContent::paint(juce::Graphics& g)
{
    SolidComponent::paint(g);
    g.setColour(findColour(KeloColourIds::windowTopLine));
    g.fillRect(0, 0, getWidth(), 1);
}

}  // namespace KeloUI
