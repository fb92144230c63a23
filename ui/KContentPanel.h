// KContentPanel: base of the main view. It ties the window to the engine master:
// its constructor points the master's log file at /tmp, initialise() brings the
// master up to its loaded settings, run() lets it run, closing() shuts it down,
// and its destructor destroys the master. Message thread only, except
// showMessage(), which the master calls on whatever thread logs.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/PKMasterListener.h"
#include "app/TPKMaster.h"

class KContentPanel : public juce::Component,
                      public juce::AsyncUpdater,
                      public Pk::TPKMaster::ShowMessageHandler,
                      public Pk::PKMasterListener {
public:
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
    virtual bool mayClose() { return true; }
    virtual void refreshButtons() {}
    /** The window stays hidden while this is false ("noshow"). */
    virtual bool wantsToBeShown() const;
    void setSuspended(bool isSuspended) { suspended = isSuspended; }

    void showMessage(const Kelo::KString& text, int level) override {}

    int getPreferredWidth() const { return preferredWidth; }
    int getPreferredHeight() const { return preferredHeight; }

    void paint(juce::Graphics& g) override;
    void handleAsyncUpdate() override {}

protected:
    int preferredWidth = 400;
    int preferredHeight = 500;
    bool suspended = false;
};
