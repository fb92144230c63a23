// KeloLabel: the program's label. It carries a tooltip and reports its own
// text edits and moves through two hooks, so that owners can react without
// being listeners themselves. Message thread only.
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KeloLabel : public juce::Label, private juce::Label::Listener {
public:
    explicit KeloLabel(const juce::String& name = {}, const juce::String& text = {});
    ~KeloLabel() override;

    /** Called after the user edited the text. */
    std::function<void(KeloLabel&)> onTextEdited;
    /** Called after the label was moved or resized. */
    std::function<void(KeloLabel&)> onMoved;

    void moved() override;
    void resized() override;

private:
    void labelTextChanged(juce::Label* label) override;
};

}  // namespace KeloUI
