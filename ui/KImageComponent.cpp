/*
 * Shows an image from KeloImageCache by name, centred, and sizes itself from the image's logical
 * size. The logical size is the pixel size divided by the cache's imageScale(), scaled to the
 * requested height when one is set.
 */
#include "ui/KImageComponent.h"

#include "ui/KeloImageCache.h"

namespace KeloUI {

KImageComponent::KImageComponent(const juce::String& resourceName)
{
    setImagePlacement(juce::RectanglePlacement::centred);
    setImageName(resourceName);
}

void KImageComponent::setImageName(const juce::String& resourceName)
{
    imageName = resourceName;
    reload();
}

void KImageComponent::setImageHeight(int height)
{
    imageHeight = height;
    // The component is resized at once, so callers need not call setSize() after changing the
    // height.
    setSize(getShownSize().getWidth(), getShownSize().getHeight());
}

juce::Rectangle<int> KImageComponent::getShownSize() const
{
    const juce::Image& image = getImage();
    if (!image.isValid())
        return {0, imageHeight};
    const float scale = KeloImageCache::imageScale(image);
    // Example: 200×100 pixels at scale 2 is 100×50 logical; with imageHeight 20 the width is 100 /
    // 50 × 20 = 40.
    const float logicalWidth = static_cast<float>(image.getWidth()) / scale;
    const float logicalHeight = static_cast<float>(image.getHeight()) / scale;
    if (imageHeight <= 0)
        return {juce::roundToInt(logicalWidth), juce::roundToInt(logicalHeight)};
    return {juce::roundToInt(logicalWidth / logicalHeight * static_cast<float>(imageHeight)), imageHeight};
}

void KImageComponent::lookAndFeelChanged()
{
    juce::ImageComponent::lookAndFeelChanged();
    reload();
}

void KImageComponent::reload()
{
    if (imageName.isEmpty()) {
        // An empty name clears the image without asking the cache.
        setImage({});
        return;
    }
    setImage(KeloImageCache::getInstance().getImage(imageName));
}

}  // namespace KeloUI
