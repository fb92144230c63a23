// MIDI2Device: construction, configuration, start and stop, listeners.
#include "midici/MIDI2Device.h"

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midici/MIDI2Factory.h"
#include "midici/MUIDGenerator.h"

using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

namespace {

/** The factory when it exists; devices never create it. */
MIDI2Factory* existingFactory()
{
    // Checks exists() before getInstance() so a device never brings the factory into being; every
    // caller in this file treats null as no factory and skips its factory step.
    return MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
}

MIDIAlias* aliasNamed(const KString& name, int direction)
{
    // An empty name gives a null alias, so the device runs without that port instead of looking up
    // an alias with no name.
    if (name.isEmpty())
        return nullptr;
    return MIDIAliasManager::getInstance()->find(name, direction, true);
}

}  // namespace

// All three constructors bind the dispatcher to this device and build the discovery timer the same
// way, then leave the rest to initialise(); the timer's repeat flag is later driven by
// setSendRegularDiscovery().
MIDI2Device::MIDI2Device(const KString& deviceName)
    : dispatcher(*this),
      discoveryTimer("MIDI2", this, DiscoveryIntervalMs, false, KString("MIDI2 ") + deviceName + " discovery timer")
{
    initialise(deviceName, nullptr, nullptr);
}

MIDI2Device::MIDI2Device(const KString& deviceName, const KString& inputName, const KString& outputName)
    : dispatcher(*this),
      discoveryTimer("MIDI2", this, DiscoveryIntervalMs, false, KString("MIDI2 ") + deviceName + " discovery timer")
{
    // Names are resolved to aliases once, here; later changes of port go through setPorts().
    initialise(deviceName, aliasNamed(inputName, MIDIAlias::Input), aliasNamed(outputName, MIDIAlias::Output));
}

MIDI2Device::MIDI2Device(const KString& deviceName, MIDIAlias* inputAlias, MIDIAlias* outputAlias)
    : dispatcher(*this),
      discoveryTimer("MIDI2", this, DiscoveryIntervalMs, false, KString("MIDI2 ") + deviceName + " discovery timer")
{
    initialise(deviceName, inputAlias, outputAlias);
}

void MIDI2Device::initialise(const KString& deviceName, MIDIAlias* inputAlias, MIDIAlias* outputAlias)
{
    name = deviceName;
    // The aliases are stored directly rather than through setPorts(), so nothing is requested from
    // the MIDI manager and nothing is marked changed before the device starts.
    input.store(inputAlias);
    output.store(outputAlias);
    discoveryTimer.setFirstDelay(DiscoveryFirstDelayMs);
    info.setOwn(true);
    DiscoveryData data;
    // Every other field of the Discovery data stays 0 here; a Myself type gets its manufacturer
    // only through applyTypeDefaults().
    data.receiveSize = DefaultReceiveSize;
    info.setDiscoveryData(data);
    // Lets deviceInfoChanged() follow edits of the own "DeviceInfo" resource; the destructor
    // removes this listener again.
    info.properties().addListener(this);
    profiles.setDevice(this);
    propertyExchange.setDevice(this);
}

MIDI2Device::~MIDI2Device()
{
    // stop() runs first, while the handlers are still attached; the timers, the handlers and the
    // listener are then detached in reverse order of initialise().
    stop();
    Kelo::stopTimersOf(this, "MIDI2");
    propertyExchange.setDevice(nullptr);
    profiles.setDevice(nullptr);
    info.properties().removeListener(this);
}

KString MIDI2Device::stateToText(int value)
{
    switch (value) {
    case StateStopped: return "stopped";
    case StatePortMissing: return "closed (does not exist)";
    case StateClosed: return "closed";
    case StatePending: return "pending";
    case StateOpening: return "opening";
    case StateOpen: return "open";
    // Any value outside the State enum gives an empty string.
    default: return KString();
    }
}

// ---------------------------------------------------------------- configuration

KString MIDI2Device::getName() const
{
    std::lock_guard<Kelo::KLeafMutex> guard(textLock);
    return name;
}

void MIDI2Device::setName(const KString& text)
{
    {
        std::lock_guard<Kelo::KLeafMutex> guard(textLock);
        // Setting the same name returns before any discovery restart or change mark; the lock is
        // released before either of them runs.
        if (name == text)
            return;
        name = text;
    }
    restartDiscoveryWhenOpen();
    markChanged();
}

void MIDI2Device::setType(int value)
{
    // exchange() returns the old type, so a repeated value changes nothing.
    if (type.exchange(value) == value)
        return;
    applyTypeDefaults();
    restartDiscoveryWhenOpen();
    markChanged();
}

void MIDI2Device::applyTypeDefaults()
{
    if (getType() == Myself) {
        DiscoveryData data = info.discoveryData();
        // Only the manufacturer is forced to 00 2A 1C; the other fields stay, and nothing is
        // stored when it already matches.
        if (data.manufacturer != OwnManufacturerID) {
            data.manufacturer = OwnManufacturerID;
            info.setDiscoveryData(data);
        }
    } else if (getType() == Proxy) {
        // "DeviceInfo" is the source of a proxy's identity: read its numbers,
        // then write the (masked) result back so both hold the same.
        info.properties().applyDeviceInfoDefaults();
        info.updateDiscoveryDataFromDeviceInfo();
        info.setDiscoveryData(info.discoveryData());
    }
}

void MIDI2Device::setEnabled(bool on)
{
    if (enabled.exchange(on) == on)
        return;
    // Enabling only starts the device while the factory runs, and always with a new MUID.
    if (on) {
        MIDI2Factory* factory = existingFactory();
        if (factory && factory->isRunning())
            start(true);
    } else {
        // These run before stop() because stop() returns at once on a device already stopped, and
        // the handlers and timer must still be switched off then.
        enableHandlers(false);
        stopDiscoveryTimer();
        stop();
    }
    markChanged();
}

void MIDI2Device::setIsResponder(bool on)
{
    if (responder.exchange(on) == on)
        return;
    updatePortRequests();
    markChanged();
}

void MIDI2Device::setIsInitiator(bool on)
{
    if (initiator.exchange(on) == on)
        return;
    updatePortRequests();
    restartDiscoveryWhenOpen();
    markChanged();
}

void MIDI2Device::setAllMIDIPorts(bool on)
{
    // load() rather than exchange(): the new mode must be stored only after the ports of the old
    // mode are released.
    if (allMIDIPorts.load() == on)
        return;
    int current = getState();
    bool running = current == StatePending || current == StateOpening || current == StateOpen;
    // Pending, Opening and Open count as running; the ports are released in the Stopped state,
    // then requested again under the new mode and the state is evaluated afresh.
    if (running) {
        state.store(StateStopped);
        releaseAllPorts();
    }
    allMIDIPorts.store(on);
    if (running) {
        state.store(StatePending);
        updatePortRequests();
        evaluateState();
    }
    markChanged();
}

void MIDI2Device::setSendRegularDiscovery(bool on)
{
    if (regularDiscovery.exchange(on) == on)
        return;
    // Repeat follows the setting at once, even while the timer is already running.
    discoveryTimer.setRepeat(on);
    restartDiscoveryWhenOpen();
    markChanged();
}

void MIDI2Device::setDiscoverOnOpen(bool on)
{
    if (discoverOnOpen.exchange(on) == on)
        return;
    // Turning discovery on open off stops the timer only when regular discovery does not need it.
    if (!on && !regularDiscovery.load())
        stopDiscoveryTimer();
    markChanged();
}

void MIDI2Device::setPorts(MIDIAlias* inputAlias, MIDIAlias* outputAlias)
{
    // Both exchanges always run, so either port can change alone.
    bool inputChanged = input.exchange(inputAlias) != inputAlias;
    bool outputChanged = output.exchange(outputAlias) != outputAlias;
    if (!inputChanged && !outputChanged)
        return;
    updatePortRequests();
    evaluateState();
    markChanged();
}

KString MIDI2Device::getPropertiesFile() const
{
    std::lock_guard<Kelo::KLeafMutex> guard(textLock);
    return propertiesFile;
}

void MIDI2Device::setPropertiesFile(const KString& path)
{
    {
        std::lock_guard<Kelo::KLeafMutex> guard(textLock);
        propertiesFile = path;
    }
    // An empty path replaces the own resources with an empty object instead of loading a file.
    if (path.isNotEmpty())
        info.properties().loadFile(path);
    else
        info.properties().replaceAll(Kelo::KVar(Kelo::KVar::KindObject));
    if (discoverOnOpen.load())
        restartDiscoveryWhenOpen();
    markChanged();
}

void MIDI2Device::setTranslationAvailable(bool on)
{
    if (translationAvailable.exchange(on) != on)
        markChanged();
}

void MIDI2Device::setTranslationForced(bool on)
{
    if (translationForced.exchange(on) != on)
        markChanged();
}

void MIDI2Device::setDiscoveryData(const DiscoveryData& data)
{
    // The stored data is masked, so the comparison is made against the masked input; a family of
    // 0x0180 masks to 0x0100 and, when 0x0100 is already stored, nothing happens.
    if (info.discoveryData() == data.masked())
        return;
    info.setDiscoveryData(data);
    restartDiscoveryWhenOpen();
    markChanged();
}

void MIDI2Device::setCategoryBit(uint8_t bit, bool on)
{
    bool changed = info.modifyDiscoveryData([&](DiscoveryData& data) {
        // With bit PropertyExchange (0x08) and categories 0x04, on gives 0x0C and off leaves 0x04,
        // which modifyDiscoveryData reports as no change.
        data.categories = static_cast<uint8_t>(on ? (data.categories | bit) : (data.categories & ~bit));
    });
    if (changed)
        markChanged();
}

void MIDI2Device::deviceInfoChanged(MIDICIPropertyExchangeData&)
{
    // A change counts only when the Discovery data derived from "DeviceInfo" actually differs.
    if (info.updateDiscoveryDataFromDeviceInfo())
        markChanged();
}

// ---------------------------------------------------------------- start and stop

bool MIDI2Device::start(bool newMUID)
{
    MIDI2Factory* factory = existingFactory();
    if (!enabled.load() || !factory || !factory->isRunning())
        return false;
    // A running device returns true without drawing a new MUID even when one is asked for.
    if (!isStopped())
        return true;
    if (newMUID || info.muid() == NoMUID)
        generateMUID(info.muid());
    // When no MUID could be drawn the device stays stopped and start() reports failure.
    if (info.muid() == NoMUID)
        return false;
    // Pending is set before the listeners are registered and the ports are requested, so that
    // evaluateState() moves on from it.
    state.store(StatePending);
    dispatcher.resetSentMessageCount();
    MidiManager* manager = MidiManager::getInstance();
    manager->addListListener(this);
    manager->addControlListener(this);
    midiTranslator.setListener(this);
    updatePortRequests();
    evaluateState();
    markChanged();
    if (regularDiscovery.load() && !discoveryTimer.isActive())
        discoveryTimer.start();
    // The handlers are enabled last, after ports, listeners and the timer are in place.
    enableHandlers(true);
    return true;
}

void MIDI2Device::stop()
{
    // Setting Stopped first makes a second stop() a no-op and ends the running state before
    // anything is torn down.
    if (state.exchange(StateStopped) == StateStopped)
        return;
    // The MUID is read now because it is cleared to NoMUID at the end.
    muid_t own = info.muid();
    // Invalidate MUID goes out only while both managers still exist and there is a MUID to
    // invalidate.
    if (MidiManager::exists() && MIDIAliasManager::exists() && own != NoMUID) {
        // Give the Invalidate MUID a moment to leave before the ports close.
        if (sendInvalidateMUID(own))
            Kelo::sleepMs(10);
    }
    // A discovery callback under way may arm the follow-up once more: wait for
    // it, then stop what it armed.
    discoveryTimer.stop(true);
    stopDiscoveryTimer();
    releaseAllPorts();
    if (MidiManager::exists()) {
        MidiManager* manager = MidiManager::getInstance();
        manager->removeControlListener(this);
        manager->removeListListener(this);
    }
    midiTranslator.setListener(nullptr);
    enableHandlers(false);
    autoInquiries.clear();
    // Removes the own MUID from the factory's remotes, the automatic inquiries and Property
    // Exchange, and tells the listeners with wasOwn true.
    if (own != NoMUID)
        ciRemoveMUID(own, true);
    info.setMUID(NoMUID);
    markChanged();
}

void MIDI2Device::enableHandlers(bool on)
{
    MIDICIHandlerBase* handlers[] = {&profiles, &propertyExchange};
    for (MIDICIHandlerBase* handler : handlers) {
        // Handlers that are not switched on are left untouched in both directions.
        if (!handler->isSwitchedOn())
            continue;
        if (on)
            handler->enable();
        else
            handler->disable();
    }
}

void MIDI2Device::generateMUID(muid_t toReplace)
{
    // The generator is given the factory when it exists; toReplace is the MUID the new one must
    // differ from.
    info.setMUID(MUIDGenerator::generate(toReplace, existingFactory()));
}

// ---------------------------------------------------------------- discovery timer control

void MIDI2Device::restartDiscoveryTimer(int firstDelayMs)
{
    // Recorded so the first delay last used can be read back from other threads.
    discoveryFirstDelay.store(firstDelayMs);
    discoveryTimer.setFirstDelay(firstDelayMs);
    discoveryTimer.start();
}

void MIDI2Device::stopDiscoveryTimer()
{
    discoveryTimer.stop();
}

void MIDI2Device::restartDiscoveryWhenOpen()
{
    // Unlike ciRestartDiscovery(), a closed device leaves its timer as it is.
    if (isOpen())
        restartDiscoveryTimer(DiscoveryFirstDelayMs);
}

void MIDI2Device::ciRestartDiscovery(int firstDelayMs)
{
    if (isOpen())
        restartDiscoveryTimer(firstDelayMs);
    else
        stopDiscoveryTimer();
}

void MIDI2Device::discoverNow(bool immediately)
{
    // 1 ms rather than 0 as the shortest first delay.
    ciRestartDiscovery(immediately ? 1 : DiscoveryFirstDelayMs);
}

// ---------------------------------------------------------------- listeners

void MIDI2Device::addListener(Listener* listener)
{
    listeners.add(listener);
}

void MIDI2Device::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

void MIDI2Device::markChanged()
{
    // The flag is set before the factory is told, so the factory's takeChanged() finds it set.
    changedFlag.store(true);
    if (MIDI2Factory* factory = existingFactory())
        factory->markDeviceChanged(this);
}

void MIDI2Device::notifyDeviceChanged()
{
    listeners.forEach([this](Listener* l) { l->deviceChanged(this); });
}

void MIDI2Device::notifyRemoteDiscovered(MIDI2DeviceInfo* remote, bool isNew, bool isReply)
{
    // The device's own listeners are called first, then every listener registered with the
    // factory.
    listeners.forEach([&](Listener* l) { l->remoteDeviceDiscovered(this, remote, isNew, isReply); });
    if (MIDI2Factory* factory = existingFactory())
        factory->forEachDeviceListener([&](Listener* l) { l->remoteDeviceDiscovered(this, remote, isNew, isReply); });
}

void MIDI2Device::notifyMUIDInvalidated(muid_t muid, bool wasOwn)
{
    listeners.forEach([&](Listener* l) { l->muidInvalidated(this, muid, wasOwn); });
    if (MIDI2Factory* factory = existingFactory())
        factory->forEachDeviceListener([&](Listener* l) { l->muidInvalidated(this, muid, wasOwn); });
}

void MIDI2Device::ciNAKReceived(muid_t source)
{
    listeners.forEach([&](Listener* l) { l->nakReceived(this, source); });
    if (MIDI2Factory* factory = existingFactory())
        factory->forEachDeviceListener([&](Listener* l) { l->nakReceived(this, source); });
}

void MIDI2Device::ciRemoveMUID(muid_t muid, bool wasOwn)
{
    // The record leaves the factory table before inquiries, Property Exchange and listeners hear
    // of it, so the listeners are told last.
    if (MIDI2Factory* factory = existingFactory())
        factory->removeRemote(muid);
    autoInquiries.drop(muid);
    propertyExchange.muidInvalidated(muid, wasOwn);
    notifyMUIDInvalidated(muid, wasOwn);
    markChanged();
}

bool MIDI2Device::ciOfferToHandlers(const MIDICIMessage& message)
{
    // The profile handler sees each message first; Property Exchange sees only those the profile
    // handler did not take.
    return profiles.handleCIMessage(message) || propertyExchange.handleCIMessage(message);
}

}  // namespace Pk
