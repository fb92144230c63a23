/*
 * The program's text button and its outline toggle. Styling setters store a flag and repaint. The
 * paint-time getters resolve the font, the fill colour and the outline state. The cursor follows
 * the enabled state.
 */
#include "ui/KeloButton.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

KeloButton::KeloButton(const juce::String& text) : juce::TextButton(text)
{
    // Set here because enablementChanged runs only when the state changes.
    updateCursor();
}

void KeloButton::setOutlineMode(bool outline, float thickness)
{
    outlineMode = outline;
    outlineThickness = thickness;
    repaint();
}

void KeloButton::setCircular(bool isCircular)
{
    circular = isCircular;
    repaint();
}

void KeloButton::setButtonFont(const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

juce::Font KeloButton::getButtonFont() const
{
    if (font)
        return *font;
    // Without its own font the height is 0.6 × the button height, capped at 16: a 20 px button
    // gets 12, a 40 px button gets 16.
    return KeloFonts::make(juce::jmin(16.0f, static_cast<float>(getHeight()) * 0.6f));
}

int KeloButton::getTextWidth(int extra) const
{
    return KeloFonts::stringWidth(getButtonFont(), getButtonText()) + extra;
}

juce::Colour KeloButton::fillBaseColour() const
{
    // A toggled-on button fills from the "on" colour.
    return findColour(getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
}

void KeloButton::updateCursor()
{
    setMouseCursor(isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void KeloButton::enablementChanged()
{
    updateCursor();
    juce::TextButton::enablementChanged();
}

KeloOutlineToggleButton::KeloOutlineToggleButton(const juce::String& text) : KeloButton(text)
{
    setClickingTogglesState(true);
    setOutlineMode(true, 1.0f);
}

}  // namespace KeloUI
