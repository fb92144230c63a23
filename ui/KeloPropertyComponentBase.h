// The base of the program's property rows: a name (default "KeloProp"), an
// optional second line (description) and a label indent, painted in the
// property label colour. Rows with a control put it in getContentArea(): after
// the name area, one pixel short of the bottom. KeloTextPropertyComponent is a
// row of text only; KeloPropertyComponentBaseFullWidth gives its content the
// whole row. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KeloPropertyComponentBase : public juce::PropertyComponent {
public:
    KeloPropertyComponentBase(const juce::String& name, int rowHeight);

    void setDescription(const juce::String& text);
    // No row sets its indent yet (all use the default); kept as the rows' indent option.
    /** Indent of the name; a negative value restores the default (a tenth of the row height, at most 10). */
    void setLabelIndent(int indent);
    int getLabelIndent() const;

    /** Where the row's control goes. */
    virtual juce::Rectangle<int> getContentArea() const;
    /** Width of the name area (controls start after it). */
    virtual int getNameAreaWidth() const;

    void paint(juce::Graphics& g) override;
    void refresh() override {}

protected:
    /** Paints name and description into area. */
    void paintName(juce::Graphics& g, juce::Rectangle<int> area);

private:
    juce::String description;
    int labelIndent = -1;
};

class KeloTextPropertyComponent : public KeloPropertyComponentBase {
public:
    explicit KeloTextPropertyComponent(const juce::String& text, int rowHeight = 24)
        : KeloPropertyComponentBase(text, rowHeight)
    {
    }
    int getNameAreaWidth() const override { return getWidth(); }
};

class KeloPropertyComponentBaseFullWidth : public KeloPropertyComponentBase {
public:
    KeloPropertyComponentBaseFullWidth(const juce::String& name, int rowHeight)
        : KeloPropertyComponentBase(name, rowHeight)
    {
    }
    int getNameAreaWidth() const override { return 0; }
    juce::Rectangle<int> getContentArea() const override;
    void paint(juce::Graphics&) override {}
};

}  // namespace KeloUI
