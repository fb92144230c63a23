/*
 * Runs the GUI program's lifetime under JUCE. The constructor installs the GUI master factory and
 * records the executable's path before any master is created. initialise settles the
 * single-instance role first, and only a start that may run goes on to watch quit signals, install
 * the look-and-feel, register it with the hot-plug watcher and open the window. shutdown undoes
 * this in a fixed order, closing the channel first so no forwarded command line arrives during
 * teardown. The methods that forward to the window do nothing while no window exists, as after a
 * start that handed its command line on.
 */
#include "program/JUCEOEMApplication.h"

#include <cstdio>

#include "program/ProcessConventions.h"
#include "program/TJucePKMaster.h"
#include "foundation/core/AutoDelete.h"
#include "foundation/log/KLog.h"
#include "midi/hotplug/HotplugWatcher.h"
#include "ui/KeloLookAndFeel.h"
#include "ui/OEMWindow.h"

using KeloUI::KeloLookAndFeel;
using KeloUI::OEMWindow;

namespace {

// Passed to Pk::setMasterFactory, so the master created later is the JUCE one, whose messages
// become message boxes.
Pk::TPKMaster* createGuiMaster()
{
    return new Pk::TJucePKMaster;
}

// Converts through the UTF-8 bytes of the JUCE string.
Kelo::KString toKString(const juce::String& text)
{
    return Kelo::KString(text.toRawUTF8());
}

}  // namespace

JUCEOEMApplication::JUCEOEMApplication()
{
    Pk::setMasterFactory(createGuiMaster);
    auto file = juce::File::getSpecialLocation(juce::File::currentApplicationFile);
    Pk::TPKMaster::setApplicationFilePath(toKString(file.getFullPathName()));
}

JUCEOEMApplication::~JUCEOEMApplication() = default;

// Returns true both for the primary copy and when the channel cannot be set up, so a broken
// channel never stops the program from starting; only a secondary start returns false, and it sets
// exit code 1 when the running copy did not take the line.
bool JUCEOEMApplication::claimSingleInstance(const juce::String& commandLine)
{
    channel = std::make_unique<Kelo::InstanceChannel>(Pk::TPKMaster::programBaseName());
    auto role = channel->claim([](const Kelo::KString& forwarded) {
        // Listener thread: hand the command line to the message thread.
        juce::String text = juce::String::fromUTF8(forwarded.c_str());
        // callAsync moves the call off the listener thread, and the application object is looked
        // up again when the message runs rather than being captured.
        juce::MessageManager::callAsync([text] {
            if (auto* app = dynamic_cast<JUCEOEMApplication*>(juce::JUCEApplicationBase::getInstance()))
                app->anotherInstanceStarted(text);
        });
    });
    switch (role) {
    case Kelo::InstanceChannel::Role::Primary:
        return true;
    case Kelo::InstanceChannel::Role::Unavailable:
        std::fprintf(stderr, "Single-instance channel not available (%s); running without it.\n",
                     channel->lastError().c_str());
        channel.reset();
        return true;
    case Kelo::InstanceChannel::Role::Secondary:
        break;
    }
    if (!channel->forward(toKString(commandLine))) {
        std::fprintf(stderr, "Kelo Tessarin is already running but did not take the command line (%s).\n",
                     channel->lastError().c_str());
        setApplicationReturnValue(1);
    }
    // A secondary copy never listens, so its channel is released before the quit.
    channel.reset();
    return false;
}

void JUCEOEMApplication::initialise(const juce::String& commandLine)
{
    // A secondary start quits before any window or look-and-feel exists, which is why shutdown
    // checks exists() and the window pointer instead of assuming them.
    if (!claimSingleInstance(commandLine)) {
        quit();
        return;
    }
    ProcessConventions::watchQuitSignals();
    juce::LookAndFeel::setDefaultLookAndFeel(&KeloLookAndFeel::getInstance());
    // The appearance is checked again after every hot-plug notice.
    Pk::HotplugWatcher::getInstance()->addListener(&KeloLookAndFeel::getInstance());
    window = std::make_unique<OEMWindow>(getApplicationName());
    window->start(toKString(commandLine), false, 0);
}

void JUCEOEMApplication::shutdown()
{
    channel.reset();  // no forwarded command lines from here on
    // Waits for a notice under way; the look-and-feel hears no more of the watcher.
    if (KeloLookAndFeel::exists() && Pk::HotplugWatcher::exists())
        Pk::HotplugWatcher::getInstance()->removeListener(&KeloLookAndFeel::getInstance());
    // The window is destroyed before the auto-deleted objects and before the look-and-feel it
    // draws with.
    window.reset();
    Kelo::AutoDelete::deleteAll();
    Kelo::ErrorMessageCallback::freeRegistry();
    KeloLookAndFeel::deleteInstance();
    ProcessConventions::stopWatchingQuitSignals();
}

void JUCEOEMApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    if (window)
        window->handleCommandLine(toKString(commandLine));
}

void JUCEOEMApplication::suspended()
{
    if (window)
        window->setSuspended(true);
}

void JUCEOEMApplication::resumed()
{
    if (window)
        window->setSuspended(false);
}

// Reports the button as handled only when a window exists and that window handled it.
bool JUCEOEMApplication::backButtonPressed()
{
    return window && window->backButtonPressed();
}

void JUCEOEMApplication::hideMainWindow()
{
    if (window)
        window->setVisible(false);
}

void JUCEOEMApplication::showMainWindow()
{
    if (window)
        window->setVisible(true);
}
