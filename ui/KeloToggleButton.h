// KeloToggleButton: a tick-box toggle with a pointing-hand cursor while enabled
// and the normal cursor while disabled. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class KeloToggleButton : public juce::ToggleButton {
public:
    explicit KeloToggleButton(const juce::String& text = {}) : juce::ToggleButton(text) { enablementChanged(); }

protected:
    void enablementChanged() override
    {
        setMouseCursor(isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        juce::ToggleButton::enablementChanged();
    }
};

}  // namespace KeloUI
