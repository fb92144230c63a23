// main() of the user-interface tests: JUCE's message manager and the program's
// look-and-feel exist for the whole run, on this (the message) thread. No
// display is needed: components are created, clicked, laid out and
// snapshotted off-screen.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/core/AutoDelete.h"
#include "ui/KeloLookAndFeel.h"

using KeloUI::KeloLookAndFeel;

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        KeloLookAndFeel::getInstance();
        result = RUN_ALL_TESTS();
        Kelo::AutoDelete::deleteAll();  // look-and-feel, image cache, settings store
    }
    return result;
}
