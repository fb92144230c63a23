/*
 * Keeps a size clamped to minimumSize … maximumSize and pushes it into the target's bounds on
 * every change. A press records the size at drag start; each drag event adds the distance moved
 * since the press to that size, so events never add up on each other. Releasing the mouse applies
 * the final distance and, once attach() has named a settings key, stores the size there.
 */
#include "ui/ResizeGrip.h"

#include "app/ApplicationSettings.h"

namespace KeloUI {

ResizeGrip::ResizeGrip(juce::Component* targetComponent, Side gripSide) : target(targetComponent), side(gripSide)
{
    setSeparator(Position::Middle, 1.0f);
    setMouseCursor(isHorizontalEdge() ? juce::MouseCursor::UpDownResizeCursor
                                      : juce::MouseCursor::LeftRightResizeCursor);
    // The target itself is not resized here: a 30-pixel-tall target starts with currentSize 50 but
    // keeps its height until the size changes.
    if (target != nullptr)
        currentSize = juce::jlimit(minimumSize, maximumSize,
                                   isHorizontalEdge() ? target->getHeight() : target->getWidth());
}

void ResizeGrip::attach(const Kelo::KString& settingsSection, const Kelo::KString& settingsKey)
{
    section = settingsSection;
    key = settingsKey;
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    // Without a stored key the size stays as it is and nothing is written.
    if (store->hasKey(section, key))
        setCurrentSize(store->getInt(section, key, currentSize));
}

void ResizeGrip::setCurrentSize(int size)
{
    const int clamped = juce::jlimit(minimumSize, maximumSize, size);
    // An unchanged size neither touches the target nor calls onSizeChanged.
    if (clamped == currentSize)
        return;
    currentSize = clamped;
    applyToTarget();
    if (onSizeChanged)
        onSizeChanged(*this);
}

void ResizeGrip::applyToTarget()
{
    if (target == nullptr)
        return;
    auto bounds = target->getBounds();
    switch (side) {
    case LeftEdge:
        // Keeps the right edge fixed: x 100, width 200 (right 300) with size 250 gives left 50.
        bounds.setLeft(bounds.getRight() - currentSize);
        break;
    case RightEdge:
        bounds.setWidth(currentSize);
        break;
    case TopEdge:
        bounds.setTop(bounds.getBottom() - currentSize);
        break;
    case BottomEdge:
        bounds.setHeight(currentSize);
        break;
    }
    target->setBounds(bounds);
}

void ResizeGrip::dragBy(int distance)
{
    // For left and top grips, moving towards negative coordinates grows the target: start 200,
    // drag -30 gives 230.
    const bool movesEdge = side == LeftEdge || side == TopEdge;
    setCurrentSize(sizeAtDragStart + (movesEdge ? -distance : distance));
}

void ResizeGrip::mouseEnter(const juce::MouseEvent&)
{
    hovering = true;
    repaint();
}

void ResizeGrip::mouseExit(const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

void ResizeGrip::mouseDown(const juce::MouseEvent&)
{
    dragging = true;
    sizeAtDragStart = currentSize;
    repaint();
}

void ResizeGrip::mouseDrag(const juce::MouseEvent& event)
{
    dragBy(isHorizontalEdge() ? event.getDistanceFromDragStartY() : event.getDistanceFromDragStartX());
}

void ResizeGrip::mouseUp(const juce::MouseEvent& event)
{
    // A release without a matching press is ignored.
    if (!dragging)
        return;
    dragBy(isHorizontalEdge() ? event.getDistanceFromDragStartY() : event.getDistanceFromDragStartX());
    dragging = false;
    // Written after every drag, even one that left the size unchanged.
    if (section.isNotEmpty())
        Kelo::ApplicationSettings::getInstance()->setInt(section, key, currentSize);
    repaint();
}

void ResizeGrip::paint(juce::Graphics& g)
{
    if (!hovering && !dragging) {
        KeloComponentWithSeparator::paint(g);
        return;
    }
    const juce::Colour colour =
        findColour(dragging ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    paintSeparator(g, colour);
    // A short pill in the middle marks where to grab.
    const auto centre = getLocalBounds().toFloat().getCentre();
    const float length = 36.0f, thicknessPx = 4.0f;
    const auto handle = isHorizontalEdge()
                            ? juce::Rectangle<float>(length, thicknessPx).withCentre(centre)
                            : juce::Rectangle<float>(thicknessPx, length).withCentre(centre);
    g.setColour(colour);
    g.fillRoundedRectangle(handle, thicknessPx * 0.5f);
}

}  // namespace KeloUI
