// MIDICIPropertyExchangeHandler: what happens once the body of an inquiry or a
// reply is complete. As Responder: Get and Set Property Data answered from the
// own resources. As Initiator: Get replies stored in the remote record, Set
// replies, resends after a retryable status, and Notify messages.
#include <algorithm>
#include <new>

#include "foundation/core/KTime.h"
#include "foundation/json/KVarTextBuffer.h"
#include "foundation/json/KVarWriter.h"
#include "foundation/log/KLog.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIPropertyExchangeHandler.h"
#include "midici/MIDICIText.h"

using Kelo::KString;
using Kelo::KVar;

namespace Pk {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Caps for log output: header and value texts are cut at 2000 characters, bodies at 4000.
constexpr int LogValueLimit = 2000;
constexpr int LogBodyLimit = 4000;

KString cut(const KString& text, int limit)
{
    return text.length() > limit ? text.left(limit) : text;
}

// Only int, int64 and double kinds count as numbers, so a status sent as the text "200" is
// rejected.
bool isNumber(const KVar& value)
{
    KVar::Kind kind = value.kind();
    return kind == KVar::KindInt || kind == KVar::KindInt64 || kind == KVar::KindDouble;
}

/** A "mutualEncoding" text other than "ASCII", or empty when the header asks for none. */
KString foreignEncoding(const KVar& header)
{
    // A missing or non-text mutualEncoding counts as ASCII. Only the exact text "ASCII" is taken
    // as ASCII; any other text is returned as foreign.
    const KVar* encoding = header.member("mutualEncoding");
    if (!encoding || !encoding->isText())
        return KString();
    KString text = encoding->toString();
    return text == "ASCII" ? KString() : text;
}

KString bodyText(const std::vector<uint8_t>& body, int limit)
{
    int length = static_cast<int>(body.size());
    // The length is passed explicitly, so the body needs no terminator and is cut at limit bytes.
    return KString(reinterpret_cast<const char*>(body.data()), length > limit ? limit : length);
}

/** Parses a body: ok, or failed (malformed); value is nullish for an empty body. */
bool parseBody(const std::vector<uint8_t>& body, KVar& value)
{
    // An empty body parses successfully as Undefined. Callers refuse nullish values in a separate
    // step, with their own status.
    value = KVar(KVar::KindUndefined);
    if (body.empty())
        return true;
    return value.parse(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size())).ok();
}

bool isRetryable(int status)
{
    // 3xx and 5xx statuses cause a resend: 503 is retried, 404 is not.
    return (status >= 300 && status <= 399) || (status >= 500 && status <= 599);
}

}  // namespace

// Returns an empty text, with a warning, when the resource member is missing or is not text.
// Callers treat an empty result as "resource not specified", and an empty resource name counts the
// same way.
KString MIDICIPropertyExchangeHandler::resourceOf(const KVar& header, const KString& slotText) const
{
    const KVar* resource = header.member("resource");
    if (!resource) {
        Kelo::reportWarning("MIDI 2.0 '%s': RX header missing resource: %s", slotText.c_str(),
                            cut(header.toText(KVar::Compact), LogValueLimit).c_str());
        return KString();
    }
    if (!resource->isText()) {
        Kelo::reportWarning("MIDI 2.0 '%s': RX resource field in header: %s", slotText.c_str(),
                            cut(header.toText(KVar::Compact), LogValueLimit).c_str());
        return KString();
    }
    return resource->toString();
}

int MIDICIPropertyExchangeHandler::statusOf(const KVar& header, const KString& slotText) const
{
    const KVar* status = header.member("status");
    if (!status) {
        Kelo::reportWarning("MIDI 2.0 '%s': RX missing status: %s", slotText.c_str(),
                            cut(header.toText(KVar::Compact), LogValueLimit).c_str());
        return -1;
    }
    if (!isNumber(*status)) {
        Kelo::reportWarning("MIDI 2.0 '%s': RX invalid status: %s", slotText.c_str(),
                            cut(header.toText(KVar::Compact), LogValueLimit).c_str());
        return -2;
    }
    return status->toInt();
}

// Frees the slot only if it still has the given generation and is in use. Returns true only when
// no end has been reported for it yet. Callers tell listeners only on true, so each request is
// reported as ended at most once.
bool MIDICIPropertyExchangeHandler::finish(PERequest* slot, uint32_t generation)
{
    Lock guard(slotLock);
    if (slot->generation != generation || slot->isFree())
        return false;
    bool told = slot->endTold;
    resetLocked(slot);
    return !told;
}

// Marks the end as reported without freeing the slot, so a reply can still be sent from it. A
// later finish on the same generation then returns false.
bool MIDICIPropertyExchangeHandler::claimEnd(PERequest* slot, uint32_t generation)
{
    Lock guard(slotLock);
    if (slot->generation != generation || slot->isFree() || slot->endTold)
        return false;
    slot->endTold = true;
    return true;
}

KVar MIDICIPropertyExchangeHandler::generatedResourceList() const
{
    KVar list(KVar::KindArray);
    MIDI2Device* owner = device();
    if (!owner)
        return list;
    const MIDICIPropertyExchangeData& own = owner->identity().properties();
    // The stored resources in store order, each with the entry the properties
    // file declared for it (its "canSet", for example), else just its name;
    // then the declared entries of resources not stored yet.
    Kelo::KStringList stored = own.resourceNames(false);
    for (int i = 0; i < stored.size(); ++i) {
        const KString& name = stored[i];
        // The resource list never lists itself.
        if (name == MIDICIResource::ResourceList)
            continue;
        KVar entry = own.resourceListEntry(name);
        // A stored resource without a declared entry is listed as an object holding only its name.
        if (!entry.isObject()) {
            entry = KVar(KVar::KindObject);
            entry.setMember("resource", name);
        }
        list.append(std::move(entry));
    }
    Kelo::KStringList declared = own.resourceNames(true);
    for (int i = 0; i < declared.size(); ++i) {
        const KString& name = declared[i];
        // A declared resource that is not stored yet is listed only when its declaration is an
        // object.
        if (name == MIDICIResource::ResourceList || stored.indexOf(name.c_str()) >= 0)
            continue;
        KVar entry = own.resourceListEntry(name);
        if (entry.isObject()) {
            list.append(std::move(entry));
            stored.add(name);  // a name listed twice is given once
        }
    }
    return list;
}

void MIDICIPropertyExchangeHandler::completed(Completed& done)
{
    // Responder completions answer Get and Set. Any other inquiry type ends the request with
    // StatusNotSupported, told only to listeners. Every Initiator completion is a reply.
    if (done.role == RoleResponder) {
        if (done.type == MIDICIType::GetPropertyData)
            getInquiryCompleted(done);
        else if (done.type == MIDICIType::SetPropertyData)
            setInquiryCompleted(done);
        else if (finish(done.slot, done.generation))
            forEachRequestListener([&](RequestListener* l) {
                l->requestError(this, RoleResponder, StatusNotSupported, "inquiry not supported", done.slot);
            });
        return;
    }
    replyCompleted(done);
}

// ---------------------------------------------------------------- Responder

void MIDICIPropertyExchangeHandler::getInquiryCompleted(Completed& done)
{
    MIDI2Device* owner = device();
    if (!owner)
        return;
    const KString name = owner->getName();
    KVar reply(KVar::KindObject);
    Kelo::KVarTextBuffer bodyText(1024);
    // A foreign encoding is answered with its own status and no body, and the resource is not
    // looked up.
    KString encoding = foreignEncoding(done.requestHeader);
    if (encoding.isNotEmpty()) {
        reply.setMember("status", StatusEncodingNotSupported);
        reply.setMember("message", "encoding not supported");
    } else {
        KString resource = resourceOf(done.requestHeader, done.slotText);
        KVar value;
        if (resource.isEmpty()) {
            reply.setMember("status", StatusBadRequest);
            reply.setMember("message", "resource not specified");
        } else {
            // The resource list is built anew for each request. Other resources come from the own
            // stored properties, and an Undefined result becomes StatusNotFound with an empty
            // body.
            if (resource == MIDICIResource::ResourceList)
                value = generatedResourceList();
            else
                value = owner->identity().properties().resource(resource);
            if (value.kind() == KVar::KindUndefined) {
                reply.setMember("status", StatusNotFound);
                Kelo::printMessage("'%s' RX GetProperty('%s') not found: %d", name.c_str(), resource.c_str(),
                                   static_cast<int>(StatusNotFound));
            } else {
                reply.setMember("status", StatusOK);
                const int cacheSeconds = cacheTime();  // read once: the setting may change meanwhile
                if (cacheSeconds > 0)
                    reply.setMember("cacheTime", cacheSeconds);
                // Written straight into the buffer the reply is sent from: a large
                // resource is not copied once more into a text of its own.
                try {
                    Kelo::KVarWriter writer(bodyText, true);
                    writer.write(value);
                } catch (const std::bad_alloc&) {
                    bodyText.clear();
                }
                Kelo::printMessage("'%s' TX GetPropertyReply('%s')\n  header: %s\n  data: %s", name.c_str(),
                                   resource.c_str(), cut(reply.toText(KVar::Compact), LogValueLimit).c_str(),
                                   KString(bodyText.bytes(), std::min(bodyText.size(), LogValueLimit)).c_str());
            }
        }
    }
    // The last argument tells whether listeners have already heard the end; the Get path never
    // tells them an error.
    startReply(done.slot, done.generation, reply, bodyText.bytes(), bodyText.size(), false);
}

void MIDICIPropertyExchangeHandler::setInquiryCompleted(Completed& done)
{
    MIDI2Device* owner = device();
    if (!owner)
        return;
    const KString name = owner->getName();
    MIDICIPropertyExchangeData& own = owner->identity().properties();
    // The checks run in order, and the first one that fails decides the status and message of the
    // reply.
    int status = StatusOK;
    KString message;
    auto refuse = [&](int code, const KString& text) {
        status = code;
        message = text;
    };
    KString resource;
    // setPartial, when present, must be a boolean, and true is refused as not supported.
    const KVar* partial = done.requestHeader.member("setPartial");
    if (foreignEncoding(done.requestHeader).isNotEmpty()) {
        refuse(StatusEncodingNotSupported, "encoding not supported");
    } else if (partial && partial->kind() != KVar::KindBool) {
        refuse(StatusBadRequest, "setPartial requires a boolean value");
    } else if (partial && partial->toBool()) {
        refuse(StatusNotSupported, "setPartial not supported");
    } else if ((resource = resourceOf(done.requestHeader, done.slotText)).isEmpty()) {
        refuse(StatusBadRequest, "resource not specified");
    } else if (resource != MIDICIResource::DeviceInfo && resource != MIDICIResource::ResourceList
               && !own.hasResource(resource, true)) {
        // Neither stored nor declared in the "ResourceList": there is nothing of that name to set.
        refuse(StatusNotFound, KString::formatted("resource '%s' not found", resource.c_str()));
        Kelo::printMessage("MIDI 2.0 '%s': RX SetProperty('%s') refused: no such resource", name.c_str(),
                           resource.c_str());
    } else if (resource == MIDICIResource::DeviceInfo || resource == MIDICIResource::ResourceList
               || MIDICIPropertyExchangeData::entryCanSet(own.resourceListEntry(resource))
                      == MIDICIPropertyExchangeData::CanSetNone) {
        refuse(StatusNotSupported, KString::formatted("resource '%s' cannot be set", resource.c_str()));
        Kelo::printMessage("MIDI 2.0 '%s': RX SetProperty('%s') refused: the resource cannot be set", name.c_str(),
                           resource.c_str());
    } else {
        KVar value;
        // A body that parses but is empty gives a nullish value and is refused with
        // StatusBadRequest instead of StatusBadData.
        if (!parseBody(done.body, value)) {
            Kelo::reportWarning("MIDI 2.0 '%s' cannot process incoming Set Property for resource '%s': invalid JSON:\n%s",
                                name.c_str(), resource.c_str(), bodyText(done.body, LogBodyLimit).c_str());
            refuse(StatusBadData, "cannot parse JSON payload");
        } else if (value.isNullish()) {
            Kelo::reportWarning("'%s' cannot process incoming Set Property for resource '%s': no JSON data:\n%s",
                                name.c_str(), resource.c_str(), bodyText(done.body, LogBodyLimit).c_str());
            refuse(StatusBadRequest, "empty JSON payload");
        } else if (!own.hasResource(resource, false) && own.resourceNames(false).size() >= MaxOwnResources) {
            refuse(StatusTooLarge, "too many resources");
        } else if (own.resources().toText(KVar::Compact).length() + static_cast<int64_t>(done.body.size())
                   > MaxOwnResourcesSize) {
            refuse(StatusTooLarge, "resources too large");
        } else {
            own.setResource(resource, value);
            Kelo::printMessage("MIDI 2.0 '%s': RX SetProperty('%s')=%s", name.c_str(), resource.c_str(),
                               cut(value.toText(KVar::Compact), LogValueLimit).c_str());
        }
    }
    KVar reply(KVar::KindObject);
    reply.setMember("status", status);
    if (message.isNotEmpty())
        reply.setMember("message", message);
    bool told = false;
    // On refusal, listeners are told at once through claimEnd, which keeps the slot for the reply.
    // told then stops the end from being reported a second time.
    if (status != StatusOK && claimEnd(done.slot, done.generation)) {
        told = true;
        forEachRequestListener(
            [&](RequestListener* l) { l->requestError(this, RoleResponder, status, message, done.slot); });
    }
    startReply(done.slot, done.generation, reply, nullptr, 0, told);
}

// ---------------------------------------------------------------- Initiator

void MIDICIPropertyExchangeHandler::replyCompleted(Completed& done)
{
    MIDI2Device* owner = device();
    if (!owner)
        return;
    const KString name = owner->getName();
    const bool isGet = done.type == MIDICIType::GetPropertyData;
    PERequest* slot = done.slot;
    // finish frees the slot, and listeners are told only if it was still current and its end not
    // yet reported.
    auto requestError = [&](int status, const KString& text) {
        if (finish(slot, done.generation))
            forEachRequestListener(
                [&](RequestListener* l) { l->requestError(this, RoleInitiator, status, text, slot); });
    };

    // The resource comes from the request header we sent. Without it the reply cannot be matched
    // and is reported with the StatusOutOfMemory code.
    KString resource = resourceOf(done.requestHeader, done.slotText);
    if (resource.isEmpty()) {
        if (isGet)
            Kelo::printDebug("MIDI 2.0 '%s' Get Property Reply: cannot find resource name for incoming property reply.",
                             name.c_str());
        else
            Kelo::reportWarning("MIDI 2.0 '%s' internal error: cannot find resource name for incoming property reply.",
                                name.c_str());
        requestError(StatusOutOfMemory, "Internal error: cannot match incoming property reply.");
        return;
    }

    // Any status outside 200..299 fails here, including -1 and -2 from statusOf.
    const int status = statusOf(done.replyHeader, done.slotText);
    if (status < 200 || status > 299) {
        const KString message = done.replyHeader.memberText("message");
        if (isGet)
            Kelo::printMessage("MIDI 2.0 '%s': RX GetPropertyReply('%s'): %d: %s", name.c_str(), resource.c_str(),
                               status, message.c_str());
        else
            Kelo::printMessage("MIDI 2.0 '%s': RX SetPropertyReply(a'%s'): %d: %s", name.c_str(), resource.c_str(),
                               status, message.c_str());
        if (isRetryable(status)) {
            int attempt = 0;
            {
                Lock guard(slotLock);
                if (slot->generation != done.generation || slot->isFree())
                    return;  // ended meanwhile, and told so
                // Resets all sending state, so the request goes out again from chunk 1 after
                // ResendDelayMs. Once MaxResends attempts have been used, the error is reported
                // instead.
                if (slot->resends < MaxResends) {
                    attempt = ++slot->resends;
                    slot->delay = ResendDelayMs;
                    slot->bytesSent = 0;
                    slot->chunkNumber = 0;
                    slot->chunkCount = 0;
                    slot->awaiting = false;
                    slot->replyStarted = false;
                    slot->pendingSend = true;
                    slot->lastActivity = Kelo::nowMs();
                }
            }
            if (attempt > 0) {
                Kelo::printMessage(isGet ? "--> resend TX GetProperty('%s') (resend attempt %d/%d)"
                                         : "--> resend TX SetProperty('%s') (resend attempt %d/%d)",
                                   resource.c_str(), attempt, static_cast<int>(MaxResends));
                // A scheduled resend needs a deadline, armed for the remote's MUID.
                armDeadline(done.muid);
                return;
            }
        }
        // A status that is not retryable, or one whose resends are used up, frees the slot, and
        // listeners get the reply header with the error.
        if (finish(slot, done.generation)) {
            KVar header = done.replyHeader;
            forEachRequestListener([&](RequestListener* l) {
                if (isGet)
                    l->getReplyError(this, resource, status, message, header, slot);
                else
                    l->setReplyError(this, resource, status, message, header, slot);
            });
        }
        return;
    }

    // The encoding is checked only on a successful status.
    KString encoding = foreignEncoding(done.replyHeader);
    if (encoding.isNotEmpty()) {
        Kelo::reportError("MIDI 2.0: '%s' cannot process incoming encoding '%s' for resource '%s'", name.c_str(),
                          encoding.c_str(), resource.c_str());
        requestError(StatusBadRequest, KString::formatted("Encoding '%s' not supported.", encoding.c_str()));
        return;
    }

    // A successful Set reply carries nothing to store.
    if (!isGet) {
        Kelo::printMessage("MIDI 2.0 '%s': RX SetPropertyReply('%s') OK", name.c_str(), resource.c_str());
        if (finish(slot, done.generation))
            forEachRequestListener([&](RequestListener* l) { l->setReplyOK(this, resource, slot); });
        return;
    }

    KVar value;
    if (!parseBody(done.body, value)) {
        Kelo::reportWarning("MIDI 2.0 '%s' cannot process incoming property reply for resource '%s': invalid JSON:\n%s",
                            name.c_str(), resource.c_str(), bodyText(done.body, LogBodyLimit).c_str());
        requestError(StatusBadRequest, "Received malformed JSON data.");
        return;
    }
    if (value.isNullish()) {
        Kelo::reportWarning("'%s' cannot process incoming property reply for resource '%s': no JSON data:\n%s",
                            name.c_str(), resource.c_str(), bodyText(done.body, LogBodyLimit).c_str());
        requestError(StatusBadRequest, "Received empty JSON data.");
        return;
    }
    Kelo::printMessage("MIDI 2.0 '%s': RX GetPropertyReply('%s'): with %d properties", name.c_str(),
                       resource.c_str(), value.count());
    if (!finish(slot, done.generation))
        return;  // cancelled meanwhile: nothing is kept
    // The scope is held for the rest of the method, over the remote lookup and the store into the
    // remote record.
    MIDI2Factory::ReceiveScope scope;
    MIDI2Factory* factory = MIDI2Factory::exists() ? MIDI2Factory::getInstance() : nullptr;
    MIDI2DeviceInfo* remote = factory ? factory->findRemote(done.muid) : nullptr;
    // The slot is already freed at this point, so the listeners are told directly that the request
    // was cancelled locally.
    if (!remote) {
        forEachRequestListener([&](RequestListener* l) {
            l->requestError(this, RoleInitiator, StatusCanceledLocally, "remote device is gone", slot);
        });
        return;
    }
    // The value is stored in the remote record first; listeners then get the raw bytes, and after
    // them the parsed value.
    remote->properties().setResource(resource, value);
    forEachRequestListener([&](RequestListener* l) { l->getReplyBytes(this, resource, done.body, slot); });
    forEachRequestListener([&](RequestListener* l) { l->getReplyReceived(this, resource, value, slot); });
    // Automatic follow-up: a ResourceList reply that declares DeviceInfo triggers a Get of
    // DeviceInfo. This happens only when the own device is Initiator and automatic DeviceInfo is
    // enabled.
    if (owner->isInitiator() && autoGetDeviceInfo() && resource == MIDICIResource::ResourceList
        && remote->properties().resourceListEntry(MIDICIResource::DeviceInfo).isObject())
        getProperty(remote, MIDICIResource::DeviceInfo);
}

void MIDICIPropertyExchangeHandler::notifyReceived(PERequest* slot, uint32_t generation, const KVar& header,
                                                   muid_t)
{
    // A Notify needs a numeric status. Status 100 is ignored. Terminate and Timeout end the
    // request, and every other code is only logged.
    const KString name = deviceName();
    const KVar* status = header.member("status");
    if (!status) {
        Kelo::reportError("MIDI 2.0 '%s': RX Notify missing status: %s", name.c_str(),
                          cut(header.toText(KVar::Compact), LogValueLimit).c_str());
        return;
    }
    if (!isNumber(*status)) {
        Kelo::reportError("MIDI 2.0 '%s': RX Notify invalid status: %s", name.c_str(),
                          cut(header.toText(KVar::Compact), LogValueLimit).c_str());
        return;
    }
    const int code = status->toInt();
    const char* text = nullptr;
    if (code == StatusTerminate)
        text = "Received Terminate request.";
    else if (code == StatusTimeout)
        text = "Received Time Out notification.";
    else if (code == 100)
        return;
    if (!text) {
        Kelo::reportError("MIDI 2.0 '%s': RX Notify: invalid status %d: %s", name.c_str(), code,
                          cut(header.toText(KVar::Compact), LogValueLimit).c_str());
        return;
    }
    int role;
    bool told;
    {
        Lock guard(slotLock);
        // A slot that was reused or freed since the Notify was read is left alone. The role and
        // the told flag are read before resetLocked clears the slot.
        if (slot->generation != generation || slot->isFree())
            return;
        role = slot->role;
        told = slot->endTold;
        resetLocked(slot);
    }
    // Listeners hear of the end only if it had not been reported before.
    if (!told)
        forEachRequestListener([&](RequestListener* l) { l->requestError(this, role, code, text, slot); });
}

}  // namespace Pk
