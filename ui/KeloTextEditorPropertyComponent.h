// Editable property rows. KeloTextEditorPropertyComponent is a full-width
// KeloTextEditor, optionally bound to a settings section and key. Every edit is
// validated: valid text keeps the normal background, invalid text turns it
// orange and is not taken. Return or losing the focus commits: a valid value is
// written to the bound key and the listener is told. Escape puts the stored
// value back. KeloNumberPropertyComponent accepts integers within a range.
// Message thread, except the store's change notice (its timer thread), which
// only triggers an asynchronous re-read.
#pragma once

#include "app/ApplicationSettings.h"
#include "ui/KeloPropertyComponentBase.h"
#include "ui/KeloTextEditor.h"

namespace KeloUI {

class KeloTextEditorPropertyComponent : public KeloPropertyComponentBaseFullWidth,
                                        protected juce::TextEditor::Listener,
                                        private Kelo::ApplicationSettings::Listener,
                                        private juce::AsyncUpdater {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        /** A valid value was committed (Return or focus lost). */
        virtual void textPropertyCommitted(KeloTextEditorPropertyComponent& row) {}
    };

    static constexpr int rowHeight = 30;
    static const juce::Colour invalidColour;  // 0xffffa500

    explicit KeloTextEditorPropertyComponent(const juce::String& name, int id = 0);
    ~KeloTextEditorPropertyComponent() override;

    void setListener(Listener* newListener) { listener = newListener; }
    /** The row ID given at construction (tells the listener which row committed). */
    int getRowId() const { return rowId; }
    /** Binds the row to a settings key and shows the stored value (fallback when absent). */
    void bindToSettings(const Kelo::KString& section, const Kelo::KString& key, const juce::String& fallback = {});
    void setText(const juce::String& text);
    juce::String getText() const { return editor.getText(); }
    KeloTextEditor& getEditor() { return editor; }

    /** True when the current text is acceptable. */
    bool isValid() const { return isTextValid(editor.getText()); }
    /** Validates the text and sets the editor's background (normal or orange). */
    void validate();
    /** Commits the current text: when valid, stores it (if bound) and tells the listener. False when invalid. */
    bool commit();

    void resized() override;
    void refresh() override;

protected:
    virtual bool isTextValid(const juce::String& text) const { return true; }
    /** Writes a valid text to the bound key. */
    virtual void store(const juce::String& text);
    /** The stored text of the bound key. */
    virtual juce::String storedText() const;

    Kelo::KString section, key;
    juce::String fallback;

private:
    KeloTextEditor editor;
    Listener* listener = nullptr;
    int rowId;

    void textEditorTextChanged(juce::TextEditor&) override { validate(); }
    void textEditorReturnKeyPressed(juce::TextEditor&) override { commit(); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override { commit(); }
    void settingsChanged() override { triggerAsyncUpdate(); }  // default timer thread
    void handleAsyncUpdate() override;
};

class KeloNumberPropertyComponent : public KeloTextEditorPropertyComponent {
public:
    explicit KeloNumberPropertyComponent(const juce::String& name, int id = 0);

    void setRange(int minimum, int maximum);
    /** The value of a valid text, else fallback. */
    int getValue(int fallback = 0) const;
    void setValue(int value) { setText(juce::String(value)); }

protected:
    bool isTextValid(const juce::String& text) const override;
    void store(const juce::String& text) override;
    juce::String storedText() const override;

private:
    int minimum = 0;
    int maximum = 2147483647;
};

}  // namespace KeloUI
