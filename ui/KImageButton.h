// KImageButton: a button that shows an embedded image (SVG or bitmap). The one
// image serves all states: opacity 1.0 normal, 0.5 under the mouse, 0.8
// pressed, and the whole button at 0.3 while disabled. Its size is the image
// size plus the inner margins. Message thread only.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KImageButton : public juce::Button {
public:
    explicit KImageButton(const juce::String& resourceName);

    void setImageName(const juce::String& resourceName);
    /** Shown height of the image; the width follows its aspect ratio. */
    void setImageHeight(int height);
    void setInnerMargins(int top, int left, int bottom, int right);
    /** Image size plus the inner margins. */
    juce::Rectangle<int> getPreferredSize() const;
    /** Sizes the button to its preferred size. */
    void sizeToImage();
    bool hasImage() const { return drawable != nullptr; }

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void lookAndFeelChanged() override;

private:
    juce::String imageName;
    std::shared_ptr<const juce::Drawable> drawable;
    int imageHeight = 0;
    juce::BorderSize<int> margins;

    void reload();
    juce::Rectangle<float> imageSize() const;
    void enablementChanged() override;
};

}  // namespace KeloUI
