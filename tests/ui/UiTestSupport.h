// Helpers of the user-interface tests (message thread).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ApplicationSettings.h"
#include "ui/KeloLookAndFeel.h"

namespace UiTest {

/** Runs the message loop for ms milliseconds (timers, async updates, animations). */
inline void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

/** Sets the appearance and carries out the switch at once. */
inline void setDarkMode(bool dark)
{
    KeloLookAndFeel& lnf = KeloLookAndFeel::getInstance();
    lnf.setDarkMode(dark);
    lnf.recheckNow();
}

/** Restores light mode when a test ends. */
struct LightModeAfterwards {
    ~LightModeAfterwards() { setDarkMode(false); }
};

inline juce::Colour pixel(juce::Component& c, int x, int y)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).getPixelAt(x, y);
}

/** Directory for screenshots: $KELO_TEST_ARTEFACTS, else "ui-artefacts" in the working directory. */
inline juce::File artefactDirectory()
{
    juce::String dir = juce::SystemStats::getEnvironmentVariable("KELO_TEST_ARTEFACTS", {});
    juce::File result = dir.isNotEmpty() ? juce::File(dir)
                                         : juce::File::getCurrentWorkingDirectory().getChildFile("ui-artefacts");
    result.createDirectory();
    return result;
}

}  // namespace UiTest
