/*
 * Hosts the content panel in a document window and drives startup. start() builds the content
 * under the message manager lock, initialises it, restores geometry, and shows or minimises the
 * window. A 30 ms timer then leads to an async update that runs the content once after the window
 * is up. A file-scope pointer makes the window reachable through getInstance(). Show requests from
 * other threads set showPending and go through the same update, while close, minimise and key
 * events are forwarded to the content.
 */
#include "ui/KWindow.h"

#include <cstdio>

#include "app/PkException.h"
#include "app/TPKMaster.h"
#include "ui/KContentPanel.h"
#include "ui/KeloLookAndFeel.h"

namespace KeloUI {

namespace {
KWindow* windowInstance = nullptr;
}

KWindow::KWindow(const juce::String& title)
    // Not on the desktop yet: JUCE maps a desktop window whenever it is brought to
    // the front, so the window only joins the desktop when it is to be shown.
    : juce::DocumentWindow(title, juce::Colours::white, juce::DocumentWindow::allButtons, false)
{
    // The pointer follows the newest window and is cleared in the destructor only if it still
    // points here.
    windowInstance = this;
    setUsingNativeTitleBar(true);
}

KWindow::~KWindow()
{
    // The timer and pending update are stopped first, so content->run() cannot start against a
    // panel being torn down.
    stopTimer();
    cancelPendingUpdate();
    // closing() lets the master shut down before the content component is removed.
    if (content)
        content->closing();
    clearContentComponent();
    content = nullptr;
    if (windowInstance == this)
        windowInstance = nullptr;
}

KWindow* KWindow::getInstance()
{
    return windowInstance;
}

juce::String KWindow::fatalErrorText(const Kelo::KString& message)
{
    return juce::String("The following error occured:\n") + juce::String::fromUTF8(message.c_str()) +
           "\nThis program will close now.";
}

void KWindow::start(const Kelo::KString& commandLine, bool startMinimized, int reserved)
{
    bool started = false;
    Kelo::KString failure;
    {
        // The lock lets start() be called off the message thread while it touches components.
        const juce::MessageManagerLock lock;
        try {
            Pk::TPKMaster* master = Pk::getMaster();
            master->setCommandLine(commandLine);
            content = createContent();
            // The window owns the content; content stays a non-owning alias for the calls below.
            setContentOwned(content, false);
            setResizable(content->isResizable(), false);
            setSize(content->getPreferredWidth(), content->getPreferredHeight());
            // The look is applied before settings load, so preparation sees it, and again after,
            // because the loaded settings may change it.
            KeloLookAndFeel::getInstance().updateWindow(*this);
            content->prepareWindow();
            if (!content->initialise(commandLine, 1.0f)) {
                juce::JUCEApplication::quit();
                // Returning here leaves start() directly, so a requested close quits without going
                // through fail().
                return;
            }
            // The settings are loaded now: appearance and geometry follow them.
            KeloLookAndFeel::getInstance().updateWindow(*this);
            restoreGeometry();
            // Either the caller's flag or the stored setting is enough to start minimised.
            startMinimised = startMinimized || content->isStartMinimised();
            // With NoShow the window never joins the desktop, but the run sequence still starts.
            if (content->wantsToBeShown()) {
                if (startMinimised)
                    showMinimised();
                else
                    showNow();
            }
            startState = RunPending;
            startTimer(30);
            started = true;
        } catch (const Pk::Exception& e) {
            // Exceptions are only recorded here; fail() runs after the lock has been released.
            failure = e.getMessage();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!started)
        fail(failure);
}

void KWindow::restoreGeometry()
{
    const juce::Rectangle<int> preferred(content->getPreferredWidth(), content->getPreferredHeight());
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Rectangle<int> desktop = displays.getTotalBounds(true);
    juce::Rectangle<int> workArea;
    if (const auto* primary = displays.getPrimaryDisplay())
        workArea = primary->userArea;
    // With no primary display the work area stays empty when the stored geometry places the
    // window.
    setBounds(content->getStoredGeometry().place(preferred, desktop, workArea));
}

void KWindow::fail(const Kelo::KString& message)
{
    std::fprintf(stderr, "Fatal Error: %s\n", message.c_str());
    // Exit code 1 is set before the box appears, so the program reports failure however the box is
    // closed.
    juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue(1);
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Fatal Error",
                                           fatalErrorText(message), "ok", nullptr,
                                           juce::ModalCallbackFunction::create([](int) {
                                               juce::JUCEApplication::quit();
                                           }));
}

void KWindow::timerCallback()
{
    // The timer acts once: the state advances, the timer stops, and the run itself happens in
    // handleAsyncUpdate().
    if (startState == RunPending) {
        startState = Running;
        stopTimer();
        triggerAsyncUpdate();
    }
}

void KWindow::handleAsyncUpdate()
{
    if (showPending) {
        showPending = false;
        showNow();
    }
    // contentStarted keeps run() to a single call, even when later updates arrive for show
    // requests.
    if (startState == Running && content && !contentStarted) {
        contentStarted = true;
        content->run();
        content->refreshButtons();
    }
}

void KWindow::handleCommandLine(const Kelo::KString& commandLine)
{
    if (content)
        content->handleCommandLine(commandLine);
}

void KWindow::showRequest()
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread()) {
        showNow();
        return;
    }
    // From another thread only a flag is set; the window is shown later on the message thread.
    showPending = true;
    triggerAsyncUpdate();
}

void KWindow::joinDesktop()
{
    // The window joins the desktop once; later shows reuse its peer.
    if (isOnDesktop())
        return;
    addToDesktop();
    // The native title bar shows no icon of ours: the icon goes to the window
    // system through the peer, which exists only from here on.
    const juce::Image icon = createWindowIcon();
    if (icon.isValid())
        if (auto* peer = getPeer())
            peer->setIcon(icon);
}

void KWindow::showMinimised()
{
    joinDesktop();
    setVisible(true);
    setMinimised(true);
}

void KWindow::showNow()
{
    joinDesktop();
    setVisible(true);
    // Before the content runs, a window started minimised stays minimised; after that a show
    // request restores it.
    if (contentStarted && isMinimised())
        setMinimised(false);
    toFront(true);
}

void KWindow::setSuspended(bool isSuspended)
{
    if (content)
        content->setSuspended(isSuspended);
}

void KWindow::closeButtonPressed()
{
    // Without content the window quits at once.
    if (!content || content->mayClose())
        juce::JUCEApplication::quit();
}

void KWindow::minimisationStateChanged(bool isNowMinimised)
{
    // Minimising suspends the content, and restoring the window resumes it.
    if (content)
        content->setSuspended(isNowMinimised);
}

bool KWindow::keyPressed(const juce::KeyPress& key)
{
    // Keys that no child took (nothing inside has the focus) go to the content.
    if (content && content->keyPressed(key))
        return true;
    return juce::DocumentWindow::keyPressed(key);
}

}  // namespace KeloUI
