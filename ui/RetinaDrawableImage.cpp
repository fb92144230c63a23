/*
 * Reports and paints a bitmap at its pixel size divided by the scale that KeloImageCache gives for
 * it, so a bitmap loaded at scale 2 takes half its pixel width and height. The scale is read once,
 * when the image is first set, and paint() applies it to the drawing as a transform.
 */
#include "ui/RetinaDrawableImage.h"

#include "ui/KeloImageCache.h"

namespace KeloUI {

RetinaDrawableImage::RetinaDrawableImage(const juce::Image& image) : scale(KeloImageCache::imageScale(image))
{
    // The component keeps the bitmap's pixel bounds; paint() draws it scaled down into them.
    setImage(image);
}

juce::Rectangle<float> RetinaDrawableImage::getDrawableBounds() const
{
    const juce::Image& image = getImage();
    // A 200×100 pixel bitmap at scale 2 gives bounds of 100×50.
    return {0.0f, 0.0f, static_cast<float>(image.getWidth()) / scale, static_cast<float>(image.getHeight()) / scale};
}

void RetinaDrawableImage::paint(juce::Graphics& g)
{
    const juce::Image& image = getImage();
    if (!image.isValid() || getOpacity() <= 0.0f)
        return;
    g.setOpacity(getOpacity());
    // The opacity set on the context also applies to this transformed draw, so the fade and the
    // scaling combine.
    g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale));
}

std::unique_ptr<juce::Drawable> RetinaDrawableImage::createCopy() const
{
    // The constructor works out the scale again from the same image, so only the opacity has to be
    // copied over.
    auto copy = std::make_unique<RetinaDrawableImage>(getImage());
    copy->setOpacity(getOpacity());
    return copy;
}

}  // namespace KeloUI
