// UiTextDump: writes what a window shows as text, for scripts that drive the
// real program (the program tests under Xvfb and in the kernel rig) and for
// bug reports. Started only when the environment variable KELO_UI_TEXT_DUMP
// names a file; then, twice a second (less often when a walk takes long), every showing label, button, property
// row and text editor is written with its bounds in the window, one line each:
//
//   KIND <tab> X <tab> Y <tab> WIDTH <tab> HEIGHT <tab> ID <tab> TEXT
//
// KIND is "label", "button", "row", "editor", "log" (one line per line of a
// read-only multi-line editor, the last 200 of them) or "listrow" (a visible
// row of a list, with its row number as ID and the model's name for it). The file is replaced
// whole (written beside it, then renamed) and only when the text changed.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeloUI {

class UiTextDump : private juce::Timer {
public:
    static constexpr const char* environmentVariable = "KELO_UI_TEXT_DUMP";

    /** Starts dumping root when the environment asks for it. */
    void startFromEnvironment(juce::Component& root);
    void stop() { stopTimer(); }
    /** The text of root as it would be written. */
    static juce::String describe(juce::Component& root);
    /** Writes now (when the text changed). */
    void writeNow();

private:
    juce::Component::SafePointer<juce::Component> root;
    juce::File file;
    juce::String lastText;

    static constexpr int intervalMs = 500;

    void timerCallback() override;
};

}  // namespace KeloUI
