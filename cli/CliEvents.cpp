/*
 * Records engine callbacks for a command that waits on a CliWaiter. Each listener locks the mutex,
 * appends or updates its record, unlocks, and only then notifies the waiter, so a woken command
 * can take the mutex at once. Readers return copies taken under the lock. For Property Exchange,
 * watchResource resets the request state for one resource. Chunk, body and end callbacks then drop
 * anything for other resources or after the end, and finish records only the first end. The atomic
 * replies count lets discover poll for new replies without the mutex.
 */
#include "cli/CliEvents.h"

#include <algorithm>

namespace KeloCli {

using Lock = std::lock_guard<std::mutex>;
using PEHandler = Pk::MIDICIPropertyExchangeHandler;

std::vector<Pk::muid_t> CliEvents::repliedMUIDs() const
{
    // Returning a copy lets the caller iterate while engine threads keep appending.
    Lock guard(mutex);
    return replied;
}

bool CliEvents::nakFrom(Pk::muid_t muid) const
{
    Lock guard(mutex);
    return std::find(naks.begin(), naks.end(), muid) != naks.end();
}

bool CliEvents::profileInquiryAnswered(Pk::muid_t muid) const
{
    Lock guard(mutex);
    return std::find(profileAnswers.begin(), profileAnswers.end(), muid) != profileAnswers.end();
}

int CliEvents::channelRepliesFrom(Pk::muid_t muid) const
{
    Lock guard(mutex);
    return static_cast<int>(std::count(channelAnswers.begin(), channelAnswers.end(), muid));
}

std::vector<CliEvents::Report> CliEvents::reports() const
{
    Lock guard(mutex);
    return reportList;
}

void CliEvents::watchResource(const Kelo::KString& resource)
{
    Lock guard(mutex);
    // Everything from an earlier request is cleared, so its end, body or progress cannot be
    // mistaken for the new one's.
    watched = resource;
    pendingBody.clear();
    requestEnd = RequestEnd();
    received = Progress();
    sent = Progress();
}

CliEvents::RequestEnd CliEvents::end() const
{
    Lock guard(mutex);
    return requestEnd;
}

CliEvents::Progress CliEvents::progress(bool sending) const
{
    Lock guard(mutex);
    return sending ? sent : received;
}

void CliEvents::chunkSent(int chunkNumber, int chunkCount)
{
    {
        Lock guard(mutex);
        // There is no resource check here: the chunks sent are the command's own watched request.
        // After the end they are ignored, so a late chunk cannot move progress.
        if (requestEnd.ended)
            return;
        sent = Progress{chunkNumber, chunkCount};
    }
    waiter.notify();
}

void CliEvents::remoteDeviceDiscovered(Pk::MIDI2Device*, Pk::MIDI2DeviceInfo* remote, bool, bool isReply)
{
    // Only replies are counted; Discovery inquiries from other devices are ignored.
    if (!isReply || !remote)
        return;
    {
        Lock guard(mutex);
        const Pk::muid_t muid = remote->muid();
        // replied keeps each MUID once, but replies below counts every reply. A repeated reply
        // from the same device therefore still counts as new in discover's settle wait.
        if (std::find(replied.begin(), replied.end(), muid) == replied.end())
            replied.push_back(muid);
    }
    replies.fetch_add(1);
    waiter.notify();
}

void CliEvents::nakReceived(Pk::MIDI2Device*, Pk::muid_t source)
{
    {
        Lock guard(mutex);
        naks.push_back(source);
    }
    waiter.notify();
}

void CliEvents::inquiryReplyReceived(Pk::MIDICIProfileHandler&, Pk::muid_t muid, uint8_t channel)
{
    // A port-wide inquiry is answered channel by channel; the port's reply comes last.
    {
        Lock guard(mutex);
        (channel == Pk::MIDICIChannels::Port ? profileAnswers : channelAnswers).push_back(muid);
    }
    waiter.notify();
}

void CliEvents::reportReceived(Pk::MIDICIProfileHandler&, Pk::muid_t muid, Pk::MIDICIProfileState& state,
                               uint8_t channel)
{
    {
        Lock guard(mutex);
        // Whether the profile is enabled is read from the state at the moment of the report, not
        // later.
        reportList.push_back(Report{muid, state.id(), channel, state.isEnabled(channel)});
    }
    waiter.notify();
}

void CliEvents::chunkReceived(PEHandler*, const Kelo::KString& resource, int chunkNumber, int chunkCount,
                              PEHandler::PERequest*)
{
    {
        Lock guard(mutex);
        // Progress of other resources, or after the end, is ignored.
        if (resource != watched || requestEnd.ended)
            return;
        received = Progress{chunkNumber, chunkCount};
    }
    waiter.notify();
}

Kelo::KString CliEvents::watchedIf(PEHandler::PERequest*) const
{
    // These ends name no resource, and the slot may be reused meanwhile; a
    // command has one Initiator request under way at a time, so it is that one.
    Lock guard(mutex);
    return watched;
}

bool CliEvents::finish(const Kelo::KString& resource, bool ok, int status, const std::string& text)
{
    {
        Lock guard(mutex);
        // Only the first end is recorded. A later error or time-out for the same request returns
        // false and changes nothing.
        if (resource != watched || requestEnd.ended)
            return false;
        requestEnd.ended = true;
        requestEnd.ok = ok;
        requestEnd.status = status;
        requestEnd.message = text;
        // The swap moves the pending body into the end and leaves pendingBody empty; for a Set it
        // stays empty.
        requestEnd.body.swap(pendingBody);
    }
    waiter.notify();
    return true;
}

void CliEvents::getReplyBytes(PEHandler*, const Kelo::KString& resource, const std::vector<uint8_t>& body,
                              PEHandler::PERequest*)
{
    Lock guard(mutex);
    // The body is only kept here. It becomes part of the end when getReplyReceived calls finish,
    // and bytes that arrive after the end are dropped.
    if (resource == watched && !requestEnd.ended)
        pendingBody = body;
}

void CliEvents::getReplyReceived(PEHandler*, const Kelo::KString& resource, const Kelo::KVar&, PEHandler::PERequest*)
{
    finish(resource, true, PEHandler::StatusOK, "");
}

void CliEvents::getReplyError(PEHandler*, const Kelo::KString& resource, int status, const Kelo::KString& message,
                              const Kelo::KVar&, PEHandler::PERequest*)
{
    finish(resource, false, status, message.c_str());
}

void CliEvents::setReplyOK(PEHandler*, const Kelo::KString& resource, PEHandler::PERequest*)
{
    finish(resource, true, PEHandler::StatusOK, "");
}

void CliEvents::setReplyError(PEHandler*, const Kelo::KString& resource, int status, const Kelo::KString& message,
                              const Kelo::KVar&, PEHandler::PERequest*)
{
    finish(resource, false, status, message.c_str());
}

void CliEvents::requestError(PEHandler*, int role, int status, const Kelo::KString& message,
                             PEHandler::PERequest* slot)
{
    // Responder-side errors (from answering others) do not end the command's request.
    if (role != PEHandler::RoleInitiator)
        return;
    finish(watchedIf(slot), false, status, message.c_str());
}

void CliEvents::requestFailed(PEHandler*, int role, int reason, PEHandler::PERequest* slot)
{
    if (role != PEHandler::RoleInitiator)
        return;
    // Either side's time-out is reported with StatusTimeout; any other reason gets status 0.
    const bool timedOut = reason == PEHandler::InitiatorTimedOut || reason == PEHandler::ResponderTimedOut;
    finish(watchedIf(slot), false, timedOut ? PEHandler::StatusTimeout : 0,
           timedOut ? "no reply before the time-out" : "the request could not be sent");
}

}  // namespace KeloCli
