/*
 * Draws a drawable fetched from KeloImageCache by name inside the button's bounds minus the inner
 * margins. The drawable is fetched again whenever the name or the look-and-feel changes. The
 * preferred size is the drawable scaled to the requested height, keeping its aspect ratio, plus
 * the margins.
 */
#include "ui/KImageButton.h"

#include "ui/KeloImageCache.h"

namespace KeloUI {

KImageButton::KImageButton(const juce::String& resourceName) : juce::Button(resourceName)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setImageName(resourceName);
}

void KImageButton::setImageName(const juce::String& resourceName)
{
    imageName = resourceName;
    reload();
}

void KImageButton::setImageHeight(int height)
{
    imageHeight = height;
    repaint();
}

void KImageButton::setInnerMargins(int top, int left, int bottom, int right)
{
    margins = juce::BorderSize<int>(top, left, bottom, right);
    repaint();
}

juce::Rectangle<float> KImageButton::imageSize() const
{
    // Without a drawable the width is zero and only the requested height remains.
    if (!drawable)
        return {0.0f, 0.0f, 0.0f, static_cast<float>(imageHeight)};
    const auto bounds = drawable->getDrawableBounds();
    // With no height set, or a drawable of zero height, the natural size is used, which also
    // avoids dividing by zero.
    if (imageHeight <= 0 || bounds.getHeight() <= 0.0f)
        return {0.0f, 0.0f, bounds.getWidth(), bounds.getHeight()};
    const float h = static_cast<float>(imageHeight);
    // Example: a 48×24 drawable with imageHeight 16 gives a width of 48 / 24 × 16 = 32.
    return {0.0f, 0.0f, bounds.getWidth() / bounds.getHeight() * h, h};
}

juce::Rectangle<int> KImageButton::getPreferredSize() const
{
    const auto size = imageSize();
    return {0, 0, juce::roundToInt(size.getWidth()) + margins.getLeftAndRight(),
            juce::roundToInt(size.getHeight()) + margins.getTopAndBottom()};
}

void KImageButton::sizeToImage()
{
    const auto size = getPreferredSize();
    setSize(size.getWidth(), size.getHeight());
}

void KImageButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    if (!drawable)
        return;
    // Pressed wins over hover, and the disabled opacity overrides both.
    float opacity = down ? 0.8f : highlighted ? 0.5f : 1.0f;
    if (!isEnabled())
        opacity = 0.3f;
    const auto area = margins.subtractedFrom(getLocalBounds()).toFloat();
    drawable->drawWithin(g, area, juce::RectanglePlacement::centred, opacity);
}

void KImageButton::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    // The drawable is fetched again so it matches what the cache returns under the new
    // look-and-feel.
    reload();
}

void KImageButton::enablementChanged()
{
    // The hand cursor is shown only while the button can be clicked.
    setMouseCursor(isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    juce::Button::enablementChanged();
}

void KImageButton::reload()
{
    drawable = imageName.isEmpty() ? nullptr : KeloImageCache::getInstance().getDrawable(imageName);
    repaint();
}

}  // namespace KeloUI
