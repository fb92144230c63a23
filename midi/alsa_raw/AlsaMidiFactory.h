// AlsaMidiFactory: the ALSA raw MIDI backend. It lists the raw MIDI devices of
// the sound cards (hardware and USB ports, addressed "hw:card,device,subdevice",
// AlsaRawAddress) with readable names (AlsaRawEnumeration) and, for USB devices,
// their bus location, serial number and manufacturer (AlsaRawUsbIdentity), so
// that the MIDI manager recognises a device after it was renumbered. Each open
// input reads on a thread of its own (MidiInputAlsa); outputs write on the
// sender's thread (MidiOutputAlsa, through AlsaRawWriter). Its ALSA error texts
// come from AlsaRawErrors; MidiPortAlsa_MMInit registers it with the manager.
//
// The list is read again when the hot-plug watcher reports a change (the
// factory listens to it while the manager runs) and, when the program starts
// before any sound card exists, by a start-up poll once a second for 30 s.
//
// Threads: enumerate runs on the caller of a factory query (factory mutex
// held); the start-up poll and hot-plug notices run on the default timer thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/thread/KTimer.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/alsa_raw/AlsaRawEnumeration.h"
#include "midi/hotplug/HotplugWatcher.h"

namespace Pk {

class AlsaMidiFactory : public MidiDeviceFactory, public Kelo::KTimer::Listener, public HotplugWatcher::Listener {
public:
    static constexpr const char* startupTimerName = "ALSA Start-Up Device Polling";
    static constexpr int startupPollIntervalMs = 1000;
    static constexpr int startupPollLimit = 30;
    /** Subdevices asked for per device at most (virmidi has 16; the bound guards against nonsense counts). */
    static constexpr int maxSubdevices = 256;

    /** Creates the factory on first use. Any thread. */
    static AlsaMidiFactory* getInstance();
    static bool exists();
    /** Stops the start-up poll, leaves the hot-plug watcher and the manager. */
    ~AlsaMidiFactory() override;

    void enumerate(int isInput, MidiDescriptorList& list) override;
    uint32_t getTypeCode() const override { return typeAlsaRaw; }
    Kelo::KString getTypeName(int isInput) const override;
    MidiDeviceBase* createDevice(const MidiDeviceDescriptor* descriptor) override;

    /**
     * What the kernel reports for one direction: every card whose control opens,
     * with its names, USB identity and raw MIDI devices. anyCard tells whether
     * some card's control could be opened at all.
     */
    static std::vector<AlsaRawCardInfo> readCards(int isInput, bool& anyCard);

    bool isStartupPolling() const { return startupTimer.isActive(); }
    /** One tick of the start-up poll (timer thread). */
    void startupPollTick();
    /** Stops the start-up poll and forgets that it ran, so the next listing without a card starts it (tests). */
    void resetStartupPolling();
    /** Replaces the "is there a sound card" question of the start-up poll (tests). Null restores it. */
    void setCardProbe(std::function<bool()> probe);

    /** Follows the hot-plug watcher while the manager runs (its initialiser calls these). */
    void attachHotplug();
    void detachHotplug();

    void timerCallback(Kelo::KTimer* timer) override;
    void hotplugEvent(int kind) override;
    void hotplugRepeat(int kind) override;
    int getKinds() override { return HotplugWatcher::kindMidi; }

private:
    AlsaMidiFactory();

    void startStartupPolling();
    bool cardExists();

    Kelo::KTimer startupTimer;
    std::atomic<int> startupPolls{0};  // 0 while no start-up poll was started, then 1 plus the ticks without a card
    std::mutex probeMutex;
    std::function<bool()> cardProbe;  // under probeMutex
    std::atomic<bool> hotplugAttached{false};
};

}  // namespace Pk
