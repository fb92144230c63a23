/*
 * Paints window content with a one-pixel top line, lets a left-button drag on the background move
 * the top-level window, and carries out relayout and repaint requests on the message thread. A
 * request sets an atomic flag and triggers an asynchronous update, which clears each flag and acts
 * on it. A press records the window's position; drag and release move it by the mouse's offset.
 */
#include "ui/KContentBase.h"

#include "ui/KeloColourIds.h"

namespace KeloUI {

KContentBase::KContentBase()
{
    setOpaque(true);
}

KContentBase::~KContentBase()
{
    // Keeps a queued update from running handleAsyncUpdate on a destroyed object.
    cancelPendingUpdate();
}

void KContentBase::setPreferredSize(int width, int height)
{
    preferredWidth = width;
    preferredHeight = height;
}

void KContentBase::requestRelayout()
{
    needsRelayout = true;
    triggerAsyncUpdate();
}

void KContentBase::requestRepaint()
{
    needsRepaint = true;
    triggerAsyncUpdate();
}

void KContentBase::handleAsyncUpdate()
{
    // exchange reads and clears the flag at once, so several requests before one update give one
    // relayout.
    if (needsRelayout.exchange(false))
        relayout();
    if (needsRepaint.exchange(false))
        repaint();
}

void KContentBase::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    g.setColour(findColour(KeloColourIds::windowTopLine));
    g.fillRect(0, 0, getWidth(), 1);
}

void KContentBase::mouseDown(const juce::MouseEvent& event)
{
    // After any other button dragStartWindow stays at noDrag, so the drag and release that follow
    // move nothing.
    if (!event.mods.isLeftButtonDown())
        return;
    if (juce::Component* window = getTopLevelComponent())
        dragStartWindow = window->getPosition();
}

void KContentBase::moveWindowBy(juce::Point<int> distance)
{
    if (!isDraggingWindow())
        return;
    // When this content is itself the top-level component there is no separate window to move.
    if (juce::Component* window = getTopLevelComponent(); window != nullptr && window != this)
        window->setTopLeftPosition(dragStartWindow + distance);
}

void KContentBase::mouseDrag(const juce::MouseEvent& event)
{
    moveWindowBy(event.getScreenPosition() - event.getMouseDownScreenPosition());
}

void KContentBase::mouseUp(const juce::MouseEvent& event)
{
    moveWindowBy(event.getScreenPosition() - event.getMouseDownScreenPosition());
    // Ends the drag: isDraggingWindow() is false until the next left-button press.
    dragStartWindow = {noDrag, noDrag};
}

}  // namespace KeloUI
