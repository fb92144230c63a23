#include "ui/KContentPanel.h"

#include "ui/KWindow.h"

KContentPanel::KContentPanel()
{
    Pk::TPKMaster* master = Pk::getMaster();
    master->setLogFilePath(Pk::TPKMaster::defaultLogFilePath(), Pk::TPKMaster::fallbackLogFilePath());
    addMasterListener(this);
}

KContentPanel::~KContentPanel()
{
    removeMasterListener(this);
    if (Pk::isMasterAlive())
        Pk::getMaster()->setShowMessageHandler(nullptr);
    Pk::destroyMaster();
}

bool KContentPanel::initialise(const Kelo::KString& commandLine, float scale)
{
    Pk::TPKMaster* master = Pk::getMaster();
    master->initialise();
    master->setShowMessageHandler(this);
    master->applyParameters();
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
    if (commandLine.trimmed().isEmpty()) {
        if (KWindow* window = KWindow::getInstance())
            window->showRequest();
        return;
    }
    if (!Pk::isMasterAlive())
        return;
    Pk::TPKMaster* master = Pk::getMaster();
    master->setCommandLine(commandLine);
    master->applyParameters();
    if (master->isCloseRequested())
        juce::JUCEApplication::quit();
}

bool KContentPanel::wantsToBeShown() const
{
    return !Pk::isMasterAlive() || (Pk::getMaster()->getFlags() & Pk::TPKMaster::NoShow) == 0;
}

void KContentPanel::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}
