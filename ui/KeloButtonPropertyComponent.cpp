/*
 * Clickable property rows. A mouse release inside the row, or triggerClick, calls every listener
 * with propertyButtonClicked, and disabled rows ignore both. Painting draws a hover tint and then
 * the name in nameArea(). Subclasses narrow nameArea() to make room for an icon or an arrow. The
 * section header replaces painting with its own triangle and bold title.
 */
#include "ui/KeloButtonPropertyComponent.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

KeloButtonPropertyComponent::KeloButtonPropertyComponent(const juce::String& name, int rowHeight)
    : KeloPropertyComponentBase(name, rowHeight)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void KeloButtonPropertyComponent::addListener(Listener* listener)
{
    // Adding the same listener twice still gives only one call per click.
    listeners.addIfNotAlreadyThere(listener);
}

void KeloButtonPropertyComponent::removeListener(Listener* listener)
{
    listeners.removeAllInstancesOf(listener);
}

void KeloButtonPropertyComponent::triggerClick()
{
    // Also blocks programmatic clicks on a disabled row.
    if (!isEnabled())
        return;
    // A listener may delete the row. The safe pointer stops the loop once that has happened.
    juce::Component::SafePointer<KeloButtonPropertyComponent> self(this);
    // The loop runs from the last listener down, and the size check skips indices left dangling
    // when a listener removes others during the call.
    for (int i = listeners.size(); --i >= 0 && self != nullptr;)
        if (i < listeners.size())
            listeners[i]->propertyButtonClicked(*this);
}

void KeloButtonPropertyComponent::mouseUp(const juce::MouseEvent& event)
{
    // mouseWasClicked excludes drags. The bounds check ignores a release that happens outside the
    // row.
    if (event.mouseWasClicked() && getLocalBounds().contains(event.getPosition()))
        triggerClick();
}

void KeloButtonPropertyComponent::enablementChanged()
{
    setMouseCursor(isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void KeloButtonPropertyComponent::paint(juce::Graphics& g)
{
    // Hover tint: the label colour at 6 % alpha, with the bottom pixel row left unpainted.
    if (isEnabled() && isMouseOver(true)) {
        g.setColour(findColour(juce::PropertyComponent::labelTextColourId).withAlpha(0.06f));
        g.fillRect(getLocalBounds().withTrimmedBottom(1));
    }
    // nameArea() is virtual, so subclasses move the name past their icon or arrow.
    paintName(g, nameArea());
}

KeloImageButtonPropertyComponent::KeloImageButtonPropertyComponent(const juce::String& name,
                                                                   const juce::String& iconName, int size,
                                                                   int rowHeight)
    : KeloButtonPropertyComponent(name, rowHeight), iconSize(size), icon(iconName)
{
    addAndMakeVisible(icon);
}

void KeloImageButtonPropertyComponent::resized()
{
    const int x = getLabelIndent();
    // The icon starts at the label indent and is centred vertically: in a 30 px row a 20 px icon
    // sits at y = 5.
    icon.setBounds(x, (getHeight() - iconSize) / 2, iconSize, iconSize);
}

void KeloImageButtonPropertyComponent::enablementChanged()
{
    icon.setOpacity(isEnabled() ? 1.0f : 0.5f);
    KeloButtonPropertyComponent::enablementChanged();
}

juce::Rectangle<int> KeloImageButtonPropertyComponent::nameArea() const
{
    // The name starts after the icon plus a 6 px gap (26 px for a 20 px icon). With no icon size
    // it gets the whole row.
    return getLocalBounds().withTrimmedLeft(iconSize > 0 ? iconSize + 6 : 0);
}

SubPanelPropertyComponent::SubPanelPropertyComponent(const juce::String& name, const juce::String& iconName,
                                                     int size, int rowHeight)
    : KeloImageButtonPropertyComponent(name, iconName, size, rowHeight), arrow(arrowName)
{
    // Added hidden. setTarget shows the arrow.
    addChildComponent(arrow);
}

void SubPanelPropertyComponent::setTarget(void* newTarget)
{
    target = newTarget;
    arrow.setVisible(target != nullptr);
}

void SubPanelPropertyComponent::resized()
{
    KeloImageButtonPropertyComponent::resized();
    // The arrow is 6 px from the right edge: in a 300 px row it sits at x = 278, centred
    // vertically.
    arrow.setBounds(getWidth() - arrowSize - 6, (getHeight() - arrowSize) / 2, arrowSize, arrowSize);
}

juce::Rectangle<int> SubPanelPropertyComponent::nameArea() const
{
    // Keeps the name 24 px (arrow plus 8) clear of the right edge.
    return KeloImageButtonPropertyComponent::nameArea().withTrimmedRight(arrowSize + 8);
}

ClickableSectionHeader::ClickableSectionHeader(const juce::String& title, int rowHeight)
    : KeloButtonPropertyComponent(title, rowHeight)
{
}

void ClickableSectionHeader::setCollapsible(bool isCollapsible)
{
    collapsible = isCollapsible;
    repaint();
}

void ClickableSectionHeader::setOpen(bool isOpen)
{
    // An unchanged state skips the repaint.
    if (open == isOpen)
        return;
    open = isOpen;
    repaint();
}

int ClickableSectionHeader::getTitleIndent() const
{
    // In a 28 px collapsible header the title starts at 21 + 3 = 24.
    return collapsible ? static_cast<int>(0.75f * static_cast<float>(getHeight())) + 3 : getLabelIndent();
}

void ClickableSectionHeader::paint(juce::Graphics& g)
{
    const juce::Colour text =
        findColour(juce::PropertyComponent::labelTextColourId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.6f);
    g.setColour(text);
    if (collapsible) {
        // A triangle pointing down while open, to the right while closed.
        const float h = static_cast<float>(getHeight());
        const float size = h * 0.3f;
        // cx is half the title indent (12 in a 28 px header), so the triangle is centred in the
        // gap before the title.
        const float cx = h * 0.375f + 1.5f, cy = h * 0.5f;
        juce::Path triangle;
        if (open)
            triangle.addTriangle(cx - size / 2, cy - size / 3, cx + size / 2, cy - size / 3, cx, cy + size / 2);
        else
            triangle.addTriangle(cx - size / 3, cy - size / 2, cx - size / 3, cy + size / 2, cx + size / 2, cy);
        g.fillPath(triangle);
    }
    // The title is bold at 0.55 × the row height (15.4 for 28 px) and is fitted into one line.
    g.setFont(KeloFonts::make(static_cast<float>(getHeight()) * 0.55f, juce::Font::bold));
    g.drawFittedText(getName(), getLocalBounds().withTrimmedLeft(getTitleIndent()), juce::Justification::centredLeft,
                     1);
}

}  // namespace KeloUI
