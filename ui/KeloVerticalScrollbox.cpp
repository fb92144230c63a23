/*
 * Implements a viewport with only a vertical scrollbar and no drag scrolling. After each resize,
 * visible-area change or content change, it gives its viewed component the maximum visible width
 * and leaves the height to the content.
 */
#include "ui/KeloVerticalScrollbox.h"

namespace KeloUI {

KeloVerticalScrollbox::KeloVerticalScrollbox()
{
    setScrollBarsShown(true, false, true, false);
    setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
}

void KeloVerticalScrollbox::fitContentWidth()
{
    juce::Component* content = getViewedComponent();
    if (content == nullptr)
        return;
    const int width = getMaximumVisibleWidth();
    // Resizing only on a real change stops the size change from feeding back through
    // visibleAreaChanged endlessly.
    if (content->getWidth() != width)
        content->setSize(width, content->getHeight());
}

void KeloVerticalScrollbox::resized()
{
    juce::Viewport::resized();
    fitContentWidth();
}

void KeloVerticalScrollbox::visibleAreaChanged(const juce::Rectangle<int>&)
{
    fitContentWidth();
}

void KeloVerticalScrollbox::viewedComponentChanged(juce::Component*)
{
    fitContentWidth();
}

}  // namespace KeloUI
