// ToggleButtonOnOffSlider: a pill-shaped on/off switch whose knob slides to the
// new side when the state changes while it is visible (13 steps of 10 ms) and
// jumps while it is hidden; an optional text is drawn beside the track.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class ToggleButtonOnOffSlider : public juce::ToggleButton, private juce::Timer {
public:
    static constexpr int animationSteps = 13;
    static constexpr int animationIntervalMs = 10;

    explicit ToggleButtonOnOffSlider(const juce::String& text = {});

    /** Where the text goes relative to the track: left or right (default right). */
    void setTextJustification(juce::Justification justification);
    /** Knob position: 0 at the off side, 1 at the on side. */
    float getKnobPosition() const { return knob; }
    bool isAnimating() const { return isTimerRunning(); }
    /** Track height for the current size: min(height - 1, 23). */
    int getTrackHeight() const;
    /** 2 × track height + text width + 2. */
    int getPreferredWidth() const;

    void paint(juce::Graphics& g) override;

    /** One animation step (the timer's work; exposed for tests). */
    void stepAnimation();

private:
    float knob = 0.0f;
    juce::Justification textJustification = juce::Justification::centredLeft;

    void buttonStateChanged() override;
    void visibilityChanged() override;
    void enablementChanged() override;
    void timerCallback() override { stepAnimation(); }
    void followState();
    juce::Font textFont() const;
};

}  // namespace KeloUI
