/*
 * Shows one drawable from KeloImageCache, centred and fitted in its bounds. setDrawableName
 * fetches it by name and repaints; an empty name clears it. A look-and-feel change fetches the
 * same name again, and paint draws with the stored opacity.
 */
#include "ui/DrawableComponent.h"

#include "ui/KeloImageCache.h"

namespace KeloUI {

DrawableComponent::DrawableComponent(const juce::String& resourceName)
{
    setInterceptsMouseClicks(false, false);
    setDrawableName(resourceName);
}

void DrawableComponent::setDrawableName(const juce::String& resourceName)
{
    drawableName = resourceName;
    drawable = drawableName.isEmpty() ? nullptr : KeloImageCache::getInstance().getDrawable(drawableName);
    repaint();
}

void DrawableComponent::setOpacity(float newOpacity)
{
    opacity = newOpacity;
    repaint();
}

juce::Rectangle<float> DrawableComponent::getDrawableSize() const
{
    // Empty rectangle when nothing is loaded.
    return drawable ? drawable->getDrawableBounds() : juce::Rectangle<float>();
}

void DrawableComponent::paint(juce::Graphics& g)
{
    if (drawable)
        drawable->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, opacity);
}

void DrawableComponent::lookAndFeelChanged()
{
    juce::Component::lookAndFeelChanged();
    // Same name fetched again so the cache can return the variant for the new look.
    setDrawableName(drawableName);
}

}  // namespace KeloUI
