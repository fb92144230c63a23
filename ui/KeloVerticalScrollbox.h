// KeloVerticalScrollbox: a viewport that scrolls only vertically and keeps its
// content exactly as wide as the visible area (the content chooses its height).
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KeloVerticalScrollbox : public juce::Viewport {
public:
    KeloVerticalScrollbox();

    /** Sets the content width to the visible width (called after every size change). */
    void fitContentWidth();

    void resized() override;
    void visibleAreaChanged(const juce::Rectangle<int>& newVisibleArea) override;
    void viewedComponentChanged(juce::Component* newComponent) override;
};

}  // namespace KeloUI
