// RetinaDrawableImage: a drawable bitmap that occupies the bitmap's logical
// size (pixel size divided by the scale it was loaded at), so an "@2x" bitmap
// lays out like the plain one and draws with its finer pixels.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class RetinaDrawableImage : public juce::DrawableImage {
public:
    explicit RetinaDrawableImage(const juce::Image& image);

    juce::Rectangle<float> getDrawableBounds() const override;
    void paint(juce::Graphics& g) override;
    std::unique_ptr<juce::Drawable> createCopy() const override;

private:
    float scale = 1.0f;
};

}  // namespace KeloUI
