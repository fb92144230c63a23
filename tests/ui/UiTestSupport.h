// Helpers of the user-interface tests (message thread).
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ApplicationSettings.h"
#include "ui/KeloLookAndFeel.h"

namespace UiTest {

/** Runs the message loop for ms milliseconds (timers, async updates, animations). */
inline void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

/** Runs the message loop until condition holds (true) or timeoutMs passed (false): the events the
    condition waits for are delivered by this very loop. */
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const uint32_t start = juce::Time::getMillisecondCounter();
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() - start > static_cast<uint32_t>(timeoutMs))
            return false;
        pump(5);
    }
    return true;
}

/** Sets the appearance and carries out the switch at once. */
inline void setDarkMode(bool dark)
{
    KeloUI::KeloLookAndFeel& lnf = KeloUI::KeloLookAndFeel::getInstance();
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
