// KContentPanel: base of the main view. It ties the window to the engine master:
// its constructor points the master's log file at /tmp, initialise() brings the
// master up to its loaded settings, run() lets it run, closing() shuts it down,
// and its destructor destroys the master. It also holds the page stack, carries
// out the window commands and keeps the window's settings (geometry, start
// minimised). Message thread only, except showMessage(), which the master calls
// on whatever thread logs.
#pragma once

#include <map>

#include "app/PKMasterListener.h"
#include "app/TPKMaster.h"
#include "ui/KContentBase.h"
#include "ui/RootWindowController.h"
#include "ui/WindowGeometry.h"

namespace KeloUI {

class KContentPanel : public KContentBase,
                      public juce::Button::Listener,
                      public Pk::TPKMaster::ShowMessageHandler,
                      public Pk::PKMasterListener {
public:
    /** Commands of performCommand(). */
    enum Command { OpenSettings = 13, ShowWindow = 100 };
    static constexpr const char* currentSection = "Current";

    KContentPanel();
    ~KContentPanel() override;

    /** Title, preferred size and children; called once after the window set the content. */
    virtual void prepareWindow() {}
    /** Starts the master up to its loaded settings; false when the program is to close at once. */
    virtual bool initialise(const Kelo::KString& commandLine, float scale);
    /** First timer tick after the window is shown: the master runs. */
    virtual void run();
    /** Before the window is destroyed: the master shuts down. */
    virtual void closing();
    /** A second start's command line: empty shows the window, anything else goes to the master. */
    virtual void handleCommandLine(const Kelo::KString& commandLine);
    virtual bool isResizable() const { return true; }
    /** Asked by the close button; true lets the program quit. */
    virtual bool mayClose() { return true; }
    virtual void refreshButtons() {}
    /** The window stays hidden while this is false ("noshow"). */
    virtual bool wantsToBeShown() const;
    /** Escape: pops the top page; true when there was one. */
    virtual bool goBack();
    /** Carries out a command; the base knows ShowWindow (100). Other ids are ignored. */
    virtual void performCommand(int commandId);
    /** Clicking button runs the command. */
    // Nothing registers a button yet (the main view listens to its own); kept as the base's command binding.
    void registerCommandButton(juce::Button& button, int commandId);

    void setSuspended(bool isSuspended) { suspended = isSuspended; }
    bool isSuspended() const { return suspended; }

    RootWindowController& getPageStack() { return pageStack; }
    /** The geometry read with the settings (position unset before they were loaded). */
    const WindowGeometry& getStoredGeometry() const { return storedGeometry; }
    // Nothing reads it yet; kept so that a later version can tell which version wrote the settings.
    const Kelo::KString& getStoredVersion() const { return storedVersion; }

    void showMessage(const Kelo::KString& text, int level) override {}

    bool keyPressed(const juce::KeyPress& key) override;
    void buttonClicked(juce::Button* button) override;

    // PKMasterListener (message thread).
    void loadingSettings(Kelo::KIniFile& iniFile) override;
    void savingSettings(Kelo::KIniFile& iniFile) override;
    void settingsApplied() override;

protected:
    bool suspended = false;

private:
    RootWindowController pageStack;
    // Safe pointers: a subclass's buttons are gone by the time this base is destroyed.
    std::vector<std::pair<juce::Component::SafePointer<juce::Button>, int>> commandButtons;
    WindowGeometry storedGeometry;
    Kelo::KString storedVersion;
};

}  // namespace KeloUI
