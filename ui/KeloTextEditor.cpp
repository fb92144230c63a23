/*
 * Zooms the editor's font from the wheel and pinch handlers through zoom. zoom clamps the height
 * and, once the editor is bound to a section, writes it as an integer number of hundredths that
 * bindFontSizeToSettings reads back.
 */
#include "ui/KeloTextEditor.h"

#include "app/ApplicationSettings.h"

namespace KeloUI {

KeloTextEditor::KeloTextEditor(const juce::String& name) : juce::TextEditor(name)
{
    setMouseCursor(juce::MouseCursor::IBeamCursor);
}

void KeloTextEditor::enablementChanged()
{
    // The cursor follows enablement, so a disabled editor shows no I-beam.
    setMouseCursor(isEnabled() ? juce::MouseCursor::IBeamCursor : juce::MouseCursor::NormalCursor);
    juce::TextEditor::enablementChanged();
}

void KeloTextEditor::setEditorFont(const juce::Font& font)
{
    setFont(font);
    // setFont alone affects only text typed afterwards.
    applyFontToAllText(font);
}

void KeloTextEditor::bindFontSizeToSettings(const Kelo::KString& section)
{
    fontSection = section;
    // An empty section unbinds without reading anything.
    if (section.isEmpty())
        return;
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    if (!store->hasKey(section, fontSizeKey))
        return;
    const int stored = store->getInt(section, fontSizeKey, 0);
    const float height = static_cast<float>(stored) / 100.0f;
    // Stored values outside 4…1000 are ignored; for example, 1250 gives 12.5.
    if (height >= minimumFontHeight && height < 1000.0f)
        setEditorFont(getFont().withHeight(height));
}

void KeloTextEditor::zoom(float factor)
{
    const float height = juce::jmax(minimumFontHeight, getFont().getHeight() * factor);
    setEditorFont(getFont().withHeight(height));
    if (fontSection.isNotEmpty())
        Kelo::ApplicationSettings::getInstance()->setInt(fontSection, fontSizeKey, juce::roundToInt(height * 100.0f));
}

void KeloTextEditor::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (zoomEnabled && event.mods.isCtrlDown()) {
        // Any nonzero wheel step zooms by a fixed factor. A zero delta is still consumed, so the
        // text does not scroll.
        if (wheel.deltaY != 0.0f)
            zoom(wheel.deltaY > 0.0f ? 1.1f : 0.9f);
        return;
    }
    juce::TextEditor::mouseWheelMove(event, wheel);
}

void KeloTextEditor::mouseMagnify(const juce::MouseEvent& event, float scaleFactor)
{
    if (zoomEnabled && scaleFactor != 1.0f) {
        zoom(scaleFactor > 1.0f ? 1.1f : 0.9f);
        return;
    }
    juce::TextEditor::mouseMagnify(event, scaleFactor);
}

bool KeloTextEditor::keyPressed(const juce::KeyPress& key)
{
    // Without a callback, Ctrl + Return goes to the normal key handling.
    if (onControlReturn && key.getKeyCode() == juce::KeyPress::returnKey && key.getModifiers().isCtrlDown()) {
        onControlReturn();
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

}  // namespace KeloUI
