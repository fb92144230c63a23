// MIDICIProfileState: the enable and availability rules and their notifications.
#include "midici/MIDICIProfileState.h"

#include <cstring>

#include "midici/MIDICIProfileList.h"

using Kelo::KString;

namespace Pk {

// A new state belongs to no list, so its fields start under its own mutex. The list points guard
// at its lock when it takes the state in.
MIDICIProfileState::MIDICIProfileState(const MIDICIProfileId& id) : profileId(id), guard(&ownGuard) {}

MIDICIProfileState::~MIDICIProfileState() = default;

std::mutex& MIDICIProfileState::lockFields() const
{
    // The guard moves from the list's lock to ownGuard when the state leaves
    // its list (under the list's lock): a thread that took the old guard just
    // before the move tries again with the new one.
    for (;;) {
        std::mutex* current = guard.load();
        // The caller must unlock exactly the mutex returned, since guard may point elsewhere by
        // then. Every caller here keeps the returned reference for that.
        current->lock();
        if (guard.load() == current)
            return *current;
        current->unlock();
    }
}

uint32_t MIDICIProfileState::availableMask() const
{
    // The mask is read under the guard, so it is never taken while another thread is halfway
    // through changing the fields.
    std::mutex& m = lockFields();
    uint32_t value = available;
    m.unlock();
    return value;
}

uint32_t MIDICIProfileState::enabledMask() const
{
    std::mutex& m = lockFields();
    uint32_t value = enabled;
    m.unlock();
    return value;
}

bool MIDICIProfileState::isAvailable(int channel) const
{
    // An invalid channel gives a zero bit, so the test is then false.
    return (availableMask() & MIDICIChannels::bit(channel)) != 0;
}

bool MIDICIProfileState::isEnabled(int channel) const
{
    return (enabledMask() & MIDICIChannels::bit(channel)) != 0;
}

bool MIDICIProfileState::setAvailableLocked(int channel, bool on, bool notify, Changes& changes)
{
    const uint32_t bit = MIDICIChannels::bit(channel);
    // Returns early when the bit is already in the asked state, so a repeated call records no
    // change and sends no notification.
    if (bit == 0 || ((available & bit) != 0) == on)
        return false;
    if (on) {
        available |= bit;
    } else {
        // Clearing availability also clears the enabled bit, which keeps enabledMask a subset of
        // availableMask.
        available &= ~bit;
        enabled &= ~bit;
    }
    changes.add(Change::Available, static_cast<uint8_t>(channel), notify);
    return true;
}

bool MIDICIProfileState::wouldChangeEnabled(int channel, bool on, bool* disablesPort) const
{
    const uint32_t bit = MIDICIChannels::bit(channel);
    *disablesPort = false;
    if (bit == 0)
        return false;
    if (!(available & bit)) {
        // Not available here: only an enable under a port-wide availability
        // changes anything (the channel becomes available first).
        if (!on || !(available & MIDICIChannels::PortBit))
            return false;
    } else if (((enabled & bit) != 0) == on) {
        return false;
    }
    *disablesPort = on && bit != MIDICIChannels::PortBit && (enabled & MIDICIChannels::PortBit);
    // disablesPort is true only when enabling a channel other than the port while the port bit is
    // enabled. For example, with the port enabled, enabling channel 3 sets it.
    return true;
}

bool MIDICIProfileState::setEnabledLocked(int channel, bool on, bool notify, Changes& changes)
{
    bool disablesPort = false;
    if (!wouldChangeEnabled(channel, on, &disablesPort))
        return false;
    // This order records at most three changes: Available (notify off), then the port's Enabled,
    // then the channel's Enabled. That fits the four slots of Changes.
    const uint32_t bit = MIDICIChannels::bit(channel);
    // Becoming available here is part of this enable: it goes out on the wire
    // once, as the enable (a report or a Set Profile On), not a second time
    // for the availability.
    if (!(available & bit))
        setAvailableLocked(channel, true, false, changes);
    if (disablesPort) {
        enabled &= ~MIDICIChannels::PortBit;
        changes.add(Change::Enabled, MIDICIChannels::Port, notify);
    }
    if (on)
        enabled |= bit;
    else
        enabled &= ~bit;
    changes.add(Change::Enabled, static_cast<uint8_t>(channel), notify);
    return true;
}

bool MIDICIProfileState::setAvailable(int channel, bool on, bool notify)
{
    Changes changes;
    {
        std::mutex& m = lockFields();
        setAvailableLocked(channel, on, notify, changes);
        m.unlock();
    }
    // Listeners run after the lock is let go, so they can read or change the state without
    // deadlocking on the guard.
    deliver(changes);
    return changes.count > 0;
}

bool MIDICIProfileState::setEnabled(int channel, bool on, bool notify)
{
    bool disablesPort = false;
    {
        std::mutex& m = lockFields();
        bool changes = wouldChangeEnabled(channel, on, &disablesPort);
        m.unlock();
        if (!changes)
            return false;
    }
    // Asked without the lock; another thread may change the state meanwhile,
    // so the change is decided again below.
    if (disablesPort && !askEnableChanging(MIDICIChannels::Port))
        return false;
    // The port-wide disable is asked about first. A refusal of either leaves the state untouched.
    if (!askEnableChanging(static_cast<uint8_t>(channel)))
        return false;
    Changes changes;
    {
        std::mutex& m = lockFields();
        // setEnabledLocked decides again under the lock. If another thread made the change
        // meanwhile, no change is recorded and false is returned, even though the listeners
        // accepted.
        setEnabledLocked(channel, on, notify, changes);
        m.unlock();
    }
    deliver(changes);
    return changes.count > 0;
}

bool MIDICIProfileState::askEnableChanging(uint8_t channel)
{
    bool accept = true;
    listeners.forEach([&](Listener* l) { l->enableChanging(*this, channel, accept); });
    // accept starts true, and each listener sees whatever the ones before it left there. The list
    // is asked last, through its base interface, because its overrides are private.
    if (MIDICIProfileList* list = owner.load())
        static_cast<MIDICIProfileState::Listener*>(list)->enableChanging(*this, channel, accept);
    return accept;
}

std::vector<uint8_t> MIDICIProfileState::specificData() const
{
    std::mutex& m = lockFields();
    // A copy is returned so the caller can read the data after the lock is let go.
    std::vector<uint8_t> copy = data;
    m.unlock();
    return copy;
}

bool MIDICIProfileState::setSpecificData(const uint8_t* bytes, int length)
{
    // Null bytes are refused only when length is positive; a length of 0 stores empty data.
    if (length < 0 || (length > 0 && !bytes))
        return false;
    Changes changes;
    {
        std::mutex& m = lockFields();
        bool same = data.size() == static_cast<size_t>(length) &&
                    (length == 0 || std::memcmp(data.data(), bytes, static_cast<size_t>(length)) == 0);
        if (!same) {
            data.assign(bytes, bytes + length);
            // Specific data has no channel, so the change is recorded on the port channel, always
            // with notify on.
            changes.add(Change::SpecificData, MIDICIChannels::Port, true);
        }
        m.unlock();
    }
    deliver(changes);
    return changes.count > 0;
}

KString MIDICIProfileState::name() const
{
    std::mutex& m = lockFields();
    KString copy = profileName;
    m.unlock();
    return copy;
}

bool MIDICIProfileState::setName(const KString& text)
{
    Changes changes;
    {
        std::mutex& m = lockFields();
        // An equal name records nothing, so setName returns false and no listener is told.
        if (profileName != text) {
            profileName = text;
            changes.add(Change::Name, MIDICIChannels::Port, true);
        }
        m.unlock();
    }
    deliver(changes);
    return changes.count > 0;
}

void MIDICIProfileState::deliver(const Changes& changes)
{
    for (int i = 0; i < changes.count; ++i) {
        const Change& c = changes.items[i];
        // owner is read again for each change. Once the state leaves its list, the remaining
        // changes reach only the state's own listeners.
        MIDICIProfileList* list = owner.load();
        auto* listAsListener = static_cast<MIDICIProfileState::Listener*>(list);
        switch (c.kind) {
        case Change::Enabled:
            listeners.forEach([&](Listener* l) { l->enabledChanged(*this, c.channel, c.notify); });
            if (list)
                listAsListener->enabledChanged(*this, c.channel, c.notify);
            break;
        case Change::Available:
            listeners.forEach([&](Listener* l) { l->availableChanged(*this, c.channel, c.notify); });
            if (list)
                listAsListener->availableChanged(*this, c.channel, c.notify);
            break;
        case Change::SpecificData:
            listeners.forEach([&](Listener* l) { l->specificDataChanged(*this); });
            if (list)
                listAsListener->specificDataChanged(*this);
            break;
        case Change::Name:
            listeners.forEach([&](Listener* l) { l->nameChanged(*this); });
            if (list)
                listAsListener->nameChanged(*this);
            break;
        }
    }
}

}  // namespace Pk
