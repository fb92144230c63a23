// KeloLookAndFeel: the one look-and-feel of the program, made JUCE's default on
// first use. It knows a light and a dark colour scheme plus the program's own
// colours (KeloColourIds) and paints buttons, tick boxes and text editors in the
// program's style. The scheme follows the setting "DarkMode" in section
// "Current"; a re-check can be requested from any thread and is carried out on
// the message thread.
//
// It is also a hot-plug listener: every hot-plug notice (the program puts it on
// the watcher at start and takes it off before it ends) re-checks the mode, so
// that the appearance follows the setting after a device came or went.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/core/AutoDelete.h"
#include "midi/hotplug/HotplugWatcher.h"

namespace KeloUI {

class KeloLookAndFeel : public juce::LookAndFeel_V4,
                        public Kelo::AutoDelete,
                        public Pk::HotplugWatcher::Listener,
                        private juce::AsyncUpdater {
public:
    ~KeloLookAndFeel() override;

    /** Creates the instance and installs it as the default look-and-feel on first use. Message thread. */
    static KeloLookAndFeel& getInstance();
    static bool exists();
    static void deleteInstance();

    /** Settings section and key of the mode, and its value names (0 light, 1 dark). */
    static constexpr const char* settingsSection = "Current";
    static constexpr const char* darkModeKey = "DarkMode";
    static const char* const modeNames[2];

    static const juce::LookAndFeel_V4::ColourScheme& lightScheme();
    static const juce::LookAndFeel_V4::ColourScheme& darkScheme();

    /** True while the dark scheme is installed (its window background is 0xff263238). */
    bool isDarkMode() const;
    /** The mode stored in the settings (false when the store holds nothing). */
    static bool isDarkModeStored();
    /** Stores the mode when it differs from the stored one and requests a re-check. Message thread. */
    void setDarkMode(bool dark);
    /** Asks for a comparison of the stored mode with the installed scheme; any thread. */
    void requestRecheck() { triggerAsyncUpdate(); }
    /** Carries out a pending re-check at once (message thread). */
    void recheckNow() { handleUpdateNowIfNeeded(); }

    // HotplugWatcher::Listener (timer thread): a device came or went, the mode is checked again.
    void hotplugEvent(int) override { requestRecheck(); }
    void hotplugRepeat(int) override { requestRecheck(); }
    /** MIDI only: asking for the kinds nobody watches would make the watcher poll them. */
    int getKinds() override { return Pk::HotplugWatcher::kindMidi; }

    /**
     * Installs the stored mode's scheme at once when it differs and tells the
     * component (and its children) that the look-and-feel changed.
     */
    void updateWindow(juce::Component& window);

    // Painting.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                     bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    /** The fill colour of a button in its current state (shared by the button painting and tests). */
    juce::Colour buttonFillColour(juce::Button& button, juce::Colour base, bool outlineMode, bool highlighted,
                                  bool down) const;

private:
    /** Window background of the installed scheme (dark mode is recognised by it). */
    juce::uint32 installedBackground = 0;

    KeloLookAndFeel();

    void handleAsyncUpdate() override;
    /** Installs a scheme and sets every colour of the program's table for it. */
    void applyScheme(bool dark);
    /** Switches to the stored mode when it differs; true when it switched. */
    bool followStoredMode();
};

}  // namespace KeloUI
