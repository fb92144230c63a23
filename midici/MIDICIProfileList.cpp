// MIDICIProfileList: the map of states, the reply update, the profiles file and
// the re-sending of the states' notifications.
#include "midici/MIDICIProfileList.h"
#include "foundation/core/KTime.h"

#include <cstring>

#include "foundation/log/KLog.h"
#include "midici/MIDICIText.h"

using Kelo::KString;
using Kelo::KVar;

namespace Pk {


namespace {

/**
 * The line of one profile of a reply: prefix ("\n  enabled '"), the ID,
 * "' on ", then the channel text (channelText has room for 16 characters).
 * Put together on the stack and added at once: one line per profile of every
 * reply.
 */
template <int N>
void addProfileLine(Kelo::KTextBuilder& log, const char (&prefix)[N], const MIDICIProfileId& id,
                    const char* channelText, int channelLength)
{
    // N counts the literal's terminator.
    constexpr int prefixLength = N - 1;
    // A manufacturer's ID carries a name of unknown length, so it cannot go through the fixed
    // stack buffer below.
    if (!id.isStandard()) {
        log.add(prefix, prefixLength);
        addProfileIdText(log, id);
        log.add("' on ", 5).add(channelText, channelLength);
        return;
    }
    // The buffer holds the prefix, up to 14 hex characters, five for "' on " and up to 16 for the
    // channel text.
    char text[prefixLength + 14 + 5 + 16];
    std::memcpy(text, prefix, prefixLength);
    int n = prefixLength + writeProfileIdHex(text + prefixLength, id);
    std::memcpy(text + n, "' on ", 5);
    // All 16 bytes of the caller's channelText array are copied, but only channelLength of them
    // are added to the log.
    std::memcpy(text + n + 5, channelText, 16);
    log.add(text, n + 5 + channelLength);
}

}  // namespace

MIDICIProfileList::MIDICIProfileList() = default;

MIDICIProfileList::~MIDICIProfileList()
{
    // States still held elsewhere (a view, a handler call under way) live on
    // without the list.
    std::lock_guard<std::mutex> guard(lock);
    // Each state is detached under the lock, so a state still held through a StatePtr no longer
    // points at this list and locks with its own mutex.
    for (auto& entry : states)
        detachLocked(*entry.second);
    states.clear();
}

Kelo::KListenerList<MIDICIProfileList::Listener>& MIDICIProfileList::allListsListeners()
{
    // Never destroyed: lists may notify while the program's statics go away.
    static auto* all = new Kelo::KListenerList<Listener>();
    // One listener list is shared by every MIDICIProfileList; the function-local static is set up
    // once, even on first use from several threads.
    return *all;
}

void MIDICIProfileList::addAllListsListener(Listener* listener)
{
    allListsListeners().add(listener);
}

void MIDICIProfileList::removeAllListsListener(Listener* listener)
{
    allListsListeners().remove(listener);
}

void MIDICIProfileList::detachLocked(MIDICIProfileState& state)
{
    // After detaching, the state's owner is null and its guard is its own mutex instead of the
    // list's lock.
    state.owner.store(nullptr);
    state.guard.store(&state.ownGuard);
}

MIDICIProfileList::StatePtr MIDICIProfileList::find(const MIDICIProfileId& id) const
{
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = states.find(id.key());
        if (found != states.end())
            return found->second;
    }
    // An unknown ID gets a new state that is not inserted into the map and has no owner. It is
    // made outside the lock, and reportReceived uses it so its listeners always receive a state.
    return std::make_shared<MIDICIProfileState>(id);
}

MIDICIProfileList::StatePtr MIDICIProfileList::get(const MIDICIProfileId& id) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = states.find(id.key());
    return found == states.end() ? nullptr : found->second;
}

bool MIDICIProfileList::contains(const MIDICIProfileId& id) const
{
    std::lock_guard<std::mutex> guard(lock);
    return states.count(id.key()) != 0;
}

MIDICIProfileState* MIDICIProfileList::addOrUpdateLocked(const MIDICIProfileId& id, uint8_t channel, bool enabled,
                                                          bool notify, std::vector<ListChange>& out)
{
    // Lookup is by key(), so two standard IDs that differ only in the level byte update one entry.
    auto found = states.find(id.key());
    if (found != states.end()) {
        MIDICIProfileState& state = *found->second;
        MIDICIProfileState::Changes changes;
        state.setAvailableLocked(channel, true, notify, changes);
        state.setEnabledLocked(channel, enabled, notify, changes);
        // A State change is queued only when a channel bit actually changed; it is delivered after
        // the lock is released.
        if (changes.count > 0)
            out.push_back(ListChange{ListChange::State, found->second, changes});
        return &state;
    }
    // The MaxProfiles limit holds only while own is not set. Once the limit is reached, a new ID
    // gets nullptr; an ID already stored is still updated above.
    if (!own.load() && static_cast<int>(states.size()) >= MaxProfiles)
        return nullptr;
    auto state = std::make_shared<MIDICIProfileState>(id);
    const uint32_t bit = MIDICIChannels::bit(channel);
    // A new state starts available (and perhaps enabled) on this one channel only, and it is
    // reported as a single Added change with no per-channel changes.
    state->available = bit;
    state->enabled = enabled ? bit : 0;
    // The state locks with the list's mutex while it belongs to the list.
    state->guard.store(&lock);
    state->owner.store(this);
    states.emplace_hint(found, id.key(), state);
    out.push_back(ListChange{ListChange::Added, state, {}});
    return state.get();
}

MIDICIProfileList::StatePtr MIDICIProfileList::addOrUpdate(const MIDICIProfileId& id, int channel, bool enabled)
{
    // An empty ID or an invalid channel is refused with no notification; the group (0x7E) counts
    // as invalid here.
    if (id.isEmpty() || !MIDICIChannels::isValid(channel))
        return nullptr;
    std::vector<ListChange> changes;
    StatePtr result;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Changes to a list with own set are flagged for notification; those of other lists are
        // not.
        if (addOrUpdateLocked(id, static_cast<uint8_t>(channel), enabled, own.load(), changes))
            result = states[id.key()];
    }
    // The checks above have already returned, so a null result here can only mean the list is
    // full.
    if (!result)
        reportFull();
    // Delivery runs outside the non-recursive mutex, so a listener may call back into the list
    // without deadlocking.
    deliver(changes);
    return result;
}

bool MIDICIProfileList::remove(const MIDICIProfileId& id)
{
    std::vector<ListChange> changes;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = states.find(id.key());
        if (found == states.end())
            return false;
        // The state is detached before it is erased, so listeners and other holders keep a state
        // that stays usable.
        detachLocked(*found->second);
        changes.push_back(ListChange{ListChange::Removed, found->second, {}});
        states.erase(found);
    }
    deliver(changes);
    return true;
}

int MIDICIProfileList::count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(states.size());
}

int MIDICIProfileList::countAvailableOn(int channel) const
{
    // An invalid channel has bit 0, so no state matches it and the count is 0.
    const uint32_t bit = MIDICIChannels::bit(channel);
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const auto& entry : states)
        if (entry.second->available & bit)
            ++n;
    return n;
}

std::vector<MIDICIProfileList::StatePtr> MIDICIProfileList::profiles() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<StatePtr> all;
    all.reserve(states.size());
    for (const auto& entry : states)
        all.push_back(entry.second);
    return all;
}

void MIDICIProfileList::collectAvailableOn(int channel, std::vector<MIDICIProfileId>& enabledIds,
                                           std::vector<MIDICIProfileId>& disabledIds) const
{
    // The IDs are appended; the vectors are not cleared first.
    const uint32_t bit = MIDICIChannels::bit(channel);
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& entry : states) {
        const MIDICIProfileState& state = *entry.second;
        if (!(state.available & bit))
            continue;
        if (state.enabled & bit)
            enabledIds.push_back(state.id());
        else
            disabledIds.push_back(state.id());
    }
}

// The reply stands for the whole content of the channel. Example: A and B are available on channel
// 2, and the reply lists only A as enabled. A is updated, while B loses channel 2's bit and gets a
// "removed" line, yet stays in the map.
void MIDICIProfileList::applyInquiryReply(uint8_t channel, const uint8_t* enabledIds, int enabledCount,
                                          const uint8_t* disabledIds, int disabledCount, uint32_t now,
                                          Kelo::KTextBuilder& log)
{
    if (!MIDICIChannels::isValid(channel))
        return;
    std::vector<ListChange> changes;
    bool full = false;
    // The channel text is built once, outside the lock; the zero fill gives defined bytes to the
    // 16-byte copy in addProfileLine.
    char channelText[16] = {};
    const int channelLength = MIDICIChannels::writeText(channelText, channel);
    {
        std::lock_guard<std::mutex> guard(lock);
        // A fresh serial for each reply keeps marks left by earlier replies from counting as
        // "listed in this reply".
        const uint32_t serial = ++replySerial;
        const uint8_t* groups[2] = {enabledIds, disabledIds};
        const int counts[2] = {enabledCount, disabledCount};
        for (int g = 0; g < 2; ++g) {
            for (int i = 0; i < counts[g]; ++i) {
                MIDICIProfileId id = MIDICIProfileId::fromBytes(groups[g] + MIDICIProfileId::Size * i);
                // Empty IDs in a reply are skipped, without a log line.
                if (id.isEmpty())
                    continue;
                MIDICIProfileState* state = addOrUpdateLocked(id, channel, g == 0, false, changes);
                // When the list is full, the remaining IDs are still tried, since IDs already
                // stored can still be updated.
                if (!state) {
                    full = true;
                    continue;
                }
                state->mark = serial;
                // The time stamped here is what notReportedSince compares against.
                state->reported.store(now);
                if (g == 0)
                    addProfileLine(log, "\n  enabled '", id, channelText, channelLength);
                else
                    addProfileLine(log, "\n  disabled '", id, channelText, channelLength);
            }
        }
        // Every state not marked by this reply but still available on the channel is withdrawn
        // from that channel.
        const uint32_t bit = MIDICIChannels::bit(channel);
        for (auto& entry : states) {
            MIDICIProfileState& state = *entry.second;
            if (state.mark == serial || !(state.available & bit))
                continue;
            MIDICIProfileState::Changes stateChanges;
            state.setAvailableLocked(channel, false, false, stateChanges);
            changes.push_back(ListChange{ListChange::State, entry.second, stateChanges});
            addProfileLine(log, "\n  removed '", state.id(), channelText, channelLength);
        }
    }
    if (full)
        reportFull();
    deliver(changes);
}

std::vector<MIDICIProfileList::StatePtr> MIDICIProfileList::notReportedSince(uint32_t since) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<StatePtr> found;
    for (const auto& entry : states) {
        uint32_t reported = entry.second->reported.load();
        // A state whose reported time is still 0 has never been stamped by a reply and is always
        // returned.
        if (reported == 0 || Kelo::msBefore(reported, since))
            found.push_back(entry.second);
    }
    return found;
}

void MIDICIProfileList::reportFull()
{
    // exchange makes the warning appear at most once for each list, even when several threads hit
    // the limit.
    if (fullReported.exchange(true))
        return;
    Kelo::reportWarning("MUID %s: profile list is full (%d profiles): further profiles are not stored",
                        muidToText(ownerMUID()).c_str(), MaxProfiles);
}

// ---------------------------------------------------------------- notifications

void MIDICIProfileList::deliver(std::vector<ListChange>& changes)
{
    // Added and Removed changes go to the list's listeners; a State change is replayed by the
    // state itself.
    for (ListChange& change : changes) {
        MIDICIProfileState& state = *change.state;
        switch (change.kind) {
        case ListChange::Added: tell([&](Listener* l) { l->profileAdded(*this, state); }); break;
        case ListChange::Removed: tell([&](Listener* l) { l->profileRemoved(*this, state); }); break;
        case ListChange::State: state.deliver(change.changes); break;
        }
    }
}

void MIDICIProfileList::enableChanging(MIDICIProfileState& state, uint8_t channel, bool& accept)
{
    tell([&](Listener* l) { l->enableChanging(*this, state, channel, accept); });
}

void MIDICIProfileList::enabledChanged(MIDICIProfileState& state, uint8_t channel, bool notify)
{
    tell([&](Listener* l) { l->enabledChanged(*this, state, channel, notify); });
}

void MIDICIProfileList::availableChanged(MIDICIProfileState& state, uint8_t channel, bool notify)
{
    tell([&](Listener* l) { l->availableChanged(*this, state, channel, notify); });
}

void MIDICIProfileList::specificDataChanged(MIDICIProfileState& state)
{
    tell([&](Listener* l) { l->specificDataChanged(*this, state); });
}

// ---------------------------------------------------------------- profiles file

KVar MIDICIProfileList::toJSON() const
{
    struct Row {
        MIDICIProfileId id;
        KString name;
        uint32_t available, enabled;
    };
    std::vector<Row> rows;
    {
        // The rows are copied under the lock and the JSON is built after it is released.
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& entry : states) {
            const MIDICIProfileState& state = *entry.second;
            rows.push_back(Row{state.id(), state.profileName, state.available, state.enabled});
        }
    }
    KVar array(KVar::KindArray);
    for (const Row& row : rows) {
        if (row.id.isEmpty())
            continue;
        KVar object(KVar::KindObject);
        KVar id(KVar::KindArray);
        // All five bytes are written, including the level byte of a standard ID.
        for (uint8_t b : row.id.bytes)
            id.append(KVar(static_cast<int>(b)));
        object.setMember("id", std::move(id));
        if (row.name.isNotEmpty())
            object.setMember("name", KVar(row.name));
        const char* keys[2] = {"availableChannels", "enabledChannels"};
        const uint32_t masks[2] = {row.available, row.enabled};
        for (int k = 0; k < 2; ++k) {
            // An empty mask leaves its key out; forEach lists channels 0 to 15, then 127 for the
            // port.
            if (masks[k] == 0)
                continue;
            KVar channels(KVar::KindArray);
            MIDICIChannels::forEach(masks[k], [&](uint8_t c) { channels.append(KVar(static_cast<int>(c))); });
            object.setMember(keys[k], std::move(channels));
        }
        array.append(std::move(object));
    }
    return array;
}

bool MIDICIProfileList::saveFile(const KString& path) const
{
    // An empty path fails without a report.
    if (path.isEmpty())
        return false;
    Kelo::KResult result = toJSON().saveFile(path, KVar::Readable);
    if (result.failed()) {
        // A failed save is reported with the result's message and returns false.
        Kelo::reportError("%s", result.message.c_str());
        return false;
    }
    return true;
}

}  // namespace Pk
