// KImageComponent: shows an embedded image by name at a requested height (the
// width follows the image's aspect ratio). It reloads the image when the
// look-and-feel changes, so a "_light" image turns into its "_dark" variant.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KImageComponent : public juce::ImageComponent {
public:
    explicit KImageComponent(const juce::String& resourceName = {});

    void setImageName(const juce::String& resourceName);
    const juce::String& getImageName() const { return imageName; }
    /** Sets the shown height h and sizes the component to (image width / image height × h) × h. */
    void setImageHeight(int height);
    /** Size for the current image and height (the image's logical size before a height is set). */
    juce::Rectangle<int> getShownSize() const;

    void lookAndFeelChanged() override;

private:
    juce::String imageName;
    int imageHeight = 0;

    void reload();
};

}  // namespace KeloUI
