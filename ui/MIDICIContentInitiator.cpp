/*
 * Implements the main window content of the MIDI-CI tool and the initiator that drives it.
 * MIDICIContentBase builds the header, status line, port row, device list and traffic log, and
 * routes their clicks. It keeps the status current through an atomic flag plus an async update and
 * registers traffic monitors with the MIDI manager. MIDICIContentInitiator::run starts the panel,
 * then obtains the local device and applies its identity from settings. It then restores the
 * device's ports by name, configures it as initiator and responder, and starts the factory.
 * closing and the destructor undo those registrations before members go.
 */
#include "ui/MIDICIContentInitiator.h"

#include <unistd.h>

#include "app/ApplicationSettings.h"
#include "app/PkException.h"
#include "app/TPKMaster.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIText.h"
#include "ui/KWindow.h"
#include "ui/MIDICIViewTexts.h"
#include "ui/KeloFonts.h"

namespace KeloUI {

using Kelo::KString;

namespace {

juce::String toJuce(const KString& text)
{
    return juce::String::fromUTF8(text.c_str());
}

}  // namespace

// ---------------------------------------------------------------- MIDICIContentBase

MIDICIContentBase::MIDICIContentBase()
    : logo("kelologo_light.png"),
      settingsButton("gear_light.svg"),
      title("title", toJuce(KString(Pk::TPKMaster::productName) + " " + Pk::TPKMaster::productVersion)),
      status("status", "Local MUID: "),
      newMUIDButton("new MUID"),
      discoverButton("discover"),
      portLine(initializingText, "midi_icon_light.svg", 24),
      clearButton("clear"),
      hexToggle("hex"),
      logGrip(&trafficLog, ResizeGrip::TopEdge)
{
    logo.setImageHeight(32);
    logo.setInterceptsMouseClicks(false, false);
    settingsButton.setImageHeight(32);
    settingsButton.setInnerMargins(10, 10, 10, 10);
    settingsButton.sizeToImage();
    settingsButton.setTooltip("settings");
    // Not through registerCommandButton: the base would still reach for the
    // button in its destructor, after this class's members are gone.
    settingsButton.addListener(this);
    title.setFont(KeloFonts::make(24.0f));
    title.setJustificationType(juce::Justification::centred);
    title.setInterceptsMouseClicks(false, false);
    // The status line names the local device: a click shows (and edits) its Discovery identity.
    status.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    status.setTooltip("Discovery Info of this device");
    // Clicks on the status label go to statusClick; the destructor removes that listener again.
    status.addMouseListener(&statusClick, false);
    for (KeloButton* button : {&newMUIDButton, &discoverButton, &clearButton}) {
        button->addListener(this);
        // Each button keeps its own width, but its height becomes 20.
        button->setSize(button->getWidth(), 20);
    }
    // Both stay disabled until refreshStatus sees an open device.
    newMUIDButton.setEnabled(false);
    discoverButton.setEnabled(false);
    hexToggle.setTooltip("log received and\nsent MIDI messages\nin hex format");
    hexToggle.addListener(this);
    portLine.setTarget(this);
    portLine.addListener(this);

    // The unique_ptr owns the device list; the viewport only shows it (false), and the destructor
    // detaches it first.
    deviceList = std::make_unique<RemoteDeviceComponent>(&getPageStack());
    body.setViewedComponent(deviceList.get(), false);

    // The log starts at 10 × 150; the grip takes its size from there until the
    // stored size is read with the settings.
    trafficLog.setSize(10, 150);
    logGrip.setCurrentSize(150);
    logGrip.onSizeChanged = [this](ResizeGrip&) { requestRelayout(); };
    // Watching the log's size lets componentMovedOrResized relayout whenever the grip or anything
    // else resizes it.
    trafficLog.addComponentListener(this);

    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&logo, &settingsButton, &title, &topLine, &status, &newMUIDButton,
                                                 &discoverButton, &portLine, &middleLine, &body, &logGrip,
                                                 &clearButton, &hexToggle, &trafficLog})
        addAndMakeVisible(child);
    Kelo::ErrorMessageCallback::add(this);
    // With true the follower also hears moves over every child, so it sees the mouse anywhere in
    // the view.
    addMouseListener(&tooltipFollower, true);
}

void MIDICIContentBase::TooltipFollower::mouseMoved()
{
    // The tooltip window is created on the first move after a reset, with a 700 ms delay before
    // tips appear.
    if (!view.tooltips)
        view.tooltips = std::make_unique<juce::TooltipWindow>(&view, 700);
    // Every move restarts the timer, so it fires only after the mouse has rested for
    // tooltipRestMs.
    startTimer(tooltipRestMs);
}

void MIDICIContentBase::TooltipFollower::mouseExit(const juce::MouseEvent& event)
{
    // Exit events also come when the mouse crosses between children; the window is dropped only
    // once the pointer has left the view's screen bounds.
    if (view.tooltips && !view.getScreenBounds().contains(event.getScreenPosition())) {
        stopTimer();
        view.tooltips.reset();
    }
}

void MIDICIContentBase::TooltipFollower::timerCallback()
{
    // The mouse rested: a tooltip shown by now has been read.
    stopTimer();
    view.tooltips.reset();
}

MIDICIContentBase::~MIDICIContentBase()
{
    // The log goes with this class's members, before the base lets go of the
    // master: no more lines from the master, the error callback or the monitors.
    if (Pk::isMasterAlive())
        Pk::getMaster()->setShowMessageHandler(nullptr);
    masterForwardsLines = false;
    Kelo::ErrorMessageCallback::remove(this);
    // Stopping does nothing if the monitors were never registered.
    stopTrafficMonitors();
    if (device)
        device->removeListener(this);
    device = nullptr;
    removeMouseListener(&tooltipFollower);
    tooltipFollower.stopTimer();
    status.removeMouseListener(&statusClick);
    tooltips.reset();
    trafficLog.removeComponentListener(this);
    // The device list lets go of the device and leaves the viewport before the members it depends
    // on are destroyed.
    deviceList->detach();
    body.setViewedComponent(nullptr, false);
    // Drops a queued status refresh, so handleAsyncUpdate cannot run on a half-destroyed view.
    cancelPendingUpdate();
}

void MIDICIContentBase::prepareWindow()
{
    // No window setup once the master is closing.
    if (Pk::isMasterAlive() && Pk::getMaster()->isCloseRequested())
        return;
    if (KWindow* window = KWindow::getInstance())
        window->setName(title.getText());
    setPreferredSize(400, 500);
    requestRelayout();
}

bool MIDICIContentBase::initialise(const KString& commandLine, float scale)
{
    // From here on the master hands every line it logs to showMessage, the
    // lines of its own start included.
    Pk::getMaster()->setShowMessageHandler(this);
    masterForwardsLines = true;
    return KContentPanel::initialise(commandLine, scale);
}

void MIDICIContentBase::settingsApplied()
{
    KContentPanel::settingsApplied();
    // Once settings are applied, the grip reads its stored height, replacing the 150 set in the
    // constructor, and the log follows the log window's font size.
    logGrip.attach(currentSection, logHeightKey);
    trafficLog.bindFontSizeToSettings(KLogWindow::settingsSection);
    requestRelayout();
}

void MIDICIContentBase::startTextDump()
{
    textDump.startFromEnvironment(*this);
}

void MIDICIContentBase::closing()
{
    // The text dump stops first, so nothing is written through it during shutdown.
    textDump.stop();
    // The engine's shutdown lines go to the log file only: the window closes
    // with it, and after a busy session every line inserted here would lay out
    // the log's whole text again while the close waits.
    trafficLog.closeLog();
    stopTrafficMonitors();
    deviceList->detach();
    KContentPanel::closing();
}

void MIDICIContentBase::startTrafficMonitors()
{
    // exchange makes registration happen once: a second start returns at once, and stop
    // unregisters only after a start.
    if (monitorsRegistered.exchange(true))
        return;
    Pk::MidiManager* manager = Pk::MidiManager::getInstance();
    manager->addIncomingListener(&incomingMonitor);
    manager->addOutgoingListener(&outgoingMonitor);
    manager->addControlListener(&portNotices);
}

void MIDICIContentBase::stopTrafficMonitors()
{
    // The flag is cleared even when the MIDI manager no longer exists, and only the unregistering
    // is skipped.
    if (!monitorsRegistered.exchange(false) || !Pk::MidiManager::exists())
        return;
    Pk::MidiManager* manager = Pk::MidiManager::getInstance();
    manager->removeIncomingListener(&incomingMonitor);
    manager->removeOutgoingListener(&outgoingMonitor);
    manager->removeControlListener(&portNotices);
}

void MIDICIContentBase::performCommand(int commandId)
{
    if (commandId == OpenSettings) {
        // A fresh settings page is pushed unless one is already on top. An open page lower in the
        // stack is closed first, so only one exists, and the window is shown either way.
        if (!findSettingsPage() || getPageStack().top() != findSettingsPage()) {
            if (MIDICISettings* open = findSettingsPage())
                getPageStack().close(open);
            getPageStack().push(new MIDICISettings(device, this), RootWindowController::FromRight);
        }
        KContentPanel::performCommand(ShowWindow);
        return;
    }
    KContentPanel::performCommand(commandId);
}

MIDICISettings* MIDICIContentBase::findSettingsPage()
{
    RootWindowController& stack = getPageStack();
    // Settings pages are looked for among this component's children and count only while the stack
    // still contains them.
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* page = dynamic_cast<MIDICISettings*>(getChildComponent(i)))
            if (stack.contains(page))
                return page;
    return nullptr;
}

EditDiscoveryPanel* MIDICIContentBase::openLocalDiscoveryInfo()
{
    // Returns null before a local device exists.
    if (!device)
        return nullptr;
    auto* panel = new EditDiscoveryPanel(*device);
    getPageStack().push(panel, RootWindowController::FromRight);
    return panel;
}

void MIDICIContentBase::settingsClosed()
{
    readAutoInquire();
}

void MIDICIContentBase::readAutoInquire()
{
    if (!device)
        return;
    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    // Re-read whenever the settings page closes, so changed auto-inquire switches take effect at
    // once.
    device->profileHandler().setAutoInquire(settings->getBool(portsSection, "AutoInquireProfiles", true));
    device->propertyExchangeHandler().setAutoInquire(settings->getBool(portsSection, "AutoInquireResources", true));
    // The least time between two Property Exchange chunks of one request (0: as fast as the output takes them).
    device->propertyExchangeHandler().setChunkInterval(settings->getInt(portsSection, "PEChunkIntervalMs", 0));
    // What remote devices may make the program hold for them, in MiB (at least 4).
    if (Pk::MIDI2Factory::exists()) {
        // The default is the library limit converted from bytes to MiB with >> 20. The result is
        // shifted back with << 20, and a negative setting becomes 0. Example: a 16 MiB limit reads
        // as 16 and is set back as 16 << 20 bytes.
        const int budgetMiB = settings->getInt(portsSection, "PeerMemoryBudgetMB",
                                               static_cast<int>(Pk::MIDICIMemoryBudget::DefaultLimit >> 20));
        Pk::MIDI2Factory::getInstance()->peerMemory().setLimit(static_cast<size_t>(budgetMiB < 0 ? 0 : budgetMiB) << 20);
    }
}

void MIDICIContentBase::setShowHex(bool on)
{
    showHex = on;
    hexToggle.setToggleState(on, juce::dontSendNotification);
    // A toggle is saved at once under the current section.
    Kelo::ApplicationSettings::getInstance()->setBool(currentSection, showHexKey, on);
}

void MIDICIContentBase::readShowHex()
{
    // The current value serves as the default, so a missing key leaves the display as it was.
    showHex = Kelo::ApplicationSettings::getInstance()->getBool(currentSection, showHexKey, showHex.load());
    hexToggle.setToggleState(showHex.load(), juce::dontSendNotification);
}

void MIDICIContentBase::buttonClicked(juce::Button* button)
{
    if (button == &discoverButton)
        discover(false);
    else if (button == &newMUIDButton)
        discover(true);
    else if (button == &clearButton)
        trafficLog.clearLog();
    else if (button == &hexToggle)
        setShowHex(hexToggle.getToggleState());
    else if (button == &settingsButton)
        performCommand(OpenSettings);
    else
        KContentPanel::buttonClicked(button);
}

void MIDICIContentBase::discover(bool withNewMUID)
{
    // Discovery needs a device that exists and is open.
    if (!device || !device->isOpen())
        return;
    // Known remotes are cleared first, so the list only holds devices that answer this round; with
    // a new MUID the device also drops its own MUID first.
    Pk::MIDI2Factory::getInstance()->clearRemotes();
    if (withNewMUID)
        device->invalidateOwnMUID();
    device->discoverNow(false);
    requestStatusRefresh();
}

void MIDICIContentBase::propertyButtonClicked(KeloButtonPropertyComponent& row)
{
    if (&row == &portLine)
        openPortPage();
}

SelectMIDIPairPanel* MIDICIContentBase::openPortPage()
{
    if (!device)
        return nullptr;
    // The page starts from the device's current input and output, and its choice comes back
    // through midiPairChosen.
    auto* panel = new SelectMIDIPairPanel(this, device->getInput(), device->getOutput());
    getPageStack().push(panel, RootWindowController::FromRight);
    return panel;
}

void MIDICIContentBase::midiPairChosen(Pk::MIDIAlias* input, Pk::MIDIAlias* output)
{
    // A pair is applied only when both ports are given.
    if (!device || !input || !output)
        return;
    device->setPorts(input, output);
    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    // Ports are remembered by name so that run can look them up again through the alias manager on
    // the next start.
    settings->setString(portsSection, inputKey, input->getName());
    settings->setString(portsSection, outputKey, output->getName());
    requestStatusRefresh();
}

void MIDICIContentBase::requestStatusRefresh()
{
    // Any number of requests before the update runs collapse into one refreshStatus.
    statusPending = true;
    triggerAsyncUpdate();
}

void MIDICIContentBase::handleAsyncUpdate()
{
    KContentBase::handleAsyncUpdate();
    // Clearing the flag before refreshing means a request made during the refresh schedules
    // another one.
    if (statusPending.exchange(false))
        refreshStatus();
}

void MIDICIContentBase::refreshStatus()
{
    KString text;
    if (!device) {
        text = portLineText(false, KString(), KString(), 0, false);
    } else {
        Pk::MIDIAlias* input = device->getInput();
        Pk::MIDIAlias* output = device->getOutput();
        text = portLineText(true, input ? input->getName() : KString(), output ? output->getName() : KString(),
                            device->getState(), device->isEnabled());
    }
    // Rename and repaint only when the text actually changed.
    if (portLine.getName() != toJuce(text)) {
        portLine.setName(toJuce(text));
        portLine.repaint();
    }
    // Without a device the status shows the text for MUID 0.
    status.setText("Local MUID: " + toJuce(Pk::muidToText(device ? device->getMUID() : Pk::muid_t(0))),
                   juce::dontSendNotification);
    hexToggle.setToggleState(showHex.load(), juce::dontSendNotification);
    // Discover and new MUID are usable only while the device is open.
    const bool open = device && device->isOpen();
    newMUIDButton.setEnabled(open);
    discoverButton.setEnabled(open);
}

void MIDICIContentBase::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    if (&component == &trafficLog && wasResized)
        requestRelayout();
}

void MIDICIContentBase::deviceChanged(Pk::MIDI2Device*)
{
    requestStatusRefresh();
}

void MIDICIContentBase::muidInvalidated(Pk::MIDI2Device*, Pk::muid_t, bool)
{
    requestStatusRefresh();
}

// ---------------------------------------------------------------- MIDICIContentInitiator

MIDICIContentInitiator::MIDICIContentInitiator() = default;

MIDICIContentInitiator::~MIDICIContentInitiator() = default;

KString MIDICIContentInitiator::deviceNameForHost(const KString& hostName)
{
    KString host = hostName;
    // Only the first label of a dotted name is kept: "studio.local" becomes "studio".
    const int dot = host.indexOf('.');
    if (dot >= 0)
        host = host.left(dot);
    // A host name is letters, digits and hyphens; anything else (or nothing) is unusable.
    for (int i = 0; i < host.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(host.c_str()[i]);
        // A control character, DEL or an apostrophe drops the whole host, leaving just
        // deviceSuffix.
        if (c < 0x20 || c == 0x7F || c == '\'') {
            host = KString();
            break;
        }
    }
    return host + deviceSuffix;
}

void MIDICIContentInitiator::applyIdentity(Pk::MIDI2Device& localDevice)
{
    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    Pk::MIDICIPropertyExchangeData& properties = localDevice.identity().properties();
    properties.setManufacturerText("Kelo Works");
    properties.setFamilyText("MIDI Software");
    properties.setModelText(Pk::TPKMaster::productName);
    properties.setVersionText(Pk::TPKMaster::productVersion);
    // Values from the settings file are taken only when they are in range.
    const int streams = settings->getInt(portsSection, "PEMaxStreams", properties.maxSimultaneousRequests());
    // A stream count outside the view's minimum and maximum keeps the current value.
    if (streams >= MIDICIViewTexts::minimumPEStreams && streams <= MIDICIViewTexts::maximumPEStreams)
        properties.setMaxSimultaneousRequests(streams);
    // How long a peer may keep what a Get returned, in seconds ("cacheTime" of
    // the reply header; 0 leaves it out). A negative number keeps the default.
    Pk::MIDICIPropertyExchangeHandler& exchange = localDevice.propertyExchangeHandler();
    const int cacheSeconds = settings->getInt(portsSection, "PECacheTime", exchange.cacheTime());
    if (cacheSeconds >= 0)
        exchange.setCacheTime(cacheSeconds);

    // The discovery data is copied, edited and set back as a whole.
    Pk::DiscoveryData data = localDevice.identity().discoveryData();
    data.manufacturer = Pk::MIDI2Device::OwnManufacturerID;
    data.family = 0x0001;
    data.model = 0x0006;
    data.version = 0x00000600;  // bytes 0, 6, 0, 0: 0.6.0.0
    const int size = settings->getInt(portsSection, "MaxSysExSize", static_cast<int>(data.receiveSize));
    // The stored SysEx size is used only when isValidSysExSize accepts it; otherwise the current
    // receiveSize stays.
    if (MIDICIViewTexts::isValidSysExSize(size))
        data.receiveSize = static_cast<uint32_t>(size);
    localDevice.setDiscoveryData(data);
}

Pk::MIDI2Device* MIDICIContentInitiator::obtainDevice()
{
    Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
    // The factory's existing device of type Myself is reused, so running again adds no second
    // local device.
    if (Pk::MIDI2Device* existing = factory->findDeviceByType(Pk::MIDI2Device::Myself))
        return existing;
    // gethostname need not terminate a truncated name, so the zeroed buffer and the size minus one
    // keep a terminator. On failure the name is empty.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0)
        host[0] = 0;
    auto* created = new Pk::MIDI2Device(deviceNameForHost(host));
    // Created disabled; configureInitiator enables it after its ports, roles and modes are set.
    created->setEnabled(false);
    created->setType(Pk::MIDI2Device::Myself);
    factory->addDevice(created);
    return created;
}

void MIDICIContentInitiator::configureInitiator(Pk::MIDI2Device& localDevice)
{
    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    localDevice.setType(Pk::MIDI2Device::Myself);
    localDevice.setIsInitiator(true);
    localDevice.setIsResponder(true);
    localDevice.setAllMIDIPorts(false);
    localDevice.setDiscoveryFollowUp(false);
    localDevice.setDiscoverOnOpen(true);
    // Both handlers use the same category mode, AutoCategoryWhenStarted.
    localDevice.profileHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
    localDevice.propertyExchangeHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
    localDevice.propertyExchangeHandler().setAutoGetDeviceInfo(true);
    localDevice.profileHandler().setAutoInquire(settings->getBool(portsSection, "AutoInquireProfiles", true));
    localDevice.propertyExchangeHandler().setAutoInquire(
        settings->getBool(portsSection, "AutoInquireResources", true));
    // Enabled only after every role and mode is set, then handed to the device list.
    localDevice.setEnabled(true);
    getDeviceList().attachTo(&localDevice);
}

void MIDICIContentInitiator::run()
{
    // Nothing starts once the master is gone or closing.
    if (!Pk::isMasterAlive() || Pk::getMaster()->isCloseRequested())
        return;
    try {
        KContentPanel::run();
    } catch (const Pk::Exception& e) {
        logText(e.getMessage());
        return;
    }
    // If the master did not reach Running, no device is set up.
    if (Pk::getMaster()->getState() < Pk::TPKMaster::Running)
        return;

    Kelo::ApplicationSettings* settings = Kelo::ApplicationSettings::getInstance();
    readShowHex();
    requestRelayout();
    requestStatusRefresh();

    // Monitors are registered before the device starts, so its first traffic is logged.
    startTrafficMonitors();

    device = obtainDevice();
    applyIdentity(*device);
    device->addListener(this);

    const KString inputName = settings->getString(portsSection, inputKey);
    const KString outputName = settings->getString(portsSection, outputKey);
    Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
    // An empty stored name leaves that port unset.
    device->setPorts(inputName.isEmpty() ? nullptr : aliases->find(inputName, Pk::MIDIAlias::Input, true),
                     outputName.isEmpty() ? nullptr : aliases->find(outputName, Pk::MIDIAlias::Output, true));

    configureInitiator(*device);
    setLogDeviceName(device->getName());

    // Starting the factory's devices comes after the configuration; the status is then refreshed
    // again to show the result.
    Pk::MIDI2Factory::getInstance()->startAll();
    requestStatusRefresh();
    startTextDump();
}

void MIDICIContentInitiator::closing()
{
    // The factory stops the device while the master shuts down; no more status
    // refreshes from it.
    if (device)
        device->removeListener(this);
    // The base closing stops the dump, closes the log, removes the monitors and detaches the
    // device list.
    MIDICIContentBase::closing();
    // Cleared afterwards, so the destructor does not remove the device listener a second time.
    device = nullptr;
}

}  // namespace KeloUI
