/*
 * Implements a single-line text property row. The row validates on every edit and colours its
 * background when the text is rejected. On Return or focus loss it commits valid text to an
 * optional settings key and notifies its listener. Binding to a section and key registers the row
 * as a settings listener, and refresh then reads the value through storedText. Settings change
 * notices only queue an async re-read, which is skipped while the editor has focus. The number
 * subclass overrides isTextValid, store and storedText to accept integers in an inclusive range
 * and keep them as ints.
 */
#include "ui/KeloTextEditorPropertyComponent.h"

namespace KeloUI {

const juce::Colour KeloTextEditorPropertyComponent::invalidColour(0xffffa500);

KeloTextEditorPropertyComponent::KeloTextEditorPropertyComponent(const juce::String& name, int id)
    : KeloPropertyComponentBaseFullWidth(name, rowHeight), rowId(id)
{
    editor.setMultiLine(false);
    editor.setReturnKeyStartsNewLine(false);
    editor.addListener(this);
    addAndMakeVisible(editor);
}

KeloTextEditorPropertyComponent::~KeloTextEditorPropertyComponent()
{
    editor.removeListener(this);
    // The settings listener was added only when a section was bound, so removal follows the same
    // condition; the exists check skips the store once it is gone.
    if (section.isNotEmpty() && Kelo::ApplicationSettings::exists())
        Kelo::ApplicationSettings::getInstance()->removeListener(this);
    // Drops a re-read queued by settingsChanged, so handleAsyncUpdate cannot run on a destroyed
    // row.
    cancelPendingUpdate();
}

void KeloTextEditorPropertyComponent::bindToSettings(const Kelo::KString& newSection, const Kelo::KString& newKey,
                                                     const juce::String& newFallback)
{
    const bool wasBound = section.isNotEmpty();
    section = newSection;
    key = newKey;
    fallback = newFallback;
    // Only a first binding registers; rebinding an already bound row to another key does not add
    // the listener a second time.
    if (!wasBound && section.isNotEmpty())
        Kelo::ApplicationSettings::getInstance()->addListener(this);
    refresh();
}

void KeloTextEditorPropertyComponent::setText(const juce::String& text)
{
    // False means no change broadcast, so validation is called explicitly instead of relying on
    // textEditorTextChanged.
    editor.setText(text, false);
    validate();
}

void KeloTextEditorPropertyComponent::validate()
{
    if (isValid())
        editor.removeColour(juce::TextEditor::backgroundColourId);
    else
        editor.setColour(juce::TextEditor::backgroundColourId, invalidColour);
    editor.repaint();
}

bool KeloTextEditorPropertyComponent::commit()
{
    // Validating first makes the background match the text being judged, even if no edit preceded
    // the commit.
    validate();
    if (!isValid())
        return false;
    if (section.isNotEmpty())
        store(editor.getText());
    if (listener)
        listener->textPropertyCommitted(*this);
    return true;
}

void KeloTextEditorPropertyComponent::store(const juce::String& text)
{
    // The base stores the text trimmed: "  abc " is written as "abc".
    Kelo::ApplicationSettings::getInstance()->setString(section, key, Kelo::KString(text.trim().toRawUTF8()));
}

juce::String KeloTextEditorPropertyComponent::storedText() const
{
    Kelo::KString value = Kelo::ApplicationSettings::getInstance()->getString(
        section, key, Kelo::KString(fallback.toRawUTF8()));
    return juce::String::fromUTF8(value.c_str());
}

void KeloTextEditorPropertyComponent::refresh()
{
    if (section.isEmpty())
        return;
    // setText also validates, so a stored value that is now invalid shows the invalid background.
    setText(storedText());
}

void KeloTextEditorPropertyComponent::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    refresh();
}

void KeloTextEditorPropertyComponent::handleAsyncUpdate()
{
    // Someone else changed the settings; the user's unfinished edit wins.
    if (!editor.hasKeyboardFocus(true))
        refresh();
}

void KeloTextEditorPropertyComponent::resized()
{
    editor.setBounds(getContentArea());
}

KeloNumberPropertyComponent::KeloNumberPropertyComponent(const juce::String& name, int id)
    : KeloTextEditorPropertyComponent(name, id)
{
}

void KeloNumberPropertyComponent::setRange(int newMinimum, int newMaximum)
{
    minimum = newMinimum;
    maximum = newMaximum;
    validate();
}

bool KeloNumberPropertyComponent::isTextValid(const juce::String& text) const
{
    int value = 0;
    if (!Kelo::KString(text.toRawUTF8()).parseInt(value))
        return false;
    // Inclusive bounds: with setRange(1, 16), "16" passes while "17" and "abc" fail.
    return value >= minimum && value <= maximum;
}

int KeloNumberPropertyComponent::getValue(int otherwise) const
{
    int value = 0;
    // Returns otherwise for unparsable or out-of-range text, so callers never see a value outside
    // the range.
    if (!isTextValid(getText()) || !Kelo::KString(getText().toRawUTF8()).parseInt(value))
        return otherwise;
    return value;
}

void KeloNumberPropertyComponent::store(const juce::String& text)
{
    // Stores the editor's current value as an int through getValue; commit only reaches this after
    // validation has passed.
    Kelo::ApplicationSettings::getInstance()->setInt(section, key, getValue());
}

juce::String KeloNumberPropertyComponent::storedText() const
{
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    // An absent key shows the fallback text as it is, while a present key is formatted as a
    // decimal integer.
    if (!store->hasKey(section, key))
        return fallback;
    return juce::String(store->getInt(section, key, 0));
}

}  // namespace KeloUI
