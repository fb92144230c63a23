/*
 * Links the main view to the engine master obtained through Pk::getMaster(). The constructor sets
 * the master's log file paths and subscribes to master events. initialise() starts the master and
 * loads its settings unless parameter processing asked to close. run() and closing() forward to
 * the master while it is alive, and the destructor unsubscribes and then destroys it. Registered
 * buttons are kept as pairs of SafePointer and command id, and their clicks go through
 * performCommand(). The settings callbacks read and write the start-minimised flag, the version
 * and the window geometry in the "Current" section.
 */
#include "ui/KContentPanel.h"

#include "foundation/io/KIniFile.h"
#include "ui/KWindow.h"
#include "ui/KeloLookAndFeel.h"

namespace KeloUI {

KContentPanel::KContentPanel() : pageStack(*this)
{
    setWantsKeyboardFocus(true);
    Pk::TPKMaster* master = Pk::getMaster();
    master->setLogFilePath(Pk::TPKMaster::defaultLogFilePath(), Pk::TPKMaster::fallbackLogFilePath());
    addMasterListener(this);
}

KContentPanel::~KContentPanel()
{
    // Entries are SafePointers, so a button that was already deleted reads as null and is skipped
    // instead of dereferenced.
    for (auto& [button, id] : commandButtons)
        if (button != nullptr)
            button->removeListener(this);
    removeMasterListener(this);
    // The handler is cleared only while the master still exists, so it holds no pointer to this
    // panel when it is destroyed.
    if (Pk::isMasterAlive())
        Pk::getMaster()->setShowMessageHandler(nullptr);
    Pk::destroyMaster();
}

bool KContentPanel::initialise(const Kelo::KString& commandLine, float scale)
{
    Pk::TPKMaster* master = Pk::getMaster();
    master->initialise();
    // The handler is set after initialise() and before applyParameters(), so messages raised while
    // parameters are applied reach showMessage().
    master->setShowMessageHandler(this);
    master->applyParameters();
    // When applying parameters requested a close, settings are not loaded and the false result
    // makes the window quit the program.
    if (master->isCloseRequested())
        return false;
    master->loadSettings();
    return true;
}

void KContentPanel::run()
{
    if (Pk::isMasterAlive())
        Pk::getMaster()->run();
}

void KContentPanel::closing()
{
    if (Pk::isMasterAlive())
        Pk::getMaster()->shutdown();
    removeMasterListener(this);
}

void KContentPanel::handleCommandLine(const Kelo::KString& commandLine)
{
    // An empty or whitespace-only command line from a second start only brings the window forward
    // and never reaches the master.
    if (commandLine.trimmed().isEmpty()) {
        performCommand(ShowWindow);
        return;
    }
    if (!Pk::isMasterAlive())
        return;
    Pk::TPKMaster* master = Pk::getMaster();
    master->setCommandLine(commandLine);
    master->applyParameters();
    // A command line that makes the master request a close ends the program, as a close request
    // during startup does.
    if (master->isCloseRequested())
        juce::JUCEApplication::quit();
}

bool KContentPanel::wantsToBeShown() const
{
    // Without a master the window is shown; otherwise the NoShow bit of the master's flags keeps
    // it hidden.
    return !Pk::isMasterAlive() || (Pk::getMaster()->getFlags() & Pk::TPKMaster::NoShow) == 0;
}

bool KContentPanel::goBack()
{
    if (pageStack.top() == nullptr)
        return false;
    pageStack.pop();
    return true;
}

void KContentPanel::performCommand(int commandId)
{
    if (commandId != ShowWindow)
        return;
    if (KWindow* window = KWindow::getInstance())
        window->showRequest();
}

void KContentPanel::registerCommandButton(juce::Button& button, int commandId)
{
    // Registering a button again only replaces its command id, so each button has one entry and
    // one listener.
    for (auto& entry : commandButtons)
        if (entry.first == &button) {
            entry.second = commandId;
            return;
        }
    commandButtons.emplace_back(&button, commandId);
    button.addListener(this);
}

void KContentPanel::buttonClicked(juce::Button* button)
{
    for (auto& [registered, id] : commandButtons)
        if (registered == button) {
            performCommand(id);
            return;
        }
}

bool KContentPanel::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey) {
        goBack();
        return true;
    }
    return false;
}

void KContentPanel::loadingSettings(Kelo::KIniFile& iniFile)
{
    // Each read passes the current value as the default, so a missing key leaves the field
    // unchanged.
    startMinimised = iniFile.getBool(currentSection, "StartMinimized", startMinimised);
    storedVersion = iniFile.getString(currentSection, "Version", storedVersion);
    storedGeometry = WindowGeometry::read(iniFile, isResizable());
}

void KContentPanel::savingSettings(Kelo::KIniFile& iniFile)
{
    // Geometry and the start-minimised flag are written only when the panel sits inside a KWindow;
    // the version is always written.
    if (KWindow* window = findParentComponentOfClass<KWindow>()) {
        WindowGeometry::write(iniFile, window->getBounds(), isResizable());
        // A window that is minimised or hidden when settings are saved starts minimised next time.
        iniFile.setBool(currentSection, "StartMinimized", window->isMinimised() || !window->isVisible());
    }
    iniFile.setString(currentSection, "Version", Pk::TPKMaster::productVersion);
}

void KContentPanel::settingsApplied()
{
    // The settings may hold the other appearance.
    if (KeloLookAndFeel::exists())
        KeloLookAndFeel::getInstance().requestRecheck();
}

}  // namespace KeloUI
