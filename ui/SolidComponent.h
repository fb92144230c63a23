// SolidComponent: the base of the program's panels. It fills its background in
// colour KeloColourIds::solidBackground (optionally with rounded corners) and
// calls layout() after a resize: only when the width changed if asked to, and
// never re-entrantly (a layout that resizes its own component does not recurse).
// DefaultWindowContent adds a one-pixel line along its top edge.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class SolidComponent : public juce::Component {
public:
    SolidComponent() = default;
    explicit SolidComponent(const juce::String& name) : juce::Component(name) {}

    // No panel is rounded yet; kept as the corner-radius option of every solid component.
    void setCornerRadius(float radius);
    float getCornerRadius() const { return cornerRadius; }
    /** Limits relayout to changes of the width (height changes alone do not lay out). */
    void setRelayoutOnWidthChangeOnly(bool widthOnly) { relayoutOnWidthOnly = widthOnly; }

    /** Places the children; called after a resize. */
    virtual void layout() {}
    /** Calls layout() now (unless a layout is already running). */
    void relayout();

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    float cornerRadius = 0.0f;
    bool relayoutOnWidthOnly = false;
    bool inLayout = false;
    int lastLayoutWidth = -1;
};

class DefaultWindowContent : public SolidComponent {
public:
    using SolidComponent::SolidComponent;
    void paint(juce::Graphics& g) override;
};

}  // namespace KeloUI
