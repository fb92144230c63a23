// MIDICIPropertyExchangeHandler: switches, dispatch, capabilities, request
// slots, sending chunks, cancellation, the deadline and the time-out sweep. Receiving chunks
// is in MIDICIPropertyExchangeReceive.cpp, the handling of complete bodies in
// MIDICIPropertyExchangeReplies.cpp.
#include "midici/MIDICIPropertyExchangeHandler.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/KTextBuilder.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIPropertyExchangeChunk.h"
#include "midici/MIDICIText.h"

using Kelo::KString;
using Kelo::KVar;

namespace Pk {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Gives the factory only when one exists, and null otherwise; every caller treats null the same as
// an unknown remote.
MIDI2Factory* factoryIfAny()
{
    return MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
}

}  // namespace

// Returns a slot to its empty state. The fields go back to their starting values, except that
// replyHeader becomes an empty object rather than undefined. Incrementing generation makes every
// RequestHandle taken before this call stale, so cancel and startReply can tell a reused slot from
// the request they were given. slotIndex is not touched here, and the callers keep it anyway.
void MIDICIPropertyExchangeHandler::PERequest::reset()
{
    type = 0;
    deviceID = MIDICIHeader::WholePort;
    role = RoleInitiator;
    awaiting = false;
    pendingSend = false;
    requestID = -1;
    muid = UnassignedMUID;
    requestHeader = KVar();
    replyHeader = KVar(KVar::KindObject);
    notifyHeader = KVar();
    // The memory goes back at once: a slot that held a large body (or one that a
    // peer only announced) keeps nothing of it for the next request.
    std::vector<uint8_t>().swap(body);
    lastActivity = 0;
    delay = 0;
    bytesSent = 0;
    chunkNumber = 0;
    chunkCount = 0;
    sendAttempts = 0;
    resends = 0;
    resource = KString();
    inFlight = false;
    endTold = false;
    headerSent = 0;
    chunkLimit = 0;
    waitingForTurn = false;
    replyStarted = false;
    overSizeLogged = false;
    ++generation;
}

MIDICIPropertyExchangeHandler::MIDICIPropertyExchangeHandler()
    : deadlineTimer("MIDI2", this, 1, false, "PE deadline")
{
}

// Timers stop first, so no deadline callback runs against a handler that is being destroyed. Each
// slot's body charge then goes back to its budget under the lock, before listeners hear that the
// handler is gone.
MIDICIPropertyExchangeHandler::~MIDICIPropertyExchangeHandler()
{
    Kelo::stopTimersOf(this, "MIDI2");
    {
        Lock guard(slotLock);
        for (const auto& slot : slots)
            releaseBodyLocked(slot.get());
    }
    listenTo(device(), false);
    handlerListeners.forEach([this](Listener* l) { l->handlerDestroyed(this); });
}

// ---------------------------------------------------------------- switches

void MIDICIPropertyExchangeHandler::listenTo(MIDI2Device* owner, bool on)
{
    // A null device has nothing to listen to; enable, disable and deviceChanged all pass device()
    // or the previous device through here without checking.
    if (!owner)
        return;
    MIDICIPropertyExchangeData& own = owner->identity().properties();
    if (on)
        own.addListener(this);
    else
        own.removeListener(this);
}

void MIDICIPropertyExchangeHandler::enable()
{
    // exchange returns the previous state, so listeners hear of the change only on a real
    // off-to-on switch, while the listener registration and the category bit are refreshed on
    // every call.
    bool wasOn = enabled.exchange(true);
    listenTo(device(), true);
    updateCategoryBit();
    if (!wasOn)
        handlerListeners.forEach([this](Listener* l) { l->handlerEnabled(this); });
}

void MIDICIPropertyExchangeHandler::disable()
{
    // The caps queue and the deadline timer are cleared under the slot lock. cancelAllRequests
    // runs after that lock is released, because cancel takes the same non-recursive mutex itself.
    bool wasOn = enabled.exchange(false);
    listenTo(device(), false);
    updateCategoryBit();
    {
        Lock guard(slotLock);
        capsQueue.clear();
        deadlineTimer.stop();
        deadlineArmed = false;
    }
    if (wasOn) {
        cancelAllRequests();
        handlerListeners.forEach([this](Listener* l) { l->handlerDisabled(this); });
    }
}

void MIDICIPropertyExchangeHandler::deviceChanged(MIDI2Device* previous)
{
    // Listening moves from the old device to the new one only while enabled; the new device's
    // category bit is refreshed either way.
    listenTo(previous, false);
    if (isEnabled())
        listenTo(device(), true);
    updateCategoryBit();
}

void MIDICIPropertyExchangeHandler::updateCategoryBit()
{
    MIDI2Device* owner = device();
    AutoCategoryMode mode = autoCategoryMode();
    // With AutoCategoryNone the bit is never touched here. The other modes set it from the enabled
    // state, and WhenStartedAndHasData also needs at least one resource name before turning it on.
    if (!owner || mode == AutoCategoryNone)
        return;
    bool on = isEnabled();
    if (on && mode == AutoCategoryWhenStartedAndHasData)
        on = !owner->identity().properties().resourceNames(false).isEmpty();
    owner->setCategoryBit(MIDICICategory::PropertyExchange, on);
}

// ---------------------------------------------------------------- helpers

KString MIDICIPropertyExchangeHandler::deviceName() const
{
    MIDI2Device* owner = device();
    return owner ? owner->getName() : KString();
}

bool MIDICIPropertyExchangeHandler::isDeviceInitiator() const
{
    MIDI2Device* owner = device();
    return owner && owner->isInitiator();
}

bool MIDICIPropertyExchangeHandler::isDeviceResponder() const
{
    MIDI2Device* owner = device();
    return owner && owner->isResponder();
}

bool MIDICIPropertyExchangeHandler::sendMessage(const MIDICIMessageBuffer& message, muid_t destination)
{
    MIDI2Device* owner = device();
    // Returns false without sending when there is no device or the buffer is empty, so a failed
    // build counts as a failed send.
    return owner && !message.isEmpty() && owner->sendCIMessage(message, destination);
}

KString MIDICIPropertyExchangeHandler::requestSlotToText(const PERequest& slot)
{
    // Built by hand rather than with a format: it is made for every chunk sent.
    Kelo::KTextBuilder text;
    // The length arguments are the literal lengths, for example 13 for "request slot ". A live
    // slot reads like "request slot 3 stream #5 to <muid>", with "from" instead of "to" once it
    // awaits a reply.
    text.add("request slot ", 13).addInt(slot.slotIndex);
    if (slot.isFree())
        return text.add(": invalid", 9).toString();
    if (slot.requestID >= 0)
        text.add(" stream #", 9).addInt(slot.requestID);
    text.add(slot.awaiting ? " from " : " to ");
    addMUIDText(text, slot.muid);
    return text.toString();
}

int MIDICIPropertyExchangeHandler::activeRequestCount() const
{
    // Counts every occupied slot, both roles and all remotes, including requests that still wait
    // for their turn.
    Lock guard(slotLock);
    int count = 0;
    for (const auto& slot : slots)
        if (!slot->isFree())
            ++count;
    return count;
}

size_t MIDICIPropertyExchangeHandler::bodyCapacity(const PERequest* slot) const
{
    Lock guard(slotLock);
    return slot ? slot->body.capacity() : 0;
}

// ---------------------------------------------------------------- dispatch

bool MIDICIPropertyExchangeHandler::handleCIMessage(const MIDICIMessage& message)
{
    // Returning false means the message was not taken: the handler is disabled, the type lies
    // outside the Property Exchange range, there is no device, the remote is unknown, or the role
    // does not fit.
    if (!isEnabled() || !isCIMessageOfRange(message, MIDICIType::PECapabilities, MIDICIType::PENotify))
        return false;
    MIDI2Device* owner = device();
    if (!owner)
        return false;
    const uint8_t type = message.type();
    const bool isInquiry = type == MIDICIType::PECapabilities || type == MIDICIType::GetPropertyData
                           || type == MIDICIType::SetPropertyData || type == 0x38;
    // Inquiries are dropped while the own device does not advertise the Property Exchange
    // category; replies and notifications still pass this check.
    if (isInquiry && !(owner->identity().discoveryData().categories & MIDICICategory::PropertyExchange))
        return false;
    // A message sent to a channel is only warned about; it is still handled as if sent to the
    // whole port.
    if (message.deviceID() != MIDICIHeader::WholePort)
        Kelo::reportWarning("MIDI 2.0 '%s': incoming Property Exchange message sent to channel %d (0-based)",
                            owner->getName().c_str(), message.deviceID());
    muid_t source = message.sourceMUID();
    MIDI2Factory* factory = factoryIfAny();
    if (!factory || !factory->hasRemote(source)) {
        Kelo::printMessage("RX Property Exchange message 0x%02X: ERROR: unknown remote device: %s", type,
                           muidToText(source).c_str());
        return false;
    }
    bool handled = false;
    switch (type) {
    // A Responder answers capability inquiries and Get or Set inquiries, an Initiator takes their
    // replies, and either role takes a notify.
    case MIDICIType::PECapabilities: handled = isDeviceResponder() && capabilitiesReceived(message, false); break;
    case MIDICIType::PECapabilitiesReply: handled = isDeviceInitiator() && capabilitiesReceived(message, true); break;
    case MIDICIType::GetPropertyData:
    case MIDICIType::SetPropertyData: handled = isDeviceResponder() && chunkReceived(message); break;
    case MIDICIType::GetPropertyDataReply:
    case MIDICIType::SetPropertyDataReply: handled = isDeviceInitiator() && chunkReceived(message); break;
    case MIDICIType::PENotify: handled = chunkReceived(message); break;
    default: break;
    }
    // A request that ended may let one that waits for its turn go, and a chunk
    // received moves its request's time-out.
    if (handled)
        armDeadline(source);
    return handled;
}

// ---------------------------------------------------------------- capabilities

void MIDICIPropertyExchangeHandler::inquire(MIDI2DeviceInfo* remote, bool)
{
    // The second parameter is unused. Remotes that do not advertise Property Exchange are never
    // queued.
    if (!remote || !isEnabled() || !(remote->discoveryData().categories & MIDICICategory::PropertyExchange))
        return;
    {
        Lock guard(slotLock);
        muid_t muid = remote->muid();
        // Each remote is queued at most once, however many times it is announced.
        bool queued = false;
        for (muid_t m : capsQueue)
            queued = queued || m == muid;
        if (!queued)
            capsQueue.push_back(muid);
        // The queue goes out a moment after the last Discovery reply that added to it.
        capsDue = Kelo::nowMs() + CapabilityDelayMs;
    }
    // Arms the deadline so that the timer fires when capsDue is reached.
    armDeadline(remote->muid());
}

void MIDICIPropertyExchangeHandler::sendCapabilityInquiries()
{
    // The queue is swapped out under the lock and sent without it, so inquiries that arrive during
    // sending start a fresh queue and a later batch.
    std::vector<muid_t> queue;
    {
        Lock guard(slotLock);
        queue.swap(capsQueue);
    }
    MIDI2Device* owner = device();
    // If the device is gone, disabled or not an Initiator, the queue taken above is simply
    // dropped.
    if (!owner || !isEnabled() || !owner->isInitiator())
        return;
    KString name = owner->getName();
    int ownMax = owner->identity().properties().maxSimultaneousRequests();
    MIDI2Factory* factory = MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
    for (muid_t muid : queue) {
        // A device removed while it waited is not asked.
        if (!factory || !factory->hasRemote(muid))
            continue;
        Kelo::printMessage("'%s' TX GetCaps%s to %s", name.c_str(), "", muidToText(muid).c_str());
        sendMessage(buildPECapabilities(&owner->identity(), false, muid, ownMax), muid);
    }
}

bool MIDICIPropertyExchangeHandler::capabilitiesReceived(const MIDICIMessage& message, bool isReply)
{
    // owner is not checked for null here; handleCIMessage only dispatches after finding a device.
    MIDI2Device* owner = device();
    KString name = owner->getName();
    if (message.size() < PEChunkLayout::CapabilitiesLength) {
        Kelo::reportWarning("MIDI 2.0 '%s': RX GetCaps with invalid len=%d", name.c_str(), message.size());
        return false;
    }
    muid_t source = message.sourceMUID();
    MIDI2Factory* factory = factoryIfAny();
    MIDI2DeviceInfo* remote = factory ? factory->findRemote(source) : nullptr;
    if (!remote)
        return false;
    // The value is masked to 7 bits, so it ranges from 0 to 127.
    int value = message.at(PEChunkLayout::CapabilitiesValueOffset) & 0x7F;
    Kelo::printMessage("MIDI 2.0 '%s': RX GetCaps%s from MUID %s: remote device supports %d simultaneous streams.",
                       name.c_str(), isReply ? "Reply" : "", muidToText(source).c_str(), value);
    // A remote that reports 0 could never be sent a request. It is warned about, with its port or
    // its MUID, and treated as allowing 1.
    if (value == 0) {
        KString where = remote->displayText();
        if (MIDIAlias* port = remote->inputPort())
            where += KString(" at MIDI ") + MIDIAliasManager::describeShort(port);
        else
            where += KString(" with MUID ") + muidToText(source);
        Kelo::reportWarning(
            "MIDI 2.0: remote device %s reports 0 maximum simultaneous Property Exchange streams. Assuming 1 [%s]",
            where.c_str(), name.c_str());
        value = 1;
    }
    remote->properties().setMaxSimultaneousRequests(value);
    // An inquiry is answered with the own maximum capped at 127 to fit the 7-bit field. A reply
    // may instead start the resource-list fetch, which then waits for its turn like any other
    // request.
    if (!isReply) {
        int ownMax = owner->identity().properties().maxSimultaneousRequests();
        Kelo::printMessage("'%s' TX GetCaps%s to %s", name.c_str(), "Reply", muidToText(source).c_str());
        sendMessage(buildPECapabilities(&owner->identity(), true, source, ownMax > 127 ? 127 : ownMax), source);
    } else if (autoGetResourceList()) {
        getProperty(remote, MIDICIResource::ResourceList);
    }
    return true;
}

// ---------------------------------------------------------------- slots (slot lock held)

MIDICIPropertyExchangeHandler::PERequest* MIDICIPropertyExchangeHandler::takeSlotLocked(int role, muid_t muid,
                                                                                       bool* queueFull)
{
    // The slots of one remote stay bounded (a Responder's by the own maximum, checked before; an
    // Initiator's by the request IDs and the requests that wait for their turn).
    int held = 0, waiting = 0, last = -1;
    // Counts this remote's slots of the same role: all held slots, those still without a request
    // ID (waiting), and the highest slot index.
    for (const PERequest* slot : slotsOfLocked(muid))
        if (slot->role == role) {
            ++held;
            if (slot->requestID < 0)
                ++waiting;
            last = std::max(last, slot->slotIndex);
        }
    if (held >= MaxSlotsPerRemote || (role == RoleInitiator && waiting >= MaxWaitingRequests)) {
        if (queueFull)
            *queueFull = true;
        return nullptr;
    }
    // The lowest free slot after the remote's last one, so that its requests lie
    // in the slots in the order they were asked.
    PERequest* reuse = nullptr;
    try {
        // upper_bound picks the lowest free index above last. Example: the remote holds slots 2
        // and 5 and the free set is {1, 4, 7}, so slot 7 is taken. With no free index above 5 a
        // new slot is appended, and a remote with no slots (last = -1) gets the lowest free one.
        auto free = freeSlots.upper_bound(last);
        if (free != freeSlots.end()) {
            reuse = slots[static_cast<size_t>(*free)].get();
            freeSlots.erase(free);
        } else {
            slots.push_back(std::make_unique<PERequest>());
            reuse = slots.back().get();
            reuse->slotIndex = static_cast<int>(slots.size()) - 1;
        }
        slotsOfRemote[muid].push_back(reuse);
    } catch (const std::bad_alloc&) {
        // If the per-remote push failed, the slot taken from the free set is put back. reuse is
        // still free at this point, because reset has not run.
        if (reuse && reuse->isFree())
            freeSlots.insert(reuse->slotIndex);
        return nullptr;
    }
    int index = reuse->slotIndex;
    // reset bumps generation for the new request. askedAs stamps a rising order number, which
    // waitsBehindLocked compares to keep requests in the order they were asked.
    reuse->reset();
    reuse->slotIndex = index;
    reuse->role = role;
    reuse->muid = muid;
    reuse->askedAs = ++requestsAsked;
    return reuse;
}

// Picks an ID one above the highest ID this remote's other requests of the same role hold,
// starting at 1. Example: IDs 3 and 5 are in use, so 6 is returned. Once that would reach
// RequestIDCount, the lowest unused ID from 0 is taken instead. -1 means every ID is taken.
int MIDICIPropertyExchangeHandler::allocateRequestIDLocked(const PERequest* slot) const
{
    bool used[RequestIDCount] = {};
    int highest = 0;
    bool any = false;
    for (const PERequest* other : slotsOfLocked(slot->muid)) {
        if (other == slot || other->role != slot->role || other->requestID < 0)
            continue;
        used[other->requestID & 0x7F] = true;
        if (!any || other->requestID > highest)
            highest = other->requestID;
        any = true;
    }
    int next = any ? highest + 1 : 1;
    if (next < RequestIDCount)
        return next;
    for (int id = 0; id < RequestIDCount; ++id)
        if (!used[id])
            return id;
    return -1;
}

// Counts the other requests of the same role and remote that already hold an ID, that is, those
// running; waiting ones are not counted.
int MIDICIPropertyExchangeHandler::countActiveLocked(const PERequest* slot) const
{
    int count = 0;
    for (const PERequest* other : slotsOfLocked(slot->muid))
        if (other != slot && other->role == slot->role && other->requestID >= 0)
            ++count;
    return count;
}

// True when an earlier-asked request of the same role and remote still has no ID. A new inquiry
// then yields to it even if a running slot just came free.
bool MIDICIPropertyExchangeHandler::waitsBehindLocked(const PERequest* slot) const
{
    for (const PERequest* other : slotsOfLocked(slot->muid))
        if (other != slot && other->role == slot->role && other->requestID < 0 && other->askedAs < slot->askedAs)
            return true;
    return false;
}

MIDICIPropertyExchangeHandler::PERequest* MIDICIPropertyExchangeHandler::findSlotLocked(int role, muid_t muid,
                                                                                        int requestID) const
{
    for (PERequest* slot : slotsOfLocked(muid))
        if (slot->role == role && slot->requestID == requestID)
            return slot;
    return nullptr;
}

// Unknown remotes get a shared empty list, so callers can loop without a check. The reference is
// only valid while the lock is held and the map is unchanged.
const std::vector<MIDICIPropertyExchangeHandler::PERequest*>& MIDICIPropertyExchangeHandler::slotsOfLocked(
    muid_t muid) const
{
    static const std::vector<PERequest*> none;
    auto found = slotsOfRemote.find(muid);
    return found == slotsOfRemote.end() ? none : found->second;
}

void MIDICIPropertyExchangeHandler::releaseBodyLocked(PERequest* slot)
{
    // Only the budget charge goes back; the body's memory stays until reset swaps it out.
    if (slot->chargedTo)
        slot->chargedTo->release(slot->charged);
    slot->chargedTo = nullptr;
    slot->charged = 0;
}

// Makes room for more bytes, charging the budget only for the growth beyond what this slot is
// already charged. Example: capacity 1000, size 900, more 300, with 1000 charged and MaxBodySize
// at least 2000: needed 1200, grown 2000, extra 1000. If needed is above MaxBodySize, grown is
// needed itself.
bool MIDICIPropertyExchangeHandler::growBodyLocked(PERequest* slot, size_t more, MIDICIMemoryBudget* budget)
{
    std::vector<uint8_t>& body = slot->body;
    const size_t needed = body.size() + more;
    if (needed <= body.capacity())
        return true;
    // Doubling, so that a body costs a few reallocations, but never beyond the largest body.
    const size_t grown = std::max(needed, std::min(body.capacity() * 2, static_cast<size_t>(MaxBodySize)));
    const size_t extra = grown - slot->charged;
    // Returns false when the budget refuses; the body is left unchanged.
    if (budget && !budget->tryCharge(extra))
        return false;
    try {
        body.reserve(grown);
    } catch (const std::bad_alloc&) {
        if (budget)
            budget->release(extra);
        throw;
    }
    if (budget) {
        slot->chargedTo = budget;
        slot->charged = grown;  // the buffer's whole capacity, from now on
    }
    return true;
}

// Frees the slot: the budget charge is released, the slot leaves its remote's list, and the map
// entry goes once the list is empty. Reset bumps generation and the index returns to the free set.
// The slot's own fields must be read first, because reset clears them.
void MIDICIPropertyExchangeHandler::resetLocked(PERequest* slot)
{
    releaseBodyLocked(slot);
    const int index = slot->slotIndex, role = slot->role;
    const muid_t muid = slot->muid;
    auto mine = slotsOfRemote.find(muid);
    if (mine != slotsOfRemote.end()) {
        std::vector<PERequest*>& list = mine->second;
        list.erase(std::remove(list.begin(), list.end(), slot), list.end());
        if (list.empty())
            slotsOfRemote.erase(mine);
    }
    slot->reset();
    slot->slotIndex = index;
    freeSlots.insert(index);
    // A request waiting for its turn with the same remote goes out now.
    for (PERequest* other : slotsOfLocked(muid))
        if (other->waitingForTurn && other->role == role)
            other->delay = 0;
}

// The slot is freed at once, but the listener call goes into deferred and runs once the caller has
// dropped the lock. The slot pointer it receives is already reset and may hold a new request by
// then. No call is made when endTold shows the end was reported already.
void MIDICIPropertyExchangeHandler::endWithErrorLocked(PERequest* slot, int status, const KString& text,
                                                       Deferred& deferred)
{
    int role = slot->role;
    bool told = slot->endTold;
    resetLocked(slot);
    if (!told)
        deferred.add([this, role, status, text, slot] {
            forEachRequestListener([&](RequestListener* l) { l->requestError(this, role, status, text, slot); });
        });
}

// Every failure postpones the next try by SendRetryDelayMs. Requests without an ID (still waiting
// for their turn) never use up attempts, so they keep retrying. Others fail only on the attempt
// after MaxSendAttempts, which frees the slot and reports requestFailed.
void MIDICIPropertyExchangeHandler::countSendAttemptLocked(PERequest* slot, Deferred& deferred)
{
    slot->delay = SendRetryDelayMs;
    if (slot->requestID < 0)
        return;
    if (++slot->sendAttempts <= MaxSendAttempts)
        return;
    int role = slot->role;
    bool told = slot->endTold;
    resetLocked(slot);
    if (!told) {
        int reason = role == RoleInitiator ? InitiatorCouldNotSend : ResponderCouldNotSend;
        deferred.add([this, role, reason, slot] {
            forEachRequestListener([&](RequestListener* l) { l->requestFailed(this, role, reason, slot); });
        });
    }
}

// Returns the milliseconds until the earliest thing due, or -1 when nothing is pending.
// Differences are taken as int32_t so the wrap of the millisecond clock cancels out. Example: now
// 0xFFFFFFF0 and due 0x10 give a wait of 32, and anything past due gives 0.
int64_t MIDICIPropertyExchangeHandler::msUntilNextDueLocked(uint32_t now, muid_t onlyOf) const
{
    int64_t earliest = -1;
    auto consider = [&](uint32_t due) {
        int64_t wait = static_cast<int32_t>(due - now);
        if (wait < 0)
            wait = 0;
        if (earliest < 0 || wait < earliest)
            earliest = wait;
    };
    // The caps queue always counts, even when onlyOf limits the slots looked at.
    if (!capsQueue.empty())
        consider(capsDue);
    auto look = [&](const PERequest* slot) {
        // In-flight slots are skipped; sendNextChunk arms the deadline again once their send
        // returns.
        if (slot->isFree() || slot->inFlight)
            return;
        if (!slot->awaiting && slot->pendingSend)
            consider(slot->lastActivity + static_cast<uint32_t>(slot->delay));  // a chunk, a retry or a turn
        if (slot->requestID < 0)
            return;
        if (slot->awaiting) {
            const bool complete = slot->chunkCount != 0 && slot->chunkCount == slot->chunkNumber;
            if (!complete)
                consider(slot->lastActivity + ReplyTimeoutMs);
        } else if ((slot->chunkNumber > 0 || slot->bytesSent > 0)
                   && (slot->sendAttempts > MaxSendAttempts || slot->resends > MaxResends)) {
            consider(now);
        }
    };
    if (onlyOf == NoMUID) {
        for (const auto& owned : slots)
            look(owned.get());
    } else {
        for (const PERequest* slot : slotsOfLocked(onlyOf))
            look(slot);
    }
    return earliest;
}

// armDeadline sets or moves the single deadline timer to the earliest moment something is due: for
// one remote's slots, or for all of them when onlyOf is NoMUID.
void MIDICIPropertyExchangeHandler::armDeadline(muid_t onlyOf)
{
    // Under the slot lock, so that the timer always ends up armed for the state
    // that the last change left, whichever thread made it. A timer armed for an
    // earlier time stays: when it fires it finds what is due and arms the next
    // one (a stale arming costs one empty call, a re-arming per chunk would cost
    // more). Nothing waiting leaves it alone for the same reason.
    Lock guard(slotLock);
    const uint32_t now = Kelo::nowMs();
    const int64_t wait = isEnabled() ? msUntilNextDueLocked(now, onlyOf) : -1;
    if (wait < 0)
        return;
    const uint32_t due = now + static_cast<uint32_t>(wait);
    // The timer only ever moves earlier. Example: armed for 1000 and due 1200 gives 1000 - 1200 =
    // -200, so it is kept. Due 900 gives 100, so it is re-armed.
    if (deadlineArmed && static_cast<int32_t>(armedDue - due) <= 0)
        return;
    deadlineArmed = true;
    armedDue = due;
    deadlineTimer.setInterval(static_cast<int>(wait));
    deadlineTimer.start();
}

// ---------------------------------------------------------------- Initiator requests

MIDICIPropertyExchangeHandler::PERequest* MIDICIPropertyExchangeHandler::getProperty(MIDI2DeviceInfo* remote,
                                                                                    const KString& resource)
{
    // Only the slot is returned, without its generation, so the caller cannot tell a later reuse
    // of the slot apart.
    return startGetProperty(remote, resource).slot;
}

MIDICIPropertyExchangeHandler::RequestHandle MIDICIPropertyExchangeHandler::startGetProperty(MIDI2DeviceInfo* remote,
                                                                                           const KString& resource)
{
    MIDI2Device* owner = device();
    // Returns an empty handle on any failed precondition: no remote or device, a closed device, an
    // empty resource name, or a disabled handler.
    if (!remote || !owner || !owner->isOpen() || resource.isEmpty() || !isEnabled())
        return {};
    KVar header(KVar::KindObject);
    header.setMember("resource", resource);
    Kelo::printMessage("'%s' TX GetProperty('%s') to %s", owner->getName().c_str(), resource.c_str(),
                       remote->displayText().c_str());
    // An undefined body means the Get inquiry carries only the header {"resource": ...}.
    return startInitiatorRequest(MIDICIType::GetPropertyData, MIDICIHeader::WholePort, remote->muid(), header,
                                 KVar(KVar::KindUndefined));
}

MIDICIPropertyExchangeHandler::PERequest* MIDICIPropertyExchangeHandler::getPropertyByMUID(muid_t muid,
                                                                                          const KString& resource)
{
    MIDI2Factory::ReceiveScope scope;  // keeps the record alive for the call
    MIDI2Factory* factory = factoryIfAny();
    MIDI2DeviceInfo* remote = factory ? factory->findRemote(muid) : nullptr;
    return remote ? getProperty(remote, resource) : nullptr;
}

MIDICIPropertyExchangeHandler::PERequest* MIDICIPropertyExchangeHandler::setPropertyByMUID(
    muid_t muid, const KString& resource, const std::vector<uint8_t>& body)
{
    MIDI2Factory::ReceiveScope scope;  // keeps the record alive for the call
    MIDI2Factory* factory = factoryIfAny();
    MIDI2DeviceInfo* remote = factory ? factory->findRemote(muid) : nullptr;
    MIDI2Device* owner = device();
    // Bodies above MaxBodySize are refused before any byte is checked or any slot is taken.
    if (!remote || !owner || !owner->isOpen() || resource.isEmpty() || !isEnabled()
        || body.size() > static_cast<size_t>(MaxBodySize))
        return nullptr;
    for (uint8_t byte : body)
        if (byte & 0x80) {
            // A SysEx data byte has 7 bits: such a body would break its chunks on the wire.
            Kelo::reportError("MIDI 2.0: '%s': SetProperty('%s') refused: the body holds a byte above 0x7F.",
                              owner->getName().c_str(), resource.c_str());
            return nullptr;
        }
    KVar header(KVar::KindObject);
    header.setMember("resource", resource);
    Kelo::printMessage("'%s' TX SetProperty('%s') to %s", owner->getName().c_str(), resource.c_str(),
                       remote->displayText().c_str());
    return startInitiatorRequest(MIDICIType::SetPropertyData, MIDICIHeader::WholePort, muid, header, body).slot;
}

MIDICIPropertyExchangeHandler::RequestHandle MIDICIPropertyExchangeHandler::startInitiatorRequest(
    uint8_t type, uint8_t deviceID, muid_t muid, const KVar& header, const KVar& body)
{
    std::vector<uint8_t> bytes;
    // A nullish body becomes no bytes; anything else is sent as its compact text.
    if (!body.isNullish()) {
        const KString bodyText = body.toText(KVar::Compact);
        bytes.assign(bodyText.c_str(), bodyText.c_str() + bodyText.length());
    }
    return startInitiatorRequest(type, deviceID, muid, header, bytes);
}

MIDICIPropertyExchangeHandler::RequestHandle MIDICIPropertyExchangeHandler::startInitiatorRequest(
    uint8_t type, uint8_t deviceID, muid_t muid, const KVar& header, const std::vector<uint8_t>& body)
{
    // Sets up the slot under the lock, then sends the first chunks and arms the deadline without
    // it. sendChunks and armDeadline both take the lock themselves.
    PERequest* slot;
    RequestHandle handle;
    bool queueFull = false;
    {
        Lock guard(slotLock);
        slot = takeSlotLocked(RoleInitiator, muid, &queueFull);
        if (slot) {
            // The handle records the generation now, so a later cancel by this handle misses if
            // the slot has been reset and reused.
            handle = {slot, slot->generation};
            slot->type = type;
            slot->deviceID = deviceID;
            slot->requestHeader = header;
            slot->resource = header.memberText("resource");
            slot->body = body;
            slot->pendingSend = true;
        }
    }
    // takeSlotLocked returns null in two cases. queueFull tells a remote with too many queued
    // requests apart from an allocation failure.
    if (queueFull) {
        Kelo::reportError("MIDI 2.0: '%s': request 0x%02X to MUID %s refused: %d requests already wait for that "
                          "device.",
                          deviceName().c_str(), type, muidToText(muid).c_str(), static_cast<int>(MaxWaitingRequests));
        return {};
    }
    if (!slot) {
        Kelo::reportError("MIDI 2.0: '%s': fail to send request 0x%02X to MUID %s: out of memory.",
                          deviceName().c_str(), type, muidToText(muid).c_str());
        return {};
    }
    sendChunks(slot);
    armDeadline(muid);
    return handle;
}

// Turns a received inquiry's slot into the reply being sent. The generation check drops the reply
// if the request was canceled or timed out while the body was prepared. The counters restart so
// the chunk numbers count the reply's chunks, and endTold only ever goes from false to true here.
void MIDICIPropertyExchangeHandler::startReply(PERequest* slot, uint32_t generation, const KVar& replyHeader,
                                               const char* body, int bodyLength, bool endTold)
{
    muid_t muid;
    {
        Lock guard(slotLock);
        if (slot->generation != generation || slot->isFree())
            return;
        muid = slot->muid;
        slot->replyHeader = replyHeader;
        const auto* bytes = reinterpret_cast<const uint8_t*>(body);
        if (bytes && bodyLength > 0)
            slot->body.assign(bytes, bytes + bodyLength);
        else
            slot->body.clear();
        slot->awaiting = false;
        slot->pendingSend = true;
        slot->bytesSent = 0;
        slot->chunkNumber = 0;
        slot->chunkCount = 0;
        slot->sendAttempts = 0;
        slot->endTold = slot->endTold || endTold;
    }
    sendChunks(slot);
    armDeadline(muid);
}

// ---------------------------------------------------------------- sending chunks

void MIDICIPropertyExchangeHandler::sendChunks(PERequest* slot)
{
    // Without a chunk interval the next chunk goes out as soon as the previous
    // one was written: the output's own back-pressure (a full sequencer pool, a
    // blocking raw write) paces the loop. A failed send leaves the slot to the
    // chunk timer's retry.
    while (sendNextChunk(slot)) {
    }
}

// Sends at most one chunk and returns true only when the next one may follow at once, with no
// delay. The work goes in phases: a quick check under the lock, the remote lookup without it, and
// deciding and building the chunk under the lock. The send itself happens unlocked, with inFlight
// set, and a last locked step books the result. Each locked step re-checks the generation, because
// the slot may be reset in between.
bool MIDICIPropertyExchangeHandler::sendNextChunk(PERequest* slot)
{
    MIDI2Device* owner = device();
    if (!owner)
        return false;
    muid_t muid;
    uint32_t generation;
    {
        Lock guard(slotLock);
        if (slot->isFree() || slot->inFlight || !slot->pendingSend || slot->awaiting)
            return false;
        muid = slot->muid;
        generation = slot->generation;
    }

    Deferred deferred;
    MIDI2Factory::ReceiveScope scope;  // keeps the record alive while its sizes are read
    MIDI2Factory* factory = factoryIfAny();
    MIDI2DeviceInfo* remote = factory ? factory->findRemote(muid) : nullptr;
    if (!remote) {
        // The remote device left the table: the request ends here, and says so.
        {
            Lock guard(slotLock);
            if (slot->generation == generation && !slot->isFree())
                endWithErrorLocked(slot, StatusCanceledLocally, "remote device is gone", deferred);
        }
        deferred.run();
        return false;
    }
    // Read under the ReceiveScope, while the remote record is kept alive.
    const uint32_t receiveSize = remote->discoveryData().receiveSize;
    int remoteMax = remote->properties().maxSimultaneousRequests();
    int ownMax = owner->identity().properties().maxSimultaneousRequests();
    const KString name = owner->getName();

    MIDICIMessageBuffer message(0);
    KString headerText, slotText;
    int number = 0, count = 0, payload = 0, headerLength = 0, role = RoleInitiator;
    bool noRequestID = false, tooLarge = false, built = false, handedOver = false;
    uint8_t deviceID = MIDICIHeader::WholePort, replyType = 0;
    int requestID = -1;
    {
        Lock guard(slotLock);
        if (slot->generation != generation || slot->isFree() || slot->inFlight || !slot->pendingSend
            || slot->awaiting)
            return false;
        slot->lastActivity = Kelo::nowMs();
        role = slot->role;
        if (slot->chunkNumber == 0 && role == RoleInitiator) {
            // An inquiry waits for its turn: while the remote (or the own device) has as many requests
            // running as it allows, and behind the requests asked before it. A Responder's reply never
            // waits: its inquiry was let in already, and holding the reply back for another one's would
            // only let both run out of time.
            int limit = std::min(remoteMax < 1 ? 1 : remoteMax, ownMax < 1 ? 1 : ownMax);
            bool go = countActiveLocked(slot) < limit && !(slot->requestID < 0 && waitsBehindLocked(slot));
            if (go && slot->requestID < 0) {
                int id = allocateRequestIDLocked(slot);
                if (id < 0) {
                    noRequestID = true;
                    go = false;
                } else {
                    slot->requestID = id;
                }
            }
            // A request that may not go keeps pendingSend and is retried after SendRetryDelayMs.
            slot->waitingForTurn = !go;
            if (!go) {
                slotText = requestSlotToText(*slot);
                countSendAttemptLocked(slot, deferred);
            } else {
                slot->delay = chunkInterval();
            }
            if (!go)
                goto decided;
        } else if (slot->chunkNumber == 0) {
            slot->delay = chunkInterval();
        }
        {
            // The size is fixed with the first chunk, since the count announced there depends on it.
            const int limit = slot->chunkNumber == 0 ? peChunkMessageLimit(receiveSize) : slot->chunkLimit;
            const int size = static_cast<int>(slot->body.size());
            slot->chunkNumber += 1;
            number = slot->chunkNumber;
            if (number == 1) {
                slot->chunkLimit = limit;
                headerText = (role == RoleResponder ? slot->replyHeader : slot->requestHeader).toText(KVar::Compact);
                headerLength = headerText.length();
                const int first = pePayloadRoom(limit, headerLength);
                const int later = pePayloadRoom(limit, 0);
                // The first chunk has less room because it carries the header. Example: size 1000,
                // first 200, later 300 gives 1 + (800 + 299) / 300 = 4 chunks, since 200 + 3 × 300
                // covers 1000 and 200 + 2 × 300 does not.
                count = size <= first ? 1 : 1 + (size - first + later - 1) / (later > 0 ? later : 1);
                // Fails when no payload fits a later chunk, or when the count or header length
                // exceeds the 14-bit field.
                if (later <= 0 || count > PEChunkLayout::Max14 || headerLength > PEChunkLayout::Max14) {
                    tooLarge = true;
                    deviceID = slot->deviceID;
                    requestID = slot->requestID;
                    // The reply type is the inquiry type plus one, as for the chunks a Responder
                    // builds below.
                    replyType = static_cast<uint8_t>(slot->type + 1);
                    endWithErrorLocked(slot, StatusTooLarge, "message too large for the remote's receive size",
                                       deferred);
                    goto decided;
                }
                slot->chunkCount = count;
                slot->headerSent = headerLength;
            }
            count = slot->chunkCount;
            const int room = number == 1 ? pePayloadRoom(limit, headerLength) : pePayloadRoom(limit, 0);
            payload = std::min(size - slot->bytesSent, room);
            if (payload < 0)
                payload = 0;
            // A Responder sends chunks of the reply type, the inquiry type plus one; an Initiator
            // sends the inquiry type itself.
            uint8_t type = static_cast<uint8_t>(slot->type + (role == RoleResponder ? 1 : 0));
            PEChunk chunk;
            chunk.requestID = static_cast<uint8_t>(slot->requestID);
            chunk.header = headerText.c_str();
            chunk.headerLength = headerLength;
            chunk.chunkCount = count;
            chunk.chunkNumber = number;
            chunk.payload = slot->body.data() + slot->bytesSent;
            chunk.payloadLength = payload;
            message = buildPEChunk(&owner->identity(), {type, slot->deviceID, muid}, chunk);
            // inFlight keeps the timer and the sweep off this slot while the message is sent
            // without the lock.
            slot->inFlight = true;
            built = true;
            if (role == RoleInitiator && slot->bytesSent + payload >= size && number >= count) {
                // The last chunk of an inquiry: await the reply before sending, since it may come back
                // before the send returns (a peer in the same process, or a fast one).
                handedOver = true;
                slot->awaiting = true;
                slot->pendingSend = false;
                slot->bytesSent += payload;
            }
            slotText = requestSlotToText(*slot);
        }
    decided:;
    }

    if (noRequestID)
        Kelo::printMessage("'%s' - sendNextChunk %s: cannot find an unused request ID.", name.c_str(),
                           slotText.c_str());
    // A Responder that cannot fit its reply still answers with a one-chunk error; an oversized
    // inquiry only ends locally.
    if (tooLarge && role == RoleResponder)
        sendErrorReply(replyType, muid, deviceID, requestID, StatusTooLarge,
                       "message too large for the remote's receive size");
    // Nothing was built, so the deferred notices run and the deadline is armed for the retry or
    // the turn that was set.
    if (!built) {
        deferred.run();
        armDeadline(muid);
        return false;
    }

    if (number == 1)
        Kelo::printDebug("'%s' - TX Header: %s", name.c_str(), headerText.c_str());
    {
        // The line of every chunk, built without a format.
        Kelo::KTextBuilder line;
        line.add('\'').add(name).add("' -- TX ", 8).add(slotText).add(": sending chunk ", 16).addInt(number);
        line.add('/').addInt(count).add(" (header:", 9).addInt(number == 1 ? headerLength : 0);
        line.add(" bytes  payload:", 16).addInt(payload).add(" bytes)", 7);
        Kelo::printDebugText(line.toString());
    }
    const bool sent = sendMessage(message, muid);

    bool bailOut = false, failed = false, replyDone = false, tellReply = false, more = false;
    int replyStatus = 0;
    KString resource;
    {
        Lock guard(slotLock);
        // After a reset, a handed-over inquiry is not a bail-out: the complete reply may have
        // arrived and finished it. Only a bail-out skips arming the deadline.
        if (slot->generation != generation) {
            // Reset meanwhile; a handed-over inquiry may simply have had its whole reply already.
            bailOut = !handedOver;
        } else {
            slot->inFlight = false;
            // If replyStarted is set, the reply began arriving during the send, and the slot is
            // left to the receiving side.
            if (handedOver) {
                if (sent && !slot->replyStarted) {
                    // The wait for the reply starts when the inquiry is out, however long the write took.
                    slot->lastActivity = Kelo::nowMs();
                    // From here chunkNumber and chunkCount count the reply's chunks; the inquiry
                    // body is no longer needed.
                    slot->body.clear();
                    slot->chunkNumber = 0;
                    slot->chunkCount = 0;
                    slot->sendAttempts = 0;
                } else if (!sent && !slot->replyStarted) {
                    failed = true;
                    slot->awaiting = false;
                    slot->pendingSend = true;
                    slot->bytesSent -= payload;
                    slot->chunkNumber -= 1;
                    countSendAttemptLocked(slot, deferred);
                }
            } else if (sent) {
                slot->sendAttempts = 0;
                slot->bytesSent += payload;
                slot->lastActivity = Kelo::nowMs();  // each chunk sent starts the time-out anew
                // A Responder's reply ends with its last chunk sent. The slot is freed and
                // replySent is called outside the lock, unless an end was already told.
                if (role == RoleResponder && slot->bytesSent >= static_cast<int>(slot->body.size())
                    && slot->chunkNumber >= slot->chunkCount) {
                    replyDone = true;
                    tellReply = !slot->endTold;
                    const KVar* status = slot->replyHeader.member("status");
                    replyStatus = status ? status->toInt() : 0;
                    resource = slot->resource;
                    payload = static_cast<int>(slot->body.size());
                    slotText = requestSlotToText(*slot);
                    resetLocked(slot);
                } else {
                    slot->delay = chunkInterval();  // a retry's longer delay ends with the chunk that went out
                    // A zero chunk interval makes the sendChunks loop send the next chunk at once;
                    // otherwise the timer does.
                    more = slot->delay <= 0;
                }
            } else {
                failed = true;
                // bytesSent never advanced, and stepping chunkNumber back rebuilds the same chunk.
                // A first chunk that failed goes through the turn logic again but keeps its ID.
                slot->chunkNumber -= 1;
                countSendAttemptLocked(slot, deferred);
            }
        }
    }
    if (bailOut)
        Kelo::printDebug("'%s' -- TX %s: bail out: request object was reset during sending.", name.c_str(),
                         slotText.c_str());
    if (failed)
        Kelo::printDebug("'%s' -- TX %s: failed to send chunk %d. -- retry", name.c_str(), slotText.c_str(), number);
    if (replyDone) {
        Kelo::printDebug("'%s' -- TX %s: last chunk %d sent, reply (payload %d bytes) fully sent -- request done.",
                         name.c_str(), slotText.c_str(), number, payload);
        if (tellReply)
            forEachRequestListener(
                [&](RequestListener* l) { l->replySent(this, resource, replyStatus, slot); });
    }
    deferred.run();
    if (more)
        return true;
    if (!bailOut)
        armDeadline(muid);
    return false;
}

void MIDICIPropertyExchangeHandler::sendErrorReply(uint8_t type, muid_t muid, uint8_t deviceID, int requestID,
                                                   int status, const KString& text)
{
    MIDI2Device* owner = device();
    // Without a request ID there is no stream to answer on, so nothing is sent.
    if (!owner || requestID < 0)
        return;
    KVar header(KVar::KindObject);
    header.setMember("status", status);
    // The text is cut to MaxStatusMessageLength, and an empty text adds no "message" member to the
    // header.
    KString message = text.length() > MaxStatusMessageLength ? text.left(MaxStatusMessageLength) : text;
    if (message.isNotEmpty())
        header.setMember("message", message);
    KString headerText = header.toText(KVar::Compact);
    KString name = owner->getName();
    if (type == MIDICIType::PENotify)
        Kelo::printMessage("'%s' TX PE NOTIFY to %s. RequestID=%d status=%d  message='%s'", name.c_str(),
                           muidToText(muid).c_str(), requestID, status, message.c_str());
    else
        Kelo::printMessage("'%s' TX PE ERROR Reply type %d to %s. RequestID=%d status=%d  message='%s'", name.c_str(),
                           type, muidToText(muid).c_str(), requestID, status, message.c_str());
    // A single header-only chunk, 1 of 1. It serves both as a reply carrying an error status and
    // as a notify.
    PEChunk chunk;
    chunk.requestID = static_cast<uint8_t>(requestID);
    chunk.header = headerText.c_str();
    chunk.headerLength = headerText.length();
    chunk.chunkCount = 1;
    chunk.chunkNumber = 1;
    sendMessage(buildPEChunk(&owner->identity(), {type, deviceID, muid}, chunk), muid);
}

// ---------------------------------------------------------------- cancellation

bool MIDICIPropertyExchangeHandler::cancelRequest(PERequest* slot)
{
    return cancel(slot, nullptr);
}

bool MIDICIPropertyExchangeHandler::cancelRequest(const RequestHandle& request)
{
    return cancel(request.slot, &request.generation);
}

// A null generation cancels whatever the slot holds now. Given a generation, a reset or reused
// slot returns false.
bool MIDICIPropertyExchangeHandler::cancel(PERequest* slot, const uint32_t* generation)
{
    if (!slot)
        return false;
    struct Notice {
        bool notify;
        muid_t muid;
        uint8_t deviceID;
        int requestID;
        int role;
        bool told;
    } notice{};
    {
        Lock guard(slotLock);
        if (slot->isFree() || (generation && slot->generation != *generation))
            return false;  // ended; the slot may hold another request by now
        bool chunksSent = slot->chunkNumber > 0 || slot->bytesSent > 0;
        // The remote hears of the cancel only when a stream ID exists and it knows of the request:
        // always for a Responder, and for an Initiator once chunks went out or the reply is
        // awaited.
        notice.notify = slot->requestID >= 0
                        && (slot->role == RoleResponder || (slot->role == RoleInitiator && slot->awaiting) || chunksSent);
        notice.muid = slot->muid;
        notice.deviceID = slot->deviceID;
        notice.requestID = slot->requestID;
        notice.role = slot->role;
        notice.told = slot->endTold;
        resetLocked(slot);
    }
    MIDI2Factory* factory = factoryIfAny();
    // The notify goes only to a remote still known to the factory, and is sent after the lock is
    // released.
    if (notice.notify && factory && factory->hasRemote(notice.muid))
        sendErrorReply(MIDICIType::PENotify, notice.muid, notice.deviceID, notice.requestID, StatusTerminate,
                       "canceled");
    // Listeners are called here directly, after the lock is released, unless an end was already
    // reported.
    if (!notice.told)
        forEachRequestListener([&](RequestListener* l) {
            l->requestError(this, notice.role, StatusCanceledLocally, "canceled", slot);
        });
    armDeadline(notice.muid);  // a request waiting for its turn may go now
    return true;
}

void MIDICIPropertyExchangeHandler::cancelRequestsOf(muid_t muid)
{
    // By handle: a slot freed meanwhile may already hold another remote's request.
    std::vector<RequestHandle> toCancel;
    {
        Lock guard(slotLock);
        for (const auto& slot : slots)
            if (!slot->isFree() && slot->muid == muid)
                toCancel.push_back({slot.get(), slot->generation});
    }
    for (const RequestHandle& request : toCancel)
        cancelRequest(request);
}

void MIDICIPropertyExchangeHandler::cancelAllRequests()
{
    std::vector<RequestHandle> toCancel;
    {
        Lock guard(slotLock);
        for (const auto& slot : slots)
            if (!slot->isFree())
                toCancel.push_back({slot.get(), slot->generation});
    }
    for (const RequestHandle& request : toCancel)
        cancelRequest(request);
}

void MIDICIPropertyExchangeHandler::muidInvalidated(muid_t muid, bool wasOwn)
{
    // When the own MUID goes, every request is canceled, not just those of one remote.
    if (wasOwn)
        cancelAllRequests();
    else
        cancelRequestsOf(muid);
}

// ---------------------------------------------------------------- timers

void MIDICIPropertyExchangeHandler::timerCallback(Kelo::KTimer* timer)
{
    // Every timer of this object calls in here; only the deadline timer is acted on.
    if (timer != &deadlineTimer)
        return;
    std::vector<PERequest*> due;
    bool capsDueNow = false;
    {
        Lock guard(slotLock);
        deadlineArmed = false;  // whoever changes something from here on arms it anew
        const uint32_t now = Kelo::nowMs();
        capsDueNow = !capsQueue.empty() && static_cast<int32_t>(now - capsDue) >= 0;
        // Collects the slots whose delay has run out since their last activity. They are sent
        // after the lock is released, because sendChunks locks the slot lock for each chunk.
        for (const auto& slot : slots)
            if (!slot->isFree() && !slot->awaiting && slot->pendingSend && !slot->inFlight
                && Kelo::msSince(slot->lastActivity) >= slot->delay)
                due.push_back(slot.get());
    }
    if (capsDueNow)
        sendCapabilityInquiries();
    for (PERequest* slot : due)
        sendChunks(slot);
    // Timeouts are swept after sending, and their notices run once the sweep has released the
    // lock. The final armDeadline re-arms for whatever is still pending.
    Deferred deferred;
    sweepTimeouts(deferred);
    deferred.run();
    armDeadline();
}

// Ends every request that has run out, in two ways. One that is sending has passed its attempt or
// resend limits after at least one chunk went out. One that awaits chunks has had nothing for
// ReplyTimeoutMs while still incomplete. Slots without an ID or in flight are left alone.
void MIDICIPropertyExchangeHandler::sweepTimeouts(Deferred& deferred)
{
    struct Expired {
        PERequest* slot;
        int role;
        int reason;
        bool told;
        bool notify;
        const char* text;
        muid_t muid;
        uint8_t deviceID;
        int requestID;
    };
    std::vector<Expired> expired;
    {
        Lock guard(slotLock);
        for (const auto& owned : slots) {
            PERequest* slot = owned.get();
            if (slot->isFree() || slot->requestID < 0 || slot->inFlight)
                continue;
            // Everything the notices need is copied before resetLocked clears the slot.
            Expired e{slot, slot->role, 0, slot->endTold, false, nullptr, slot->muid, slot->deviceID, slot->requestID};
            if (!slot->awaiting) {
                bool chunkOut = slot->chunkNumber > 0 || slot->bytesSent > 0;
                if (!chunkOut || (slot->sendAttempts <= MaxSendAttempts && slot->resends <= MaxResends))
                    continue;
                e.reason = slot->role == RoleInitiator ? InitiatorCouldNotSend : ResponderCouldNotSend;
            } else {
                bool complete = slot->chunkCount != 0 && slot->chunkCount == slot->chunkNumber;
                if (complete || Kelo::msSince(slot->lastActivity) < ReplyTimeoutMs)
                    continue;
                e.reason = slot->role == RoleInitiator ? InitiatorTimedOut : ResponderTimedOut;
                // Only a timed-out wait tells the remote, with a timeout notify. A failure to send
                // tells just the listeners.
                e.notify = true;
                // An Initiator whose reply has not started yet, with chunkNumber still 0, waits
                // for the reply; any other case waits for the next chunk.
                e.text = slot->chunkNumber == 0 && slot->role == RoleInitiator ? "timeout waiting for reply"
                                                                               : "timeout waiting for next chunk";
            }
            resetLocked(slot);
            expired.push_back(e);
        }
    }
    for (const Expired& e : expired) {
        // Both the notify and the listener calls go into the caller's Deferred, which runs them
        // after the lock is released.
        deferred.add([this, e] {
            if (e.notify)
                sendErrorReply(MIDICIType::PENotify, e.muid, e.deviceID, e.requestID, StatusTimeout, e.text);
            if (!e.told)
                forEachRequestListener(
                    [&](RequestListener* l) { l->requestFailed(this, e.role, e.reason, e.slot); });
        });
    }
}

}  // namespace Pk
