// WindowGeometry: where the main window goes at start and what is stored about
// it. Keys in section "Current": "MainLeft", "MainTop", "MainWidth",
// "MainHeight", "StartMinimized" and "Version". The placement rules are plain
// functions of the stored values and the desktop, so they hold without a
// display.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Kelo {
class KIniFile;
}

namespace KeloUI {

struct WindowGeometry {
    static constexpr const char* section = "Current";
    /** Stored left/top when nothing was stored. */
    static constexpr int unset = -123456;

    int left = unset;
    int top = unset;
    int width = 0;   // 0: not stored
    int height = 0;

    /** Reads the stored geometry; width and height only for a resizable window. */
    static WindowGeometry read(const Kelo::KIniFile& ini, bool resizable);
    /** Writes left and top and, for a resizable window, width and height. */
    static void write(Kelo::KIniFile& ini, juce::Rectangle<int> bounds, bool resizable);

    /**
     * The window's bounds: the stored size (else the preferred size), centred on
     * workArea when a position is missing ((50, 50) when workArea is empty),
     * else the stored position, pulled back flush with an edge of desktop when
     * more than a third of the window lies beyond that edge.
     */
    juce::Rectangle<int> place(juce::Rectangle<int> preferredSize, juce::Rectangle<int> desktop,
                               juce::Rectangle<int> workArea) const;
};

}  // namespace KeloUI
