// ResizeGrip: a drag handle along one edge of a neighbour component (the
// target). Dragging it changes the target's width (sides 0 left, 1 right) or
// height (2 top, 3 bottom) within 50 … 100000 pixels; for the left and top
// edges the target's left or top edge moves with it. Once attached to a
// settings key the size is read from there and written back when a drag ends.
// Message thread only.
#pragma once

#include <functional>

#include "foundation/core/KString.h"
#include "ui/LayoutLine.h"

namespace KeloUI {

class ResizeGrip : public KeloComponentWithSeparator {
public:
    enum Side { LeftEdge = 0, RightEdge = 1, TopEdge = 2, BottomEdge = 3 };
    static constexpr int minimumSize = 50;
    static constexpr int maximumSize = 100000;

    ResizeGrip(juce::Component* target, Side side);

    /** Reads the stored size (when present) and applies it, not below the minimum. */
    void attach(const Kelo::KString& section, const Kelo::KString& key);
    int getCurrentSize() const { return currentSize; }
    /** Sets the size (clamped) and applies it to the target. */
    void setCurrentSize(int size);

    /** Called after the size changed by a drag or attach. */
    std::function<void(ResizeGrip&)> onSizeChanged;

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    juce::Component::SafePointer<juce::Component> target;
    Side side;
    int currentSize = 150;
    int sizeAtDragStart = 0;
    Kelo::KString section, key;
    bool hovering = false;
    bool dragging = false;

    bool isHorizontalEdge() const { return side == TopEdge || side == BottomEdge; }
    void applyToTarget();
    void dragBy(int distance);
};

}  // namespace KeloUI
