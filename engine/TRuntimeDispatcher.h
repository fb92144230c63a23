// TRuntimeDispatcher: the "PK Runtime Dispatcher" thread that runs the engine's
// deferred work: events posted for processing (kind 1) and outgoing actions
// that must not run on the delivering thread or wait for a delay (kind 0).
//
// Ready work runs first in, first out. Delayed work waits in a list sorted by
// due time (equal due times in the order they were scheduled); a KTimer on the
// "Engine" timer manager moves it to the ready queue when it falls due, so the
// program clock (and a test clock) governs the delays.
//
// Nothing queued holds a pointer that can die before it runs: a queued event
// owns copies of its text and data and carries no preset pointer; a queued
// action holds a counted reference to its translator and the serial number of
// the action. When it runs, under the preset handler's list mutex, the work is
// skipped when the translator left its preset or got another outgoing action.
//
// Stopping (stop(), the destructor): the thread finishes the node in hand and
// ends; then the ready queue and then the delayed list are dropped, releasing
// their references. The stop waits at most the thread layer's bound.
//
// Locking: the queue mutex guards the queues, the free lists and the timer's
// due time; it is a leaf lock, never held while work runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/TRuntimeEvent.h"
#include "foundation/thread/KThread.h"
#include "foundation/thread/KTimer.h"

namespace Pk {

class EngineContext;
class TTransMsg;

class TRuntimeDispatcher {
public:
    enum Kind { RunAction = 0, ProcessEvent = 1 };
    /** Visits a pending node; returns 0 to stop the walk. */
    using Visitor = std::function<int(const TRuntimeEvent& event, int kind, void* arg)>;

    virtual ~TRuntimeDispatcher() = default;
    /** Drops every pending node. */
    virtual void clear() = 0;
    /** Marks pending events (kind 1) of that type and code cancelled; how many. */
    virtual int cancel(int type, int code) = 0;
    // Nothing calls the three walks yet; they stay beside cancel() as the way to inspect queued work.
    virtual void forEachPending(const Visitor& visitor, void* arg) = 0;
    virtual void forEachPendingOfKind(const Visitor& visitor, int kind, void* arg) = 0;
    /** Mode 1: events of type key; otherwise actions whose type id is key. */
    virtual void forEachPendingMatching(const Visitor& visitor, int mode, int key, void* arg) = 0;
    /** Ready nodes / 10. */
    virtual int loadPercent() = 0;
    virtual bool isRunning() const = 0;
};

class TRuntimeDispatcherImpl : public TRuntimeDispatcher, public Kelo::KThread, private Kelo::KTimer::Listener {
public:
    static constexpr int readyPoolSize = 1000;
    static constexpr int scheduledBlock = 50;

    /** Receives the dispatched work (the engine). */
    class Handler {
    public:
        virtual ~Handler() = default;
        /** Runs a queued event (kind 1). */
        virtual void processQueued(TRuntimeEvent& event) = 0;
        /** Runs a queued action (kind 0) of translator, made for the action with that serial. */
        virtual void runQueued(TRuntimeEvent& event, TTransMsg* translator, uint64_t actionSerial) = 0;
    };

    TRuntimeDispatcherImpl(EngineContext* context, Handler* handler);
    ~TRuntimeDispatcherImpl() override;

    /** Queues an event for processing (kind 1); false when dropped. Any thread. */
    bool post(const TRuntimeEvent& event, int delayMs);
    /**
     * Queues the outgoing action of translator (kind 0), taking a reference; false
     * when dropped. Called with the preset handler's list mutex held.
     */
    bool schedule(const TRuntimeEvent& event, TTransMsg* translator, uint64_t actionSerial, int delayMs);

    /** Stops the thread (waiting for the work in hand) and drops what is queued (ready first, then delayed). */
    void stopDispatcher();

    void clear() override;
    int cancel(int type, int code) override;
    void forEachPending(const Visitor& visitor, void* arg) override;
    void forEachPendingOfKind(const Visitor& visitor, int kind, void* arg) override;
    void forEachPendingMatching(const Visitor& visitor, int mode, int key, void* arg) override;
    int loadPercent() override;
    bool isRunning() const override { return KThread::isRunning(); }

    int readyCount() const;
    int scheduledCount() const;
    /**
     * Waits until the ready queue is empty and no work runs (ms of real time at
     * most); for tests and for a caller that wants the effects of what it posted.
     */
    bool waitIdle(int ms);

private:
    struct Node {
        TRuntimeEvent event;
        uint32_t due = 0;
        int kind = ProcessEvent;
        bool cancelled = false;
        bool pooled = true;  // from the ready pool (else from the scheduled blocks)
        TTransMsg* translator = nullptr;
        uint64_t actionSerial = 0;
        int actionType = -1;
        char* text = nullptr;
        uint8_t* data = nullptr;
        Node* next = nullptr;
    };

    void run() override;
    void timerCallback(Kelo::KTimer* timer) override;
    bool enqueue(const TRuntimeEvent& event, int kind, TTransMsg* translator, uint64_t serial, int delayMs);
    // Queue mutex held: moves due nodes to the ready queue, arms the timer for the next one.
    void promoteDue(uint32_t now);
    void armTimer(uint32_t now);
    // Frees a node's copies and returns it to its free list (queue mutex held);
    // hands its translator reference to releases (released after the lock).
    void recycle(Node* node, std::vector<TTransMsg*>& releases);
    // Recycles every ready and scheduled node (queue mutex held).
    void dropQueued(std::vector<TTransMsg*>& releases);
    static void releaseAll(std::vector<TTransMsg*>& releases);
    void handle(Node* node);
    template <typename Fn>
    void visit(Fn fn);

    EngineContext* const context;
    Handler* const handler;
    mutable std::mutex queueMutex;
    std::condition_variable idleCondition;
    Node* readyHead = nullptr;
    Node* readyTail = nullptr;
    int readyNodes = 0;
    Node* scheduledHead = nullptr;  // sorted by due time
    int scheduledNodes = 0;
    Node* freeReady = nullptr;
    Node* freeScheduled = nullptr;
    std::unique_ptr<Node[]> pool;
    std::vector<std::unique_ptr<Node[]>> blocks;
    bool handling = false;
    bool stopping = false;
    Kelo::KTimer dueTimer;
    uint32_t timerDue = 0;
    bool timerArmed = false;
};

}  // namespace Pk
