// MIDICIPropertyExchangeHandler: the Property Exchange half of a local MIDI-CI
// device. As Responder it answers the capability inquiry and Get and Set
// Property Data from the device's own resources; as Initiator it inquires the
// capabilities of remote devices and gets their resources into their records.
// It splits outgoing bodies into chunks that fit the receiver, paces and
// retries them, reassembles incoming chunks, matches replies to requests by
// request ID, keeps to the number of simultaneous requests, times out stalled
// requests and reports every step to its request listeners.
//
// Every request lives in a request slot (PERequest) from its start until it
// ends; slots are reused, never deleted while the handler lives. Every way a
// request ends (a reply handled, an error status, a time-out, a failed send, a
// cancellation, the remote device gone, the device stopped) is told to the
// request listeners exactly once: the thread that frees the slot, under the
// slot lock, is the one that tells them, after letting the lock go.
//
// Threads: received messages on the MIDI delivery thread; the deadline timer
// ("PE deadline") on the "MIDI2" timer thread; getProperty, cancelRequest,
// enable and disable on the message thread. Listeners are called on those threads.
//
// Time: nothing is scanned periodically. Everything that waits for a time (the
// capability inquiries queued by Discovery, a chunk waiting for its interval or
// a retry, a request waiting for its turn, a reply that may time out) has a due
// time in its slot; after every change the handler arms its one timer at the
// earliest of them, and the timer does what is due and arms it again.
//
// Pacing: the thread that starts sending a body (the caller of getProperty or
// setPropertyByMUID for an inquiry, the MIDI delivery thread for a reply) sends
// its chunks one after the other in a loop, each as soon as the previous one
// was written, so the output's back-pressure is the pace. The chunk timer sends
// only what waits: requests waiting for their turn, retries after a failed
// send, resends, and the chunks of a device with a chunk interval set, each at
// its due time. Each chunk is decided under the slot lock and sent after it is
// let go, as below.
//
// Requests beyond the remote's (or the own) limit of simultaneous requests wait
// in their slots, in the order they were asked, without a request ID and
// without a time-out, and go out as earlier ones end; at most
// MaxWaitingRequests per remote, more are refused when they are asked.
//
// Locks, in the only order they are ever taken:
//   1. the slot lock (which also guards the capability queue) is a leaf: while
//      it is held nothing is sent, no listener is called and neither the
//      factory nor any resource store is asked (except that the deadline timer
//      is armed under it, which takes the timer manager's own lock after it);
//   2. everything else (sending chunks, Notifies and replies, calling
//      listeners, reading and writing resources, looking up remote records)
//      happens with no handler lock held. An operation decides under the slot
//      lock (and records what it decided in the slot), lets the lock go, and
//      then acts. A chunk being sent is marked in flight, so no other thread
//      sends the same slot meanwhile; a slot freed during the send is noticed
//      by its generation when the sender comes back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "foundation/core/KString.h"
#include "foundation/json/KVar.h"
#include "foundation/thread/KTimer.h"
#include "foundation/thread/KListenerList.h"
#include "midici/MIDICIHandlerBase.h"
#include "midici/MIDICIMemoryBudget.h"
#include "midici/MIDICIWire.h"
#include "midici/MIDICIPropertyExchangeData.h"

namespace Pk {

struct PEChunk;

class MIDICIPropertyExchangeHandler : public MIDICIHandlerBase,
                                      public MIDICIPropertyExchangeData::Listener,
                                      public Kelo::KTimer::Listener {
public:
    enum Role { RoleInitiator = 0, RoleResponder = 1 };

    /** Reasons of requestFailed. */
    enum FailReason {
        InitiatorCouldNotSend = 1,
        ResponderCouldNotSend = 2,
        ResponderTimedOut = 3,
        InitiatorTimedOut = 4
    };

    /** Status codes written into headers and given to listeners. */
    enum Status {
        StatusOK = 200,
        StatusBadRequest = 400,
        StatusNotFound = 404,
        StatusNotSupported = 405,
        StatusTooLarge = 413,
        StatusEncodingNotSupported = 415,
        StatusBadData = 342,
        StatusTooManyRequests = 343,
        StatusOutOfMemory = 500,
        StatusTerminate = 144,
        StatusTimeout = 408,
        StatusCanceledLocally = 145
    };

    /** Timing and limits. */
    static constexpr int CapabilityDelayMs = 10;
    static constexpr int DefaultChunkIntervalMs = 0;
    /** The longest chunk interval taken from a setting; more would let a request time out at the remote. */
    static constexpr int MaxChunkIntervalMs = 1000;
    static constexpr int SendRetryDelayMs = 200;
    static constexpr int MaxSendAttempts = 30;
    static constexpr int ResendDelayMs = 700;
    static constexpr int MaxResends = 10;
    static constexpr int ReplyTimeoutMs = 3000;
    /** The largest body received for one request; a larger one ends the request with 413. */
    static constexpr int MaxBodySize = 4 * 1024 * 1024;
    /**
     * Bytes a received chunk may exceed the own receivable size by: peers that
     * count a chunk without its 0xF0 and 0xF7 (logged once per request).
     */
    static constexpr int ReceiveSizeSlack = 2;
    /** Request IDs per role and remote. */
    static constexpr int RequestIDCount = 128;
    /**
     * Initiator requests that wait for their turn with one remote (its limit of
     * simultaneous requests reached, or no request ID free); one more is refused.
     */
    static constexpr int MaxWaitingRequests = RequestIDCount;
    /** The most slots one remote can hold per role: every request ID in use and as many waiting. */
    static constexpr int MaxSlotsPerRemote = RequestIDCount + MaxWaitingRequests;
    /** What peers' Set inquiries may make of the own resources: members and total JSON size. */
    static constexpr int MaxOwnResources = 256;
    static constexpr int MaxOwnResourcesSize = 4 * 1024 * 1024;
    /** Longest "message" text of an error reply or Notify. */
    static constexpr int MaxStatusMessageLength = 200;

    /**
     * One request. The fields are guarded by the handler's slot lock; listeners
     * get the slot as the token of a request and read nothing from it.
     */
    class PERequest {
    public:
        int role = RoleInitiator;
        bool awaiting = false;         // Initiator: inquiry sent, reply awaited or coming; Responder: inquiry coming
        bool pendingSend = false;      // chunks remain for the chunk timer
        uint8_t type = 0;              // the inquiry's type; replies use type + 1
        uint8_t deviceID = 0x7F;
        int requestID = -1;
        muid_t muid = UnassignedMUID;  // UnassignedMUID: free
        Kelo::KVar requestHeader;
        Kelo::KVar replyHeader{Kelo::KVar::KindObject};
        Kelo::KVar notifyHeader;
        std::vector<uint8_t> body;     // to send, or received so far
        uint32_t lastActivity = 0;
        int delay = 0;
        int bytesSent = 0;
        int chunkNumber = 0;           // last chunk sent or received, from 1; 0 none
        int chunkCount = 0;            // 0 unknown
        int sendAttempts = 0;
        int resends = 0;
        int slotIndex = 0;

        bool isFree() const { return muid == UnassignedMUID; }

    private:
        friend class MIDICIPropertyExchangeHandler;
        Kelo::KString resource;        // "resource" of the request header, for the listeners
        uint32_t generation = 0;       // grows with every reset
        bool inFlight = false;         // a chunk is being sent outside the slot lock
        bool endTold = false;          // the listeners already know how the request ended
        int headerSent = 0;            // header length of the first chunk of the current direction
        int chunkLimit = 0;            // message size fixed at the first chunk: the count depends on it
        bool waitingForTurn = false;   // could not start: too many requests or no free request ID
        bool replyStarted = false;     // Initiator: the first chunk of the reply came
        bool overSizeLogged = false;   // a chunk two bytes over the own receivable size was logged
        MIDICIMemoryBudget* chargedTo = nullptr;  // where the body's buffer is charged
        size_t charged = 0;            // bytes of the body's buffer charged there
        uint64_t askedAs = 0;          // the order requests were asked in: waiting ones go out in it
        void reset();
    };

    /** Told of enable, disable and destruction. */
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void handlerEnabled(MIDICIPropertyExchangeHandler* handler) {}
        virtual void handlerDisabled(MIDICIPropertyExchangeHandler* handler) {}
        virtual void handlerDestroyed(MIDICIPropertyExchangeHandler* handler) {}
    };

    /**
     * Told of the steps of requests, last registered first, on the thread of
     * the step, never under a handler lock. Each request's end comes exactly
     * once: getReplyReceived, getReplyError, setReplyOK, setReplyError,
     * requestError, requestFailed or (Responder) replySent.
     */
    class RequestListener {
    public:
        virtual ~RequestListener() = default;
        /** The first chunk of an incoming message carried a header object. */
        virtual void headerReceived(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource,
                                    const Kelo::KVar& header, PERequest* slot) {}
        virtual void chunkReceived(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource,
                                   int chunkNumber, int chunkCount, PERequest* slot) {}
        /** A complete Get reply body as it arrived, right before getReplyReceived. */
        virtual void getReplyBytes(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource,
                                   const std::vector<uint8_t>& body, PERequest* slot) {}
        /** A complete Get reply was stored in the remote record. */
        virtual void getReplyReceived(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource,
                                      const Kelo::KVar& body, PERequest* slot) {}
        virtual void getReplyError(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource, int status,
                                   const Kelo::KString& message, const Kelo::KVar& replyHeader, PERequest* slot) {}
        virtual void setReplyOK(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource,
                                PERequest* slot) {}
        virtual void setReplyError(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource, int status,
                                   const Kelo::KString& message, const Kelo::KVar& replyHeader, PERequest* slot) {}
        /** An error, a cancellation (145) or a Notify (144, 408) ended the request. */
        virtual void requestError(MIDICIPropertyExchangeHandler* handler, int role, int status,
                                  const Kelo::KString& message, PERequest* slot) {}
        /** The request expired (FailReason). */
        virtual void requestFailed(MIDICIPropertyExchangeHandler* handler, int role, int reason, PERequest* slot) {}
        /** Responder: the reply with that status has been sent completely. */
        virtual void replySent(MIDICIPropertyExchangeHandler* handler, const Kelo::KString& resource, int status,
                               PERequest* slot) {}
    };

    /**
     * Names one request: its slot and the slot's generation when the request
     * started. Once the request has ended the handle names nothing, even when
     * the slot already holds a newer request.
     */
    struct RequestHandle {
        PERequest* slot = nullptr;
        uint32_t generation = 0;
        bool isNull() const { return slot == nullptr; }
    };

    MIDICIPropertyExchangeHandler();
    /** Stops the timers, tells the handler listeners, frees the slots. */
    ~MIDICIPropertyExchangeHandler() override;

    bool isEnabled() const override { return enabled.load(); }
    void enable() override;
    /** Stops the timers and cancels every request. */
    void disable() override;
    bool handleCIMessage(const MIDICIMessage& message) override;
    void muidInvalidated(muid_t muid, bool wasOwn) override;
    /** Queues a capability inquiry for a remote device that supports Property Exchange. */
    void inquire(MIDI2DeviceInfo* remote, bool isNew) override;
    void autoCategoryModeChanged() override { updateCategoryBit(); }
    void deviceChanged(MIDI2Device* previous) override;

    /** The own resources changed: "has data" of mode 2 may have changed. */
    void resourceListChanged(MIDICIPropertyExchangeData& data) override { updateCategoryBit(); }
    /** Recomputes the Property Exchange bit of the device's categories byte. */
    void updateCategoryBit();

    /**
     * Starts a Get Property Data request for the resource of the remote device
     * (only while the device is open). Returns the slot, or null.
     */
    PERequest* getProperty(MIDI2DeviceInfo* remote, const Kelo::KString& resource);
    /** As getProperty, but names the request so that it can be cancelled safely later. */
    RequestHandle startGetProperty(MIDI2DeviceInfo* remote, const Kelo::KString& resource);
    PERequest* getPropertyByMUID(muid_t muid, const Kelo::KString& resource);
    /**
     * Starts a Set Property Data request that sends body unchanged as the
     * resource's new data (only while the device is open). Returns the slot, or null.
     */
    PERequest* setPropertyByMUID(muid_t muid, const Kelo::KString& resource, const std::vector<uint8_t>& body);

    /**
     * Ends the request with 145 "canceled" to the listeners (and a Notify 144
     * to the remote when it is active). The slot form cancels whatever request
     * the slot holds now; a caller that may race with the request's end (on
     * the MIDI or timer thread) cancels by handle, which does nothing once that
     * request has ended. True when a request was cancelled.
     */
    bool cancelRequest(PERequest* slot);
    bool cancelRequest(const RequestHandle& request);
    void cancelRequestsOf(muid_t muid);
    void cancelAllRequests();

    /** Requests in use (sending, awaiting or receiving, or waiting to start). */
    int activeRequestCount() const;
    /** Bytes the slot's body buffer holds allocated now (for tests and diagnostics). */
    size_t bodyCapacity(const PERequest* slot) const;

    /**
     * The least time between two chunks of one request ("PEChunkIntervalMs").
     * 0, the default, sends each chunk as soon as the previous one was written;
     * above 0 the chunk timer sends them, at most one per tick.
     */
    int chunkInterval() const { return chunkIntervalMs.load(); }
    void setChunkInterval(int ms)
    {
        chunkIntervalMs.store(ms < 0 ? 0 : ms > MaxChunkIntervalMs ? MaxChunkIntervalMs : ms);
    }
    bool autoGetResourceList() const { return autoResourceList.load(); }
    bool autoGetDeviceInfo() const { return autoDeviceInfo.load(); }
    void setAutoGetDeviceInfo(bool on) { autoDeviceInfo.store(on); }
    /** Seconds given as "cacheTime" in Get replies; 0 leaves it out. */
    int cacheTime() const { return cacheSeconds.load(); }
    void setCacheTime(int seconds) { cacheSeconds.store(seconds < 0 ? 0 : seconds); }

    void addListener(Listener* listener) { handlerListeners.add(listener); }
    void removeListener(Listener* listener) { handlerListeners.remove(listener); }
    void addRequestListener(RequestListener* listener) { requestListeners.add(listener); }
    void removeRequestListener(RequestListener* listener) { requestListeners.remove(listener); }

    /** "request slot %d: invalid", "request slot %d from|to <MUID>" or "request slot %d stream #%d from|to <MUID>". */
    static Kelo::KString requestSlotToText(const PERequest& slot);

    // --- KTimer::Listener ("MIDI2" timer thread) ----------------------------
    void timerCallback(Kelo::KTimer* timer) override;

private:
    /** Work decided under the slot lock, done after it is let go, in order. */
    class Deferred {
    public:
        void add(std::function<void()> action) { actions.push_back(std::move(action)); }
        void run()
        {
            for (auto& action : actions)
                action();
            actions.clear();
        }
        bool isEmpty() const { return actions.empty(); }

    private:
        std::vector<std::function<void()>> actions;
    };

    /** What the chunk receive path hands to the body handling of a complete message. */
    struct Completed {
        PERequest* slot = nullptr;
        uint32_t generation = 0;
        int role = RoleInitiator;
        uint8_t type = 0;
        muid_t muid = 0;
        Kelo::KVar requestHeader;
        Kelo::KVar replyHeader;
        std::vector<uint8_t> body;
        Kelo::KString slotText;
    };

    void listenTo(MIDI2Device* device, bool on);
    Kelo::KString deviceName() const;
    bool isDeviceInitiator() const;
    bool isDeviceResponder() const;
    bool sendMessage(const MIDICIMessageBuffer& message, muid_t destination);

    // Capabilities.
    void sendCapabilityInquiries();
    bool capabilitiesReceived(const MIDICIMessage& message, bool isReply);

    // Slots (slot lock held).
    /** A slot for a new request; null when none can be had (queueFull: the remote's bound is reached). */
    PERequest* takeSlotLocked(int role, muid_t muid, bool* queueFull = nullptr);
    int allocateRequestIDLocked(const PERequest* slot) const;
    int countActiveLocked(const PERequest* slot) const;
    /** A request to the same remote asked before this one still waits for its turn. */
    bool waitsBehindLocked(const PERequest* slot) const;
    PERequest* findSlotLocked(int role, muid_t muid, int requestID) const;
    /** The slots in use for the remote, both roles, in the order they were taken; empty when none. */
    const std::vector<PERequest*>& slotsOfLocked(muid_t muid) const;
    /** Frees the slot; its listeners' end notification is the caller's. */
    void resetLocked(PERequest* slot);
    /**
     * Makes room for more bytes in a body being received, charged to the peer
     * memory budget; false when the budget cannot take them.
     */
    bool growBodyLocked(PERequest* slot, size_t more, MIDICIMemoryBudget* budget);
    /** Gives back what the slot's body buffer was charged. */
    static void releaseBodyLocked(PERequest* slot);
    /** A failed or refused send: 200 ms delay, and past 30 attempts the request fails (into deferred). */
    void countSendAttemptLocked(PERequest* slot, Deferred& deferred);

    // Requests.
    RequestHandle startInitiatorRequest(uint8_t type, uint8_t deviceID, muid_t muid, const Kelo::KVar& header,
                                        const Kelo::KVar& body);
    RequestHandle startInitiatorRequest(uint8_t type, uint8_t deviceID, muid_t muid, const Kelo::KVar& header,
                                        const std::vector<uint8_t>& body);
    /** Cancels the slot's request; with a generation, only when the slot still holds that request. */
    bool cancel(PERequest* slot, const uint32_t* generation);
    /**
     * Puts the reply (bodyLength bytes at body) on a Responder slot that is
     * still the same request, and sends its first chunk.
     */
    void startReply(PERequest* slot, uint32_t generation, const Kelo::KVar& replyHeader, const char* body,
                    int bodyLength, bool endTold);
    /** Sends the slot's chunks, one after the other while no interval is set. */
    void sendChunks(PERequest* slot);
    /** One chunk; true when the next one is to follow at once. */
    bool sendNextChunk(PERequest* slot);
    /**
     * Arms the deadline timer at the earliest due time when that is before the
     * time it is armed for. A change that touched only one remote's requests
     * names it (onlyOf), so that only its slots are looked at: the timer is
     * armed for every other slot already, and when it fires it looks at all.
     */
    void armDeadline(muid_t onlyOf = NoMUID);
    /** Slot lock held: the earliest due time from now (0 is due now), of onlyOf's slots or all; -1 when nothing waits. */
    int64_t msUntilNextDueLocked(uint32_t now, muid_t onlyOf) const;
    void sendErrorReply(uint8_t type, muid_t muid, uint8_t deviceID, int requestID, int status,
                        const Kelo::KString& text);
    void sweepTimeouts(Deferred& deferred);
    /** Ends a request under the slot lock: reset and, when not yet told, the listeners' requestError later. */
    void endWithErrorLocked(PERequest* slot, int status, const Kelo::KString& text, Deferred& deferred);

    // Receiving (MIDICIPropertyExchangeReceive.cpp).
    bool chunkReceived(const MIDICIMessage& message);

    // Complete bodies (MIDICIPropertyExchangeReplies.cpp).
    void completed(Completed& done);
    void getInquiryCompleted(Completed& done);
    void setInquiryCompleted(Completed& done);
    void replyCompleted(Completed& done);
    void notifyReceived(PERequest* slot, uint32_t generation, const Kelo::KVar& header, muid_t muid);
    Kelo::KString resourceOf(const Kelo::KVar& header, const Kelo::KString& slotText) const;
    int statusOf(const Kelo::KVar& header, const Kelo::KString& slotText) const;
    Kelo::KVar generatedResourceList() const;
    /** Frees a slot that is still the same request; false when it already ended (then nothing is told). */
    bool finish(PERequest* slot, uint32_t generation);
    /** Marks the end of a Responder request as told while its reply still goes out; false when it already ended. */
    bool claimEnd(PERequest* slot, uint32_t generation);

    template <typename Fn>
    void forEachRequestListener(Fn fn)
    {
        requestListeners.forEach(fn);
    }

    std::atomic<bool> enabled{false};
    std::atomic<int> chunkIntervalMs{DefaultChunkIntervalMs};
    std::atomic<bool> autoResourceList{true};
    std::atomic<bool> autoDeviceInfo{false};
    std::atomic<int> cacheSeconds{30};
    std::atomic<uint32_t> budgetWarnedMs{0};  // when the used-up peer memory budget was last logged

    Kelo::KListenerList<Listener> handlerListeners{Kelo::ListenerOrder::LatestFirst};
    Kelo::KListenerList<RequestListener> requestListeners{Kelo::ListenerOrder::LatestFirst};

    mutable std::mutex slotLock;
    std::vector<std::unique_ptr<PERequest>> slots;
    // Under the slot lock: what a message needs is found without looking at
    // every slot, however many remotes hold requests.
    std::unordered_map<muid_t, std::vector<PERequest*>> slotsOfRemote;  // the slots in use, by remote
    std::set<int> freeSlots;                                             // indices of the free slots
    uint64_t requestsAsked = 0;    // under the slot lock
    std::vector<muid_t> capsQueue;  // under the slot lock
    uint32_t capsDue = 0;           // under the slot lock: when the queued capability inquiries go out
    bool deadlineArmed = false;     // under the slot lock: the deadline timer will fire at armedDue
    uint32_t armedDue = 0;

    Kelo::KTimer deadlineTimer;
};

}  // namespace Pk
