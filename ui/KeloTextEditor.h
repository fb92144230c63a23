// KeloTextEditor: the program's text editor. I-beam cursor while enabled; its
// font can be zoomed with Ctrl + mouse wheel or a pinch (factor 1.1 or 0.9,
// never below 4 points), and when bound to a settings section the zoomed height
// × 100 is kept there as "FontSize". An optional action runs on Ctrl + Return.
// Message thread only.
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/core/KString.h"

namespace KeloUI {

class KeloTextEditor : public juce::TextEditor {
public:
    static constexpr const char* fontSizeKey = "FontSize";
    static constexpr float minimumFontHeight = 4.0f;

    explicit KeloTextEditor(const juce::String& name = {});

    // Every editor zooms so far (the default); kept so that an editor can do without the zoom.
    void setZoomEnabled(bool enabled) { zoomEnabled = enabled; }
    /** Reads "FontSize" (height × 100) from the section when present and stores zooms there from now on. */
    void bindFontSizeToSettings(const Kelo::KString& section);
    /** Multiplies the font height by factor (not below 4), applies it to all text and stores it when bound. */
    void zoom(float factor);
    float getFontHeight() const { return getFont().getHeight(); }
    /** Sets the font of the editor and of the text already in it. */
    void setEditorFont(const juce::Font& font);

    /** Runs on Ctrl + Return (instead of inserting a line break). */
    std::function<void()> onControlReturn;

    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify(const juce::MouseEvent& event, float scaleFactor) override;
    bool keyPressed(const juce::KeyPress& key) override;

protected:
    void enablementChanged() override;

private:
    bool zoomEnabled = true;
    Kelo::KString fontSection;
};

}  // namespace KeloUI
