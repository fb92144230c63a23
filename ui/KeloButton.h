// KeloButton: the program's text button (pointing-hand cursor, rounded, filled
// in the button colour); optionally drawn as an outline, as a circle or with its
// own font. KeloOutlineToggleButton is a toggle drawn as an outline while off
// and filled while on. KeloLookAndFeel does the painting. Message thread only.
#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KeloButton : public juce::TextButton {
public:
    explicit KeloButton(const juce::String& text = {});

    void setOutlineMode(bool outline, float thickness = 2.0f);
    float getOutlineThickness() const { return outlineThickness; }
    void setCircular(bool circular);
    bool isCircular() const { return circular; }
    // No button has its own font yet; kept as the buttons' font option.
    void setButtonFont(const juce::Font& font);
    /** The own font, or a font fitted to the button height. */
    juce::Font getButtonFont() const;
    /** Width of the text in the button's font plus extra (for buttons sized to their text). */
    int getTextWidth(int extra = 0) const;

    // Asked by the look-and-feel while painting.
    virtual bool isDrawnAsOutline() const { return outlineMode; }
    /** The colour the fill starts from: the button colour, or the "on" colour while toggled. */
    virtual juce::Colour fillBaseColour() const;
    /** An outline is drawn with its text in the button colour. */
    virtual bool hasOwnTextColour() const { return isDrawnAsOutline(); }
    virtual juce::Colour ownTextColour() const { return findColour(juce::TextButton::buttonColourId); }

protected:
    void updateCursor();
    void enablementChanged() override;

private:
    bool outlineMode = false;
    float outlineThickness = 2.0f;
    bool circular = false;
    std::optional<juce::Font> font;
};

class KeloOutlineToggleButton : public KeloButton {
public:
    explicit KeloOutlineToggleButton(const juce::String& text = {});

    bool isDrawnAsOutline() const override { return !getToggleState(); }
};

}  // namespace KeloUI
