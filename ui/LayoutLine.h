// Separator components. KeloComponentWithSeparator paints a line of a given
// thickness at its top, middle or bottom, inside its insets (rounded when it
// has a corner radius). LayoutLine is the thin horizontal line between the
// parts of a panel. Message thread only.
#pragma once

#include "ui/SolidComponent.h"

namespace KeloUI {

class KeloComponentWithSeparator : public SolidComponent {
public:
    enum class Position { Top, Middle, Bottom };

    KeloComponentWithSeparator();

    void setSeparator(Position position, float thickness);
    // No separator is inset yet; kept as the separator's inset option.
    void setSeparatorInsets(int left, int right);
    float getSeparatorThickness() const { return thickness; }
    /** The rectangle the separator occupies. */
    juce::Rectangle<float> getSeparatorArea() const;

    void paint(juce::Graphics& g) override;

protected:
    /** Paints the separator in colour (the separator colour by default). */
    void paintSeparator(juce::Graphics& g, juce::Colour colour) const;

private:
    Position position = Position::Middle;
    float thickness = 1.0f;
    int insetLeft = 0, insetRight = 0;
};

class LayoutLine : public SolidComponent {
public:
    static constexpr int defaultHeight = 1;

    explicit LayoutLine(int leftInset = 0, int rightInset = 0);
    void paint(juce::Graphics& g) override;

private:
    int insetLeft, insetRight;
};

}  // namespace KeloUI
