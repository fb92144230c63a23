// MIDICIProfileHandler: enable and disable, the outstanding inquiries and the
// "Profile Discovery" timer, and the messages that local changes turn into.
// The received messages are in MIDICIProfileHandlerReceive.cpp.
#include "midici/MIDICIProfileHandler.h"

#include <algorithm>

#include "foundation/core/KTextBuilder.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIProfileMessages.h"
#include "midici/MIDICIText.h"

namespace Pk {

namespace {

// Checks exists() first, so this file never asks for the factory when there is none; callers get
// null instead.
MIDI2Factory* existingFactory()
{
    return MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
}

// Null when there is no factory or when the factory knows no remote device with this MUID.
MIDI2DeviceInfo* findRemote(muid_t muid)
{
    MIDI2Factory* factory = existingFactory();
    return factory ? factory->findRemote(muid) : nullptr;
}

/** A due time of 0 means "sent": never use 0 for a time that is due. */
uint32_t nonZero(uint32_t ms)
{
    // nowMs() + QueueDelayMs can wrap round to exactly 0; that value would read as "already sent",
    // so it becomes 1.
    return ms == 0 ? 1 : ms;
}

}  // namespace

MIDICIProfileHandler::MIDICIProfileHandler() : timer("MIDI2", this, TimerIntervalMs, true, "Profile Discovery")
{
    // The first tick comes 33 ms after start rather than after a full interval.
    timer.setFirstDelay(TimerFirstDelayMs);
}

MIDICIProfileHandler::~MIDICIProfileHandler()
{
    // The timer is stopped before listeners hear handlerDestroyed, so no callback runs against a
    // handler that is being torn down.
    timer.stop(true);
    Kelo::stopTimersOf(this, "MIDI2");
    if (MIDI2Factory* factory = existingFactory())
        factory->removeProfileListListener(this);
    listeners.forEach([this](Listener* l) { l->handlerDestroyed(*this); });
}

MIDICIProfileList* MIDICIProfileHandler::ownList() const
{
    MIDI2Device* owner = device();
    // Null while no device owns the handler.
    return owner ? &owner->identity().profiles() : nullptr;
}

// ---------------------------------------------------------------- enable and disable

void MIDICIProfileHandler::enable()
{
    // exchange returns the old state, so listeners are told only when the state changes from off
    // to on. The factory registration and the category bit are redone on every call.
    bool was = enabled.exchange(true);
    if (MIDI2Factory* factory = existingFactory())
        factory->addProfileListListener(this);
    updateCategoryBit();
    if (!was)
        listeners.forEach([this](Listener* l) { l->handlerEnabled(*this); });
}

void MIDICIProfileHandler::disable()
{
    bool was = enabled.exchange(false);
    {
        std::lock_guard<std::mutex> guard(inquiriesLock);
        // Stopped and cleared under the same lock that queueInquiry and timerCallback hold, so
        // neither can rearm the timer for an entry that is being dropped here.
        timer.stop();
        inquiries.clear();
    }
    if (MIDI2Factory* factory = existingFactory())
        factory->removeProfileListListener(this);
    updateCategoryBit();
    // As in enable, listeners are told only when the state actually changes.
    if (was)
        listeners.forEach([this](Listener* l) { l->handlerDisabled(*this); });
}

void MIDICIProfileHandler::updateCategoryBit()
{
    MIDI2Device* owner = device();
    AutoCategoryMode mode = autoCategoryMode();
    if (!owner || mode == AutoCategoryNone)
        return;
    bool on = isEnabled();
    if (on && mode == AutoCategoryWhenStartedAndHasData)
        on = owner->identity().profiles().count() > 0;
    owner->setCategoryBit(MIDICICategory::ProfileConfiguration, on);
}

// ---------------------------------------------------------------- inquiries

void MIDICIProfileHandler::inquire(MIDI2DeviceInfo* remote, bool)
{
    // isNew is not used: a new device and an updated one both get the same port-wide inquiry.
    if (remote)
        inquireProfiles(remote->muid(), MIDICIChannels::Port);
}

void MIDICIProfileHandler::inquireProfiles(muid_t muid, uint8_t channel)
{
    // Inquiries made while the handler is disabled, or for an invalid channel, are dropped without
    // a log line.
    if (!isEnabled() || !MIDICIChannels::isValid(channel))
        return;
    queueInquiry(muid, channel);
}

void MIDICIProfileHandler::queueInquiry(muid_t muid, uint8_t channel)
{
    std::lock_guard<std::mutex> guard(inquiriesLock);
    // While an inquiry waits to be sent the timer is armed for it already:
    // re-arming it for each new one would put the sending off for as long as
    // new inquiries keep coming less than its first delay apart.
    const bool armedToSend =
        timer.isActive() && std::any_of(inquiries.begin(), inquiries.end(), [](const Discovery& d) { return d.due != 0; });
    auto entry = std::find_if(inquiries.begin(), inquiries.end(),
                              [&](const Discovery& d) { return d.muid == muid && d.channel == channel; });
    // Only one entry is kept per MUID and channel. Asking again resets that entry, even one
    // already sent, so its replies and reply times start over.
    if (entry == inquiries.end())
        entry = inquiries.insert(inquiries.end(), Discovery{});
    *entry = Discovery{};
    entry->muid = muid;
    entry->channel = channel;
    // Queued at 10000 ms, the inquiry is due at 10030 ms; the first tick at +33 ms finds it due.
    entry->due = nonZero(Kelo::nowMs() + QueueDelayMs);
    // Started under the lock, as the callback stops it under the lock when
    // nothing is left: a queued entry always finds the timer running.
    if (!armedToSend) {
        timer.setFirstDelay(TimerFirstDelayMs);
        timer.start();
    }
}

std::vector<MIDICIProfileHandler::Discovery> MIDICIProfileHandler::outstandingInquiries() const
{
    std::lock_guard<std::mutex> guard(inquiriesLock);
    // Returns a copy taken under the lock, so callers can read it without holding inquiriesLock.
    return inquiries;
}

bool MIDICIProfileHandler::transmitInquiry(muid_t muid, uint8_t channel)
{
    MIDI2Device* owner = device();
    // A remote that has disappeared since it was queued gets nothing.
    if (!owner || !findRemote(muid))
        return false;
    MIDICIMessageBuffer message = buildProfileInquiry(&owner->identity(), channel, muid);
    if (message.isEmpty())
        return false;
    Kelo::printMessage("TX Profile Inquiry on %s to %s", channelToText(channel).c_str(), muidToText(muid).c_str());
    return send(message, muid);
}

void MIDICIProfileHandler::timerCallback(Kelo::KTimer* which)
{
    // Ticks from any other timer are ignored.
    if (which != &timer)
        return;
    MIDI2Factory* factory = existingFactory();
    const uint32_t now = Kelo::nowMs();
    std::vector<Discovery> toSend, closed;
    {
        std::lock_guard<std::mutex> guard(inquiriesLock);
        for (size_t i = 0; i < inquiries.size();) {
            Discovery& d = inquiries[i];
            // Entries whose remote is gone, or all entries when there is no factory, are dropped
            // without closing, because there is no list left to update.
            if (!factory || !factory->hasRemote(d.muid)) {
                inquiries.erase(inquiries.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (d.due != 0) {
                // Due once now is no longer before due. msBefore is used because the millisecond
                // clock can wrap.
                if (!Kelo::msBefore(now, d.due)) {
                    d.due = 0;
                    d.sent = now;
                    // A copy is kept so that sending can happen after the lock is released.
                    toSend.push_back(d);
                }
                ++i;
                continue;
            }
            // Closes 3000 ms after it went out, or 3000 ms after its last reply.
            int32_t window = QuietPeriodMs;
            if (d.lastReply != 0)
                window += static_cast<int32_t>(d.lastReply - d.sent);
            if (static_cast<int32_t>(now - d.sent) > window) {
                closed.push_back(d);
                // The copy is closed after the lock is released, because closing changes the
                // remote's profile list.
                inquiries.erase(inquiries.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
        // An inquiry queued after this tick was armed waits for its due time,
        // not for the next full interval.
        uint32_t nextDue = 0;
        for (const Discovery& d : inquiries)
            if (d.due != 0 && (nextDue == 0 || Kelo::msBefore(d.due, nextDue)))
                nextDue = d.due;
        // An empty queue stops the timer. When only sent entries remain, the timer keeps its
        // normal interval so that quiet periods are still checked.
        if (inquiries.empty()) {
            timer.stop();
        } else if (nextDue != 0) {
            // Rearmed for the nearest due time, and never for less than 1 ms.
            timer.setFirstDelay(std::max<int32_t>(1, static_cast<int32_t>(nextDue - now)));
            timer.start();
        }
    }
    // Sent and closed here, outside inquiriesLock, as the lock rule in the header requires.
    for (const Discovery& d : toSend)
        transmitInquiry(d.muid, d.channel);
    for (const Discovery& d : closed)
        inquiryClosed(d);
}

void MIDICIProfileHandler::inquiryClosed(const Discovery& closed)
{
    // The record stays valid for this callback: the factory deletes removed
    // records on this same timer thread.
    MIDI2DeviceInfo* remote = findRemote(closed.muid);
    // A remote removed before its inquiry closed needs no clean-up.
    if (!remote)
        return;
    MIDICIProfileList& list = remote->profiles();
    const bool portWide = closed.channel == MIDICIChannels::Port;
    if (portWide) {
        // Only a port-wide inquiry prunes the list: every profile not reported since the inquiry
        // went out is removed.
        for (const MIDICIProfileList::StatePtr& state : list.notReportedSince(closed.sent)) {
            Kelo::printMessage("MUID %s on %s: Profile %s removed: was not discovered on any channel.",
                               muidToText(closed.muid).c_str(), channelToText(closed.channel).c_str(),
                               profileIdToText(state->id()).c_str());
            list.remove(state->id());
        }
    }
    // Channels 0 to 15 and the port that gave no reply. Example: replies on channel 0 and on the
    // port leave channels 1 to 15 silent.
    uint32_t silent = ~closed.repliedChannels & (0xFFFFu | MIDICIChannels::PortBit);
    if (!portWide)
        silent &= MIDICIChannels::bit(closed.channel);
    if (silent == 0)
        return;
    for (const MIDICIProfileList::StatePtr& state : list.profiles())
        MIDICIChannels::forEach(silent, [&](uint8_t c) { state->setAvailable(c, false, true); });
}

// ---------------------------------------------------------------- outgoing messages

bool MIDICIProfileHandler::send(const MIDICIMessageBuffer& message, muid_t destination)
{
    MIDI2Device* owner = device();
    // False without a device, or while the device is stopped.
    return owner && !owner->isStopped() && owner->sendCIMessage(message, destination);
}

bool MIDICIProfileHandler::sendInquiryReply(uint8_t channel, muid_t muid, bool optional)
{
    MIDI2Device* owner = device();
    if (!owner)
        return false;
    std::vector<MIDICIProfileId> enabledIds, disabledIds;
    owner->identity().profiles().collectAvailableOn(channel, enabledIds, disabledIds);
    int n = static_cast<int>(enabledIds.size() + disabledIds.size());
    // Nothing to report and the reply is optional: counted as success without sending anything.
    if (n == 0 && optional)
        return true;
    int limit = MaxReplySize;
    // An unknown remote is limited only by MaxReplySize; a known one by the smaller of that and
    // its receive size.
    if (MIDI2DeviceInfo* remote = findRemote(muid)) {
        // A record always holds at least the minimum a remote may report.
        int receiveSize = static_cast<int>(std::max<uint32_t>(remote->discoveryData().receiveSize,
                                                              MIDI2Device::MinimumReceiveSize));
        limit = std::min(limit, receiveSize);
    }
    if (MIDICIProfileLayout::replyLength(n) > limit) {
        // The number of profile IDs that fit after the fixed part of the reply, within limit.
        int fits = (limit - MIDICIProfileLayout::ReplyFixedLength) / MIDICIProfileId::Size;
        Kelo::reportWarning(
            "TX Profile Inquiry Reply: WARNING: max SysEx size (%d bytes) restricts available number of profiles "
            "(%d) to %d",
            limit, n, fits);
        n = fits;
    }
    // Enabled profiles are kept first and disabled ones fill what is left: with 3 enabled, 4
    // disabled and n cut to 5, the reply carries 3 and 2.
    const int e = std::min(static_cast<int>(enabledIds.size()), n);
    const int d = std::min(static_cast<int>(disabledIds.size()), n - e);
    MIDICIMessageBuffer message =
        buildProfileInquiryReply(&owner->identity(), channel, muid, enabledIds.data(), e, disabledIds.data(), d);
    if (message.isEmpty())
        return false;
    Kelo::KTextBuilder line;
    line.add("TX Profile Inquiry Reply to ");
    addMUIDText(line, muid);
    line.add(" on ");
    MIDICIChannels::addText(line, channel);
    line.add(':');
    const MIDICIProfileId* groups[2] = {enabledIds.data(), disabledIds.data()};
    const int counts[2] = {e, d};
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < counts[g]; ++i) {
            line.add(g == 0 ? "\n  enabled '" : "\n  disabled '");
            addProfileIdText(line, groups[g][i]);
            line.add("' on ");
            MIDICIChannels::addText(line, channel);
        }
    line.add("\n  -> ").addInt(e).add(" enabled and ").addInt(d).add(" disabled profiles");
    Kelo::printMessageText(line.toString());
    return send(message, muid);
}

bool MIDICIProfileHandler::sendSetProfile(uint8_t channel, muid_t muid, const MIDICIProfileId& id, bool on)
{
    MIDI2Device* owner = device();
    // An invalid channel is refused before anything is built.
    if (!owner || !MIDICIChannels::isValid(channel))
        return false;
    MIDICIMessageBuffer message = buildSetProfile(&owner->identity(), channel, muid, id, on);
    if (message.isEmpty())
        return false;
    Kelo::KTextBuilder line;
    line.add("TX Profile Set ").add(on ? "On" : "Off").add(" '");
    addProfileIdText(line, id);
    line.add("' on ");
    MIDICIChannels::addText(line, channel);
    line.add(" to ");
    addMUIDText(line, muid);
    Kelo::printMessageText(line.toString());
    return send(message, muid);
}

bool MIDICIProfileHandler::sendReport(uint8_t channel, const MIDICIProfileId& id, bool isEnabled)
{
    MIDI2Device* owner = device();
    if (!owner || !MIDICIChannels::isValid(channel))
        return false;
    MIDICIMessageBuffer message = buildProfileReport(&owner->identity(), channel, id, isEnabled);
    if (message.isEmpty())
        return false;
    Kelo::KTextBuilder line;
    line.add("TX Profile ").add(isEnabled ? "Enabled" : "Disabled").add(" Report '");
    addProfileIdText(line, id);
    line.add("' on ");
    MIDICIChannels::addText(line, channel);
    Kelo::printMessageText(line.toString());
    // Reports go to the broadcast MUID, not to a single remote.
    return send(message, BroadcastMUID);
}

bool MIDICIProfileHandler::sendSpecificData(muid_t muid, const MIDICIProfileId& id, const std::vector<uint8_t>& data)
{
    MIDI2Device* owner = device();
    if (!owner)
        return false;
    MIDI2DeviceInfo* remote = findRemote(muid);
    const int n = static_cast<int>(data.size());
    // Computed in 64 bits, so a very large data size cannot overflow the length.
    const int64_t length = MIDICIProfileLayout::DataFixedLength + static_cast<int64_t>(n);
    const int receiveSize = remote ? static_cast<int>(remote->discoveryData().receiveSize) : 0;
    // An unknown remote gives a receive size of 0 and is refused here, so remote is non-null
    // below.
    if (receiveSize < length) {
        Kelo::printMessage("TX Profile Specific Data: ERROR: '%s' requested to send %d bytes to %s, but remote device "
                           "%s only support max sys ex size of %d bytes.",
                           profileIdToText(id).c_str(), n, muidToText(muid).c_str(), muidToText(muid).c_str(),
                           receiveSize);
        return false;
    }
    // Addressed where the remote has the profile enabled, so that a receiver
    // that has it on one channel only takes it.
    uint8_t channel = MIDICIChannels::singleChannelOr7F(remote->profiles().find(id)->enabledMask());
    MIDICIMessageBuffer message = buildProfileSpecificData(&owner->identity(), channel, muid, id, data.data(), n);
    if (message.isEmpty())
        return false;
    Kelo::printMessage("TX Profile Specific Data: '%s' send %d bytes to %s", profileIdToText(id).c_str(), n,
                       muidToText(muid).c_str());
    return send(message, muid);
}

// ---------------------------------------------------------------- list changes

void MIDICIProfileHandler::sendListChange(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel)
{
    MIDI2Device* owner = device();
    if (!owner)
        return;
    // The own list sends a report. Any other list that belongs to a remote (not own, and not this
    // device's MUID) sends Set Profile to its owner. Other lists send nothing.
    if (&list == &owner->identity().profiles())
        sendReport(channel, state.id(), state.isEnabled(channel));
    else if (!list.isOwn() && list.ownerMUID() != owner->getMUID())
        sendSetProfile(channel, list.ownerMUID(), state.id(), state.isEnabled(channel));
}

void MIDICIProfileHandler::enabledChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel,
                                          bool notify)
{
    // Changes made with notify false, or while the handler is disabled, are never sent.
    if (notify && isEnabled())
        sendListChange(list, state, channel);
}

void MIDICIProfileHandler::availableChanged(MIDICIProfileList& list, MIDICIProfileState& state, uint8_t channel,
                                            bool notify)
{
    // Only sent when the change leaves the profile available on that channel.
    if (notify && isEnabled() && state.isAvailable(channel))
        sendListChange(list, state, channel);
}

void MIDICIProfileHandler::specificDataChanged(MIDICIProfileList& list, MIDICIProfileState& state)
{
    MIDI2Device* owner = device();
    // Specific data is only sent for remote lists, never for the own list.
    if (!owner || !isEnabled() || list.isOwn() || list.ownerMUID() == owner->getMUID())
        return;
    sendSpecificData(list.ownerMUID(), state.id(), state.specificData());
}

void MIDICIProfileHandler::profileAdded(MIDICIProfileList& list, MIDICIProfileState&)
{
    // Only the own list matters, because mode 2 depends on its profile count.
    if (&list == ownList())
        updateCategoryBit();
}

void MIDICIProfileHandler::profileRemoved(MIDICIProfileList& list, MIDICIProfileState&)
{
    if (&list == ownList())
        updateCategoryBit();
}

}  // namespace Pk
