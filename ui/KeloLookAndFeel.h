// KeloLookAndFeel: the program's look-and-feel, created once at start-up and made
// JUCE's default. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KeloLookAndFeel : public juce::LookAndFeel_V4 {
public:
    KeloLookAndFeel();

    /** Creates the instance on first use. */
    static KeloLookAndFeel& getInstance();
    static bool exists();
    static void deleteInstance();

    /** Re-applies the colour scheme to every component of the window. */
    void updateWindow(juce::Component& window);
};
