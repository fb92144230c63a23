// DrawableComponent: shows an embedded drawable (SVG or bitmap) by name, fitted
// and centred in its bounds, with an optional tooltip and opacity. Reloads on a
// look-and-feel change (light/dark variant). Message thread only.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class DrawableComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    explicit DrawableComponent(const juce::String& resourceName = {});

    void setDrawableName(const juce::String& resourceName);
    void setOpacity(float newOpacity);
    bool hasDrawable() const { return drawable != nullptr; }
    /** The drawable's own size (its logical size for bitmaps). */
    juce::Rectangle<float> getDrawableSize() const;

    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override;

private:
    juce::String drawableName;
    std::shared_ptr<const juce::Drawable> drawable;
    float opacity = 1.0f;
};

}  // namespace KeloUI
