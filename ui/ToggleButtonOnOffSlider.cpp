/*
 * Draws a pill-shaped switch whose knob position, a float from 0 (off) to 1 (on), follows the
 * toggle state. Every state change goes through followState(), which either starts the timer so
 * that stepAnimation() moves the knob one thirteenth per tick, or jumps it straight to the end
 * while the switch is hidden. The track height comes from the component height and sets the font,
 * the preferred width and all painted geometry.
 */
#include "ui/ToggleButtonOnOffSlider.h"

#include <cmath>

#include "ui/ComponentVisibility.h"
#include "ui/KeloColourIds.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

ToggleButtonOnOffSlider::ToggleButtonOnOffSlider(const juce::String& text) : juce::ToggleButton(text)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void ToggleButtonOnOffSlider::setTextJustification(juce::Justification justification)
{
    textJustification = justification;
    repaint();
}

int ToggleButtonOnOffSlider::getTrackHeight() const
{
    // Clamped to 0 … 23: a height of 30 gives 23, a height of 10 gives 9, and a height of 0 gives
    // 0.
    return juce::jmax(0, juce::jmin(getHeight() - 1, 23));
}

juce::Font ToggleButtonOnOffSlider::textFont() const
{
    // Three quarters of the track height, capped at 15: a track of 16 gives 12, and a track of 23
    // gives 15, not 17.25.
    return KeloFonts::make(juce::jmin(0.75f * static_cast<float>(getTrackHeight()), 15.0f));
}

int ToggleButtonOnOffSlider::getPreferredWidth() const
{
    const int h = getTrackHeight();
    const int textWidth = getButtonText().isEmpty() ? 0 : KeloFonts::stringWidth(textFont(), getButtonText());
    // The track is 2h wide, and the 2 covers the 1-pixel inset that paint() leaves at the outer
    // side. For example, h = 23 with a 40-pixel text gives 46 + 40 + 2 = 88.
    return 2 * h + textWidth + 2;
}

void ToggleButtonOnOffSlider::followState()
{
    const float target = getToggleState() ? 1.0f : 0.0f;
    if (knob == target)
        return;
    // Animating a switch that is not on screen would only waste timer ticks, so a hidden switch
    // jumps to the target instead.
    if (isVisibleInHierarchy(*this)) {
        if (!isTimerRunning())
            startTimer(animationIntervalMs);
    } else {
        stopTimer();
        knob = target;
        repaint();
    }
}

void ToggleButtonOnOffSlider::stepAnimation()
{
    const float target = getToggleState() ? 1.0f : 0.0f;
    const float step = 1.0f / animationSteps;
    // Rounding: after 13 steps of 1/13 the knob must land exactly on the side.
    if (std::abs(target - knob) <= step * 1.001f) {
        knob = target;
        stopTimer();
    } else {
        knob += target > knob ? step : -step;
    }
    repaint();
}

// Called for every change of the toggle state, with or without notification.
void ToggleButtonOnOffSlider::buttonStateChanged()
{
    juce::ToggleButton::buttonStateChanged();
    followState();
    // Also repaints when the knob does not move, since hover and press changes arrive here too.
    repaint();
}

void ToggleButtonOnOffSlider::visibilityChanged()
{
    juce::ToggleButton::visibilityChanged();
    if (!isVisibleInHierarchy(*this)) {
        stopTimer();
        // Snapping here means a switch that appears again shows its final state rather than
        // resuming an old animation.
        knob = getToggleState() ? 1.0f : 0.0f;
    }
}

void ToggleButtonOnOffSlider::enablementChanged()
{
    setMouseCursor(isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    juce::ToggleButton::enablementChanged();
}

void ToggleButtonOnOffSlider::paint(juce::Graphics& g)
{
    if (!isEnabled())
        g.beginTransparencyLayer(0.5f);

    const float h = static_cast<float>(getTrackHeight());
    const bool textLeft = textJustification.testFlags(juce::Justification::right);
    // With the text on the left, the track sits 1 pixel from the right edge; otherwise it sits 1
    // pixel from the left edge.
    const float trackX = textLeft ? static_cast<float>(getWidth()) - 2.0f * h - 1.0f : 1.0f;
    const float trackY = (static_cast<float>(getHeight()) - h) * 0.5f;
    const juce::Rectangle<float> track(trackX, trackY, 2.0f * h, h);

    juce::Colour trackColour = findColour(KeloColourIds::sliderTrackOff)
                                   .interpolatedWith(findColour(KeloColourIds::sliderTrackOn), knob);
    if (hasKeyboardFocus(false))
        trackColour = trackColour.withMultipliedSaturation(1.3f);
    g.setColour(trackColour);
    g.fillRoundedRectangle(track, h * 0.5f);

    juce::Colour knobColour = findColour(KeloColourIds::sliderKnob);
    if (isMouseOver(true))
        knobColour = knobColour.contrasting(0.1f);
    g.setColour(knobColour);
    const float diameter = h - 5.0f;
    // The knob is h − 5 across and inset by 2.5. At knob = 1 its right edge is x + 2.5 + h + h − 5
    // = x + 2h − 2.5, the same 2.5 margin as on the off side.
    g.fillEllipse(track.getX() + 2.5f + knob * h, track.getY() + 2.5f, diameter, diameter);

    if (getButtonText().isNotEmpty()) {
        g.setColour(findColour(juce::ToggleButton::textColourId));
        g.setFont(textFont());
        auto textArea = getLocalBounds().toFloat();
        if (textLeft)
            textArea.setRight(track.getX() - 4.0f);
        else
            textArea.setLeft(track.getRight() + 4.0f);
        g.drawFittedText(getButtonText(), textArea.toNearestInt(),
                         textLeft ? juce::Justification::centredRight : juce::Justification::centredLeft, 1);
    }

    if (!isEnabled())
        g.endTransparencyLayer();
}

}  // namespace KeloUI
