// MidiManager: opening and closing ports, the pending state with its retries and
// notices, what port objects report, and the traffic statistics.
#include "app/TPKMaster.h"
#include "foundation/log/KLog.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"

using Kelo::KMutexLock;
using Kelo::KString;

namespace Pk {

int MidiManager::openPort(int index, int isInput, Kelo::KStringList* errors)
{
    // The bounds check runs before the layer mutex is taken. The error goes into errors when it is
    // given, otherwise out as a notice with index -1.
    MidiManagerDev* e = entry(index, isInput);
    if (!e) {
        KString text = KString::formatted("Internal error: MIDI %s device ID out of bounds: %d",
                                          directionText(isInput), index);
        if (errors)
            errors->add(text);
        else
            sendNotice(-1, isInput, text);
        return 0;
    }
    KMutexLock lock(midiLayerMutex());
    if (e->isBlank())
        return 0;
    const KString name = e->displayName();
    // When stopped or absent, the entry only becomes pending and only the notify timer starts.
    // retryPendingPorts skips absent entries, so a later rescan has to mark the entry present
    // first.
    if (!isStopped() && e->present.load()) {
        if (!e->hasDevice())
            e->createDevice();
        std::shared_ptr<MidiDeviceBase> device = e->getDevice();
        e->statusText.clear();
        forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portOpening(index, isInput); });
        Kelo::KStringList localErrors;
        // With a caller list, errors go there and localErrors stays empty, so nothing is printed.
        // Without one, they are printed below.
        if (device && device->open(errors ? errors : &localErrors)) {
            // The port object told us through deviceOpened unless its backend has no listener.
            MidiDeviceFactory* f = device->getFactory();
            // When the factory reports to this manager, deviceOpened runs openedStep instead;
            // calling it here too would announce the open twice.
            if (!f || f->getListener() != this)
                openedStep(e);
            return 1;
        }
        for (const KString& problem : localErrors)
            Kelo::printMessageText(problem);
        e->statusText = KString::formatted("MIDI %s '%s' cannot be opened. It is set to 'pending'.",
                                           directionText(isInput), name.c_str());
        // A failed open makes the entry pending and starts the retry timer, which keeps calling
        // openPort, and the notify timer, which tells the user once.
        setPending(e, true);
        startRetryTimer();
        startNotifyTimer();
        return 0;
    }
    setPending(e, true);
    e->statusText = KString::formatted("MIDI %s '%s' does not exist. It is set to 'pending'.",
                                       directionText(isInput), name.c_str());
    startNotifyTimer();
    return 0;
}

void MidiManager::openedStep(MidiManagerDev* e)
{
    const int index = e->index, isInput = e->isInputEntry();
    const KString name = e->displayName();
    e->pending.store(0);
    // A port whose pending notice was shown gets a follow-up notice. Clearing pendingNotified lets
    // a later failure be announced again.
    if (e->pendingNotified) {
        KString text = KString::formatted("MIDI %s '%s' now successfully opened.", directionText(isInput),
                                          name.c_str());
        sendNotice(index, isInput, text);
        sendStatus(index, isInput, text);
    }
    e->pendingNotified = 0;
    sendStatus(index, isInput, KString::formatted("Opened MIDI %s '%s'", directionText(isInput), name.c_str()));
    forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portOpened(index, isInput); });
    sendStateChanged(index, isInput);
}

void MidiManager::setPending(MidiManagerDev* e, bool on)
{
    // exchange returns the previous flag, and listeners hear only a real change. For example,
    // pending 1 with on=true gives true == true, so no event.
    if ((e->pending.exchange(on ? 1 : 0) != 0) != on)
        sendStateChanged(e->index, e->isInputEntry());
}

void MidiManager::closePort(int index, int isInput, bool force)
{
    // force lets restartPort close a port while the manager is stopped.
    if (isStopped() && !force)
        return;
    KMutexLock lock(midiLayerMutex());
    MidiManagerDev* e = entry(index, isInput);
    if (!e)
        return;
    if (e->isOpen()) {
        forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portClosing(index, isInput); });
        e->pending.store(0);
        if (std::shared_ptr<MidiDeviceBase> device = e->getDevice())
            device->close();
        // Resetting the assembler keeps a SysEx message cut off by the close from joining data
        // that arrives after a reopen.
        if (isInput)
            static_cast<MMDevIn*>(e)->sysex.reset();
        sendStatus(index, isInput,
                   KString::formatted("Closed MIDI %s '%s'", directionText(isInput), e->displayName().c_str()));
        forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portClosed(index, isInput); });
        sendStateChanged(index, isInput);
    } else if (e->pending.load()) {
        e->pending.store(0);
        sendStateChanged(index, isInput);
    }
    e->pendingNotified = 0;
}

void MidiManager::restartPort(MIDIAlias* alias)
{
    if (!alias || alias->getBoundIndex() < 0)
        return;
    KMutexLock lock(midiLayerMutex());
    int isInput = alias->isInput() ? 1 : 0;
    MidiManagerDev* e = entry(alias->getBoundIndex(), isInput);
    if (!e)
        return;
    // The port is closed, then marked pending. A retry after 400 ms reopens it once the rescan,
    // requested at 500 ms, has reported the port present.
    if (e->isOpen())
        closePort(e->index, isInput, true);
    setPending(e, true);
    startRetryTimer(400);
    requestRescan(500);
}

void MidiManager::setInputOptions(int index, bool passClock, bool passActiveSensing)
{
    if (MMDevIn* e = inputEntry(index))
        e->setOptions(passClock, passActiveSensing);
}

void MidiManager::setRetryInterval(int ms)
{
    // Clamped to at least 1 ms, so 0 or a negative value becomes 1.
    retryInterval.store(ms < 1 ? 1 : ms);
}

void MidiManager::startNotifyTimer()
{
    if (!isStopped())
        notifyTimer.start();
}

void MidiManager::startRetryTimer(int firstDelayMs)
{
    if (isStopped())
        return;
    retryTimer.setInterval(retryInterval.load());
    // A non-negative first delay restarts the timer with that delay. A negative one starts it only
    // if it is stopped, so a running schedule is kept.
    if (firstDelayMs >= 0) {
        retryTimer.setFirstDelay(firstDelayMs);
        retryTimer.start();
    } else {
        retryTimer.startIfStopped();
    }
}

// ---------------------------------------------------------------- factory listener

void MidiManager::deviceMessage(MidiDeviceBase* port, const KString& text)
{
    if (!port)
        return;
    forEachControlListener(
        [&](MidiManagerDeviceControlListener* l) { l->portNotice(port->getIndex(), port->isInput(), text); });
}

void MidiManager::deviceOpened(MidiDeviceBase* port)
{
    KMutexLock lock(midiLayerMutex());
    if (MidiManagerDev* e = entryOf(port))
        openedStep(e);
}

void MidiManager::deviceOpenFailed(MidiDeviceBase* port, const KString& reason)
{
    KMutexLock lock(midiLayerMutex());
    MidiManagerDev* e = entryOf(port);
    // Only acts on pending entries. The closed status is sent only if the user has not been told
    // yet; otherwise the earlier notice already covers it.
    if (!e || !e->pending.load())
        return;
    const int isInput = e->isInputEntry();
    const KString name = e->displayName();
    e->statusText = KString::formatted("MIDI %s '%s' failed to be opened (%s). It is set to pending.",
                                       directionText(isInput), name.c_str(), reason.c_str());
    if (!e->pendingNotified)
        sendStatus(e->index, isInput, KString::formatted("Closed MIDI %s '%s'", directionText(isInput), name.c_str()));
    sendStateChanged(e->index, isInput);
    startNotifyTimer();
}

void MidiManager::deviceClosed(MidiDeviceBase* port) {}

void MidiManager::deviceLost(MidiDeviceBase* port)
{
    {
        KMutexLock lock(midiLayerMutex());
        MidiManagerDev* e = entryOf(port);
        // Ignored while the manager is being destroyed. Otherwise the port becomes pending, and
        // the assembler is reset so a partial SysEx message is dropped.
        if (!e || destroying)
            return;
        const int index = e->index, isInput = e->isInputEntry();
        const KString name = e->displayName();
        e->pending.store(1);
        if (isInput)
            static_cast<MMDevIn*>(e)->sysex.reset();
        e->statusText = KString::formatted("MIDI %s '%s' unexpectedly closed. It is set to 'pending'.",
                                           directionText(isInput), name.c_str());
        if (!e->pendingNotified)
            sendStatus(index, isInput, KString::formatted("Closed MIDI %s '%s'", directionText(isInput), name.c_str()));
        forEachControlListener([&](MidiManagerDeviceControlListener* l) { l->portClosed(index, isInput); });
        sendStateChanged(index, isInput);
        startNotifyTimer();
    }
    // Run after the layer mutex is released; the rescan comes after 15 ms.
    sendListChanged();
    requestRescan(15);
}

// ---------------------------------------------------------------- timers

void MidiManager::timerCallback(Kelo::KTimer* timer)
{
    if (timer == &refreshTimer)
        rescan(true, true);
    else if (timer == &retryTimer)
        retryPendingPorts();
    else if (timer == &notifyTimer)
        notifyPendingPorts();
    else if (timer == &statsTimer)
        writeStatistics();
}

void MidiManager::notifyPendingPorts()
{
    if (isStopped())
        return;
    KMutexLock lock(midiLayerMutex());
    for (int isInput = 0; isInput <= 1; ++isInput)
        for (int k = 0; k < entryCount(isInput); ++k) {
            MidiManagerDev* e = entry(k, isInput);
            // Each pending entry with a status text gets one notice. pendingNotified stops repeats
            // until openedStep or closePort clears it.
            if (e->isBlank() || !e->pending.load() || e->pendingNotified || e->statusText.isEmpty())
                continue;
            if (!e->hasDevice())
                e->createDevice();
            sendNotice(k, isInput, e->statusText);
            e->pendingNotified = 1;
        }
}

void MidiManager::retryPendingPorts()
{
    if (isStopped())
        return;
    bool allOpened = true;
    {
        KMutexLock lock(midiLayerMutex());
        for (int isInput = 0; isInput <= 1; ++isInput)
            for (int k = 0; k < entryCount(isInput); ++k) {
                MidiManagerDev* e = entry(k, isInput);
                if (e->isBlank() || !e->present.load() || !e->pending.load())
                    continue;
                // Runs openPort for each present, pending entry. One failure keeps the timer
                // running.
                if (!openPort(k, isInput, nullptr))
                    allOpened = false;
            }
    }
    // Clears any one-off first delay, such as restartPort's 400 ms, so later runs use the regular
    // interval.
    retryTimer.setFirstDelay(-1);
    retryTimer.setInterval(retryInterval.load());
    // The timer stops only once no present, pending entry failed, including when none was pending.
    if (allOpened) {
        retryTimer.stop();
        sendListChanged();
    }
}

void MidiManager::setStatisticsEnabled(bool on)
{
    if (!on) {
        statsTimer.stop();
        // Turning statistics off writes out the counts gathered so far, once, and only if they
        // were on.
        if (statisticsOn.exchange(0))
            writeStatistics();
        statsTimer.setInterval(1);
        return;
    }
    statisticsOn.store(1);
    statsTimer.setInterval(statisticsInterval);
    if (!isStopped())
        statsTimer.start();
}

void MidiManager::writeStatistics()
{
    if (!isMasterAlive())
        return;
    TPKMaster* master = getMaster();
    if (!master->getLogFile().hasPath())
        return;
    KMutexLock lock(midiLayerMutex());
    for (int isInput = 0; isInput <= 1; ++isInput)
        for (int k = 0; k < entryCount(isInput); ++k) {
            MidiManagerDev* e = entry(k, isInput);
            // exchange reads and zeroes the counter in one step, so bytes counted on the data path
            // in the meantime go into the next report. Entries with a count of zero are not
            // logged.
            uint32_t count = e->byteCount.exchange(0);
            if (count == 0)
                continue;
            master->logToFile(KString::formatted(isInput ? "MIDI INPUT  '%s': %d bytes received" : "MIDI OUTPUT '%s': %d bytes sent",
                                          e->displayName().c_str(), static_cast<int>(count)));
        }
}

}  // namespace Pk
