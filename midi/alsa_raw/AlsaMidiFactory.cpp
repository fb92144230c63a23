// AlsaMidiFactory: the singleton, the reading of the cards, the start-up poll
// and the hot-plug link. The naming of the ports is in AlsaRawEnumeration.cpp.
#include "midi/alsa_raw/AlsaMidiFactory.h"

#include <alsa/asoundlib.h>

#include "foundation/log/KLog.h"
#include "midi/MidiManager.h"
#include "midi/alsa_raw/AlsaRawErrors.h"
#include "midi/alsa_raw/AlsaRawUsbIdentity.h"
#include "midi/alsa_raw/MidiInputAlsa.h"
#include "midi/alsa_raw/MidiOutputAlsa.h"

using Kelo::KString;

namespace Pk {

namespace {

// Read without the lock on the fast path. Written only under instanceMutex.
std::atomic<AlsaMidiFactory*> instance{nullptr};
std::mutex instanceMutex;
bool destroyed = false;  // under instanceMutex

}  // namespace

AlsaMidiFactory* AlsaMidiFactory::getInstance()
{
    // Double-checked creation: the recheck under the lock stops two racing first callers from
    // creating two factories.
    if (AlsaMidiFactory* existing = instance.load())
        return existing;
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instance.load()) {
        // Only a trace line is written here; a new factory is still created.
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate AlsaMidiFactory!");
        instance.store(new AlsaMidiFactory);
    }
    return instance.load();
}

bool AlsaMidiFactory::exists()
{
    return instance.load() != nullptr;
}

AlsaMidiFactory::AlsaMidiFactory() : startupTimer(this, startupPollIntervalMs, true, startupTimerName)
{
    silenceRawMidiLibraryErrors();
}

AlsaMidiFactory::~AlsaMidiFactory()
{
    {
        // The pointer is cleared only when it is this object, so destroying some other instance
        // leaves the registered one in place.
        std::lock_guard<std::mutex> lock(instanceMutex);
        if (instance.load() == this) {
            instance.store(nullptr);
            destroyed = true;
        }
    }
    // By this point getInstance no longer returns this object; a call made now would create a new
    // factory.
    startupTimer.stop(true);
    detachHotplug();
    removeFromManager();
}

KString AlsaMidiFactory::getTypeName(int isInput) const
{
    return isInput ? "MIDI Input" : "MIDI Output";
}

MidiDeviceBase* AlsaMidiFactory::createDevice(const MidiDeviceDescriptor* descriptor)
{
    // A null descriptor gives no device.
    if (!descriptor)
        return nullptr;
    if (descriptor->isInput)
        return new MidiInputAlsa(descriptor->clone());
    return new MidiOutputAlsa(descriptor->clone());
}

// ---------------------------------------------------------------- listing

void AlsaMidiFactory::enumerate(int isInput, MidiDescriptorList& list)
{
    bool anyCard = false;
    // Names come from the records alone. The start-up poll begins only when no card's control
    // opens at all, not when the cards merely have no MIDI ports.
    const std::vector<AlsaRawCardInfo> cards = readCards(isInput, anyCard);
    nameRawMidiPorts(cards, this, isInput, list);
    if (!anyCard)
        startStartupPolling();
}

std::vector<AlsaRawCardInfo> AlsaMidiFactory::readCards(int isInput, bool& anyCard)
{
    // Called here too, because readCards is static and can run without the constructor having
    // silenced the library.
    silenceRawMidiLibraryErrors();
    anyCard = false;
    std::vector<AlsaRawCardInfo> cards;
    snd_ctl_card_info_t* cardInfo;
    snd_rawmidi_info_t* rawInfo;
    snd_ctl_card_info_alloca(&cardInfo);
    snd_rawmidi_info_alloca(&rawInfo);
    const snd_rawmidi_stream_t stream = isInput ? SND_RAWMIDI_STREAM_INPUT : SND_RAWMIDI_STREAM_OUTPUT;
    int card = -1;
    // snd_card_next starts from -1 and yields each card number in turn. It sets -1 after the last
    // card, and the loop also ends on an error.
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        // A card whose control cannot be opened or answered is skipped and does not set anyCard.
        if (snd_ctl_open(&ctl, KString::formatted("hw:%d", card).c_str(), 0) < 0)
            continue;
        if (snd_ctl_card_info(ctl, cardInfo) < 0) {
            snd_ctl_close(ctl);
            continue;
        }
        anyCard = true;
        AlsaRawCardInfo c;
        c.card = card;
        c.name = KString(snd_ctl_card_info_get_name(cardInfo)).trimmed();
        c.id = KString(snd_ctl_card_info_get_id(cardInfo)).trimmed();
        c.longName = KString(snd_ctl_card_info_get_longname(cardInfo));
        const AlsaRawUsbIdentity usb = readUsbIdentity(card, c.longName);
        c.location = usb.location;
        c.usbSerial = usb.serial;
        c.manufacturer = usb.manufacturer;

        int device = -1;
        while (snd_ctl_rawmidi_next_device(ctl, &device) >= 0 && device >= 0) {
            AlsaRawDeviceInfo d;
            d.device = device;
            snd_rawmidi_info_set_device(rawInfo, static_cast<unsigned>(device));
            snd_rawmidi_info_set_stream(rawInfo, stream);
            snd_rawmidi_info_set_subdevice(rawInfo, 0);
            // If this query fails, subdeviceCount stays 0.
            if (snd_ctl_rawmidi_info(ctl, rawInfo) >= 0)
                d.subdeviceCount = static_cast<int>(snd_rawmidi_info_get_subdevices_count(rawInfo));
            // Example: a reported count of 1000 becomes 256 subdevices.
            if (d.subdeviceCount > maxSubdevices)
                d.subdeviceCount = maxSubdevices;
            // A count of 0 or 1 still asks for subdevice 0, so every device gets at least one
            // entry. A count of 16 gives entries 0 to 15.
            const int n = d.subdeviceCount > 1 ? d.subdeviceCount : 1;
            for (int s = 0; s < n; ++s) {
                AlsaRawSubdeviceInfo sub;
                snd_rawmidi_info_set_subdevice(rawInfo, static_cast<unsigned>(s));
                // Each subdevice is asked separately. One that fails is kept, marked as not
                // answering, and the naming later skips it.
                sub.answered = snd_ctl_rawmidi_info(ctl, rawInfo) >= 0;
                if (sub.answered)
                    sub.name = KString(snd_rawmidi_info_get_name(rawInfo));
                d.subdevices.push_back(sub);
            }
            c.devices.push_back(std::move(d));
        }
        snd_ctl_close(ctl);
        cards.push_back(std::move(c));
    }
    return cards;
}

// ---------------------------------------------------------------- start-up poll

// Started once, by the first listing that finds no card at all: the program may
// start before the sound modules are loaded.
void AlsaMidiFactory::startStartupPolling()
{
    int expected = 0;
    // Moving the counter from 0 to 1 lets only the first listing without a card start the timer.
    // Later listings leave it alone until resetStartupPolling stores 0 again.
    if (startupPolls.compare_exchange_strong(expected, 1))
        startupTimer.start();
}

void AlsaMidiFactory::resetStartupPolling()
{
    startupTimer.stop(true);
    startupPolls.store(0);
}

void AlsaMidiFactory::setCardProbe(std::function<bool()> probe)
{
    std::lock_guard<std::mutex> lock(probeMutex);
    cardProbe = std::move(probe);
}

bool AlsaMidiFactory::cardExists()
{
    {
        // The probe runs under probeMutex, so setCardProbe waits for a probe that is running.
        std::lock_guard<std::mutex> lock(probeMutex);
        if (cardProbe)
            return cardProbe();
    }
    // Any card at all ends the poll, whether or not it has MIDI ports.
    int card = -1;
    return snd_card_next(&card) >= 0 && card >= 0;
}

void AlsaMidiFactory::startupPollTick()
{
    if (!cardExists()) {
        // The counter starts at 1, so the first tick without a card sees 1 and the thirtieth sees
        // 30. The timer stops on that thirtieth tick.
        if (startupPolls.fetch_add(1) >= startupPollLimit)
            startupTimer.stop();
        return;
    }
    startupTimer.stop();
    markChanged();
    // If triggerIfExists reports true, the notice goes out through the hot-plug watcher. Otherwise
    // the manager, if one exists, is asked to rescan directly.
    if (HotplugWatcher::triggerIfExists(HotplugWatcher::kindMidi, 0))
        return;
    if (MidiManager::exists())
        MidiManager::getInstance()->rescan(true, true);
}

void AlsaMidiFactory::timerCallback(Kelo::KTimer* timer)
{
    // Only ticks from the start-up timer are acted on.
    if (timer == &startupTimer)
        startupPollTick();
}

// ---------------------------------------------------------------- hot-plug

void AlsaMidiFactory::attachHotplug()
{
    // The exchange makes attaching idempotent: a second attach adds no second listener.
    if (!hotplugAttached.exchange(true))
        HotplugWatcher::getInstance()->addListener(this);
}

void AlsaMidiFactory::detachHotplug()
{
    // Only a factory that is attached leaves the watcher, and the watcher is asked only when it
    // exists.
    if (hotplugAttached.exchange(false) && HotplugWatcher::exists())
        HotplugWatcher::getInstance()->removeListener(this);
}

// Cards come and go without the sequencer's announcements reaching this backend:
// a hot-plug notice makes the next query read the cards again. The manager is a
// listener too, and may have rescanned just before this notice (the order of
// listeners is not fixed): the short extra rescan makes sure it sees the change.
void AlsaMidiFactory::hotplugEvent(int kind)
{
    // Only MIDI or all-kinds notices matter. Any other kind returns without marking the list
    // stale.
    if (kind != HotplugWatcher::kindMidi && kind != HotplugWatcher::allKinds)
        return;
    markChanged();
    if (MidiManager::exists())
        MidiManager::getInstance()->requestRescan(10);
}

void AlsaMidiFactory::hotplugRepeat(int kind)
{
    // A repeated notice is handled exactly like a first one.
    hotplugEvent(kind);
}

}  // namespace Pk
