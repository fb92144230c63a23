// JUCEOEMApplication: the application object that JUCE drives. It claims the
// per-user single-instance channel, creates the look-and-feel and the main
// window, and tears everything down in order at quit.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ApplicationEventListener.h"
#include "app/InstanceChannel.h"
#include "ui/OEMWindow.h"

class JUCEOEMApplication : public juce::JUCEApplication, public Kelo::ApplicationEventListener {
public:
    JUCEOEMApplication();
    ~JUCEOEMApplication() override;

    const juce::String getApplicationName() override { return "Kelo Tessarin"; }
    const juce::String getApplicationVersion() override { return "0.6.0"; }
    /** JUCE's own lock is one file for all users; the per-user InstanceChannel replaces it. */
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override { quit(); }
    void suspended() override;
    void resumed() override;
    bool backButtonPressed() override;

    void hideMainWindow() override;
    void showMainWindow() override;

private:
    std::unique_ptr<KeloUI::OEMWindow> window;
    std::unique_ptr<Kelo::InstanceChannel> channel;

    /** False when this start was handed to a running copy and must end. */
    bool claimSingleInstance(const juce::String& commandLine);
};
