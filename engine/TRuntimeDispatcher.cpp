/*
 * Background worker that runs queued engine work on its own thread. Immediate work goes into a
 * FIFO of nodes taken from a fixed pool. Delayed work goes into a list sorted by due time, built
 * from blocks allocated on demand, and a timer moves nodes that are due into the FIFO. Each node
 * deep-copies the event's text and data and holds a reference on its translator. After the handler
 * runs, run() recycles the node under queueMutex and releases those references after unlocking.
 * cancel only marks nodes, and marked nodes are dropped when their turn comes.
 */
#include "engine/TRuntimeDispatcher.h"

#include <cstring>
#include <new>

#include "engine/EngineContext.h"
#include "engine/TPresetHandler.h"
#include "engine/TTransAction.h"
#include "foundation/core/KTime.h"

namespace Pk {

using Kelo::KString;

namespace {
// a is at or before b on the wrapping millisecond clock.
bool notAfter(uint32_t a, uint32_t b)
{
    // Wrap-safe comparison: with a = 0xFFFFFFF0 and b = 0x10, a - b is -32 as int32, so a still
    // counts as before b across the wrap.
    return static_cast<int32_t>(a - b) <= 0;
}
}  // namespace

TRuntimeDispatcherImpl::TRuntimeDispatcherImpl(EngineContext* ctx, Handler* target)
    : KThread("PK Runtime Dispatcher"),
      context(ctx),
      handler(target),
      pool(new Node[readyPoolSize]),
      dueTimer("Engine", this, 1, false, "PK Runtime Dispatcher due")
{
    // Built backwards so that freeReady ends at pool[0] and nodes are handed out in index order;
    // pooled tells recycle which free list a node returns to.
    for (int i = readyPoolSize - 1; i >= 0; --i) {
        pool[i].pooled = true;
        pool[i].next = freeReady;
        freeReady = &pool[i];
    }
    setPriority(Highest);
    setStackSize(131072);
    // The thread starts only after the pool and priority are set up.
    start();
}

TRuntimeDispatcherImpl::~TRuntimeDispatcherImpl()
{
    stopDispatcher();
}

void TRuntimeDispatcherImpl::stopDispatcher()
{
    {
        // stopping is set first so that enqueue refuses new work while the timer and thread shut
        // down.
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
    }
    dueTimer.stop(true);
    stop();
    std::vector<TTransMsg*> releases;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Whatever is still queued is dropped and its translator references collected; idle
        // waiters are woken because waitIdle also returns on stopping.
        dropQueued(releases);
        idleCondition.notify_all();
    }
    releaseAll(releases);
}

bool TRuntimeDispatcherImpl::enqueue(const TRuntimeEvent& event, int kind, TTransMsg* translator, uint64_t serial,
                                     int delayMs)
{
    bool overflow = false;
    bool noMemory = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (stopping || isStopRequested())
            return false;
        Node* node = nullptr;
        if (delayMs > 0) {
            if (!freeScheduled) {
                // Scheduled nodes grow in blocks of scheduledBlock; a failed allocation leaves the
                // free list empty and is reported as out of memory. Blocks stay in blocks until
                // the dispatcher is destroyed.
                std::unique_ptr<Node[]> block(new (std::nothrow) Node[scheduledBlock]);
                if (block) {
                    for (int i = scheduledBlock - 1; i >= 0; --i) {
                        block[i].pooled = false;
                        block[i].next = freeScheduled;
                        freeScheduled = &block[i];
                    }
                    blocks.push_back(std::move(block));
                }
            }
            node = freeScheduled;
            if (node)
                freeScheduled = node->next;
            else
                noMemory = true;
        } else {
            // The ready pool never grows; when it is empty the work is refused as an overflow.
            node = freeReady;
            if (node)
                freeReady = node->next;
            else
                overflow = true;
        }
        if (node) {
            node->event = event;
            // Plain events carry no preset; actions keep the event's preset.
            node->event.preset = kind == ProcessEvent ? nullptr : event.preset;
            node->event.translator = translator;
            node->kind = kind;
            node->cancelled = false;
            node->translator = nullptr;
            node->actionSerial = serial;
            // The action type is recorded at queue time for forEachPendingMatching.
            node->actionType = translator && translator->getOutgoing() ? translator->getOutgoing()->typeId() : -1;
            node->text = nullptr;
            node->data = nullptr;
            node->next = nullptr;
            bool copied = true;
            // Text and data are copied so the caller's buffers may go away once enqueue returns.
            if (event.text) {
                const size_t n = std::strlen(event.text);
                node->text = new (std::nothrow) char[n + 1];
                if (node->text)
                    std::memcpy(node->text, event.text, n + 1);
                else
                    copied = false;
            }
            if (copied && event.data && event.length > 0) {
                node->data = new (std::nothrow) uint8_t[static_cast<size_t>(event.length)];
                if (node->data)
                    std::memcpy(node->data, event.data, static_cast<size_t>(event.length));
                else
                    copied = false;
            }
            node->event.text = node->text;
            node->event.data = node->data;
            if (!node->data)
                node->event.length = 0;
            // node->translator is still null here, so recycling a node whose copy failed releases
            // no reference.
            if (!copied) {
                std::vector<TTransMsg*> none;
                recycle(node, none);
                noMemory = true;
                node = nullptr;
            }
        }
        if (node) {
            if (translator) {
                // The reference is taken only once the node is committed, so recycle's single
                // release matches it.
                translator->addReference();
                node->translator = translator;
            }
            if (delayMs <= 0) {
                if (readyTail)
                    readyTail->next = node;
                else
                    readyHead = node;
                readyTail = node;
                ++readyNodes;
            } else {
                const uint32_t now = Kelo::nowMs();
                node->due = now + static_cast<uint32_t>(delayMs);
                Node** at = &scheduledHead;
                // The new node goes after every node due at or before it, so dues 100, 200, 200
                // keep their queue order among equal times.
                while (*at && notAfter((*at)->due, node->due))
                    at = &(*at)->next;
                node->next = *at;
                *at = node;
                ++scheduledNodes;
                armTimer(now);
            }
        }
    }
    // Errors are reported after queueMutex is released; on overflow the caller is also held back
    // for 1 ms.
    if (overflow) {
        context->reportError("engine queue overflow");
        Kelo::sleepMs(1);
        return false;
    }
    if (noMemory) {
        context->reportError("engine out of memory");
        return false;
    }
    wake();
    return true;
}

bool TRuntimeDispatcherImpl::post(const TRuntimeEvent& event, int delayMs)
{
    return enqueue(event, ProcessEvent, nullptr, 0, delayMs);
}

bool TRuntimeDispatcherImpl::schedule(const TRuntimeEvent& event, TTransMsg* translator, uint64_t actionSerial,
                                      int delayMs)
{
    if (!translator)
        return false;
    return enqueue(event, RunAction, translator, actionSerial, delayMs);
}

// Caller holds queueMutex. The timer follows the earliest due time: with no scheduled nodes it is
// stopped, and if it is already armed for that time it is left running.
void TRuntimeDispatcherImpl::armTimer(uint32_t now)
{
    if (!scheduledHead) {
        if (timerArmed) {
            dueTimer.stop(false);
            timerArmed = false;
        }
        return;
    }
    const uint32_t due = scheduledHead->due;
    if (timerArmed && timerDue == due)
        return;
    // A due time already in the past gives a negative wait, e.g. -5, which is raised to 1 ms.
    const int32_t wait = static_cast<int32_t>(due - now);
    dueTimer.setInterval(wait < 1 ? 1 : wait);
    dueTimer.start();
    timerDue = due;
    timerArmed = true;
}

void TRuntimeDispatcherImpl::promoteDue(uint32_t now)
{
    // Cancelled nodes at the head move to the FIFO too, where run recycles them without handling;
    // cancelled nodes further back wait until they reach the head.
    while (scheduledHead && (scheduledHead->cancelled || notAfter(scheduledHead->due, now))) {
        Node* node = scheduledHead;
        scheduledHead = node->next;
        --scheduledNodes;
        node->next = nullptr;
        if (readyTail)
            readyTail->next = node;
        else
            readyHead = node;
        readyTail = node;
        ++readyNodes;
    }
    // Clearing timerArmed forces armTimer to arm for the new head even when its due time equals
    // the old one.
    timerArmed = false;
    armTimer(now);
}

void TRuntimeDispatcherImpl::timerCallback(Kelo::KTimer*)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (stopping)
            return;
        promoteDue(Kelo::nowMs());
    }
    wake();
}

void TRuntimeDispatcherImpl::recycle(Node* node, std::vector<TTransMsg*>& releases)
{
    // Caller holds queueMutex. Translators are only collected here, because releasing the last
    // reference deletes the translator and its actions, which is left to releaseAll outside the
    // lock.
    delete[] node->text;
    delete[] node->data;
    node->text = nullptr;
    node->data = nullptr;
    node->event = TRuntimeEvent();
    if (node->translator)
        releases.push_back(node->translator);
    node->translator = nullptr;
    if (node->pooled) {
        node->next = freeReady;
        freeReady = node;
    } else {
        node->next = freeScheduled;
        freeScheduled = node;
    }
}

void TRuntimeDispatcherImpl::releaseAll(std::vector<TTransMsg*>& releases)
{
    for (TTransMsg* t : releases)
        t->release();
    releases.clear();
}

void TRuntimeDispatcherImpl::handle(Node* node)
{
    if (node->cancelled)
        return;
    // The context is attached only when the node is handled.
    node->event.context = context;
    if (node->kind == ProcessEvent)
        handler->processQueued(node->event);
    else
        handler->runQueued(node->event, node->translator, node->actionSerial);
}

void TRuntimeDispatcherImpl::run()
{
    std::vector<TTransMsg*> releases;
    while (!isStopRequested()) {
        Node* node = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (readyHead) {
                node = readyHead;
                readyHead = node->next;
                if (!readyHead)
                    readyTail = nullptr;
                --readyNodes;
                // handling stays true while a node is outside the queue, so waitIdle does not
                // report idle while that work is still running.
                handling = true;
            } else {
                handling = false;
                idleCondition.notify_all();
            }
        }
        if (!node) {
            waitForWork(0);
            continue;
        }
        // The handler runs without queueMutex, so it may enqueue further work.
        handle(node);
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            recycle(node, releases);
            handling = false;
            if (!readyHead)
                idleCondition.notify_all();
        }
        releaseAll(releases);
    }
}

bool TRuntimeDispatcherImpl::waitIdle(int ms)
{
    std::unique_lock<std::mutex> lock(queueMutex);
    // Returns true once no ready node is queued and none is being handled, or on stop; nodes still
    // scheduled for later do not count. Returns false on timeout.
    return idleCondition.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return stopping || (!readyHead && !handling); });
}

// Caller holds queueMutex.
void TRuntimeDispatcherImpl::dropQueued(std::vector<TTransMsg*>& releases)
{
    while (Node* n = readyHead) {
        readyHead = n->next;
        recycle(n, releases);
    }
    readyTail = nullptr;
    readyNodes = 0;
    while (Node* n = scheduledHead) {
        scheduledHead = n->next;
        recycle(n, releases);
    }
    scheduledNodes = 0;
}

void TRuntimeDispatcherImpl::clear()
{
    std::vector<TTransMsg*> releases;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        dropQueued(releases);
        // With the scheduled list now empty this stops the timer.
        armTimer(Kelo::nowMs());
        // If a node is being handled, run sends the wake-up when it finishes.
        if (!handling)
            idleCondition.notify_all();
    }
    releaseAll(releases);
}

template <typename Fn>
void TRuntimeDispatcherImpl::visit(Fn fn)
{
    // Only ready nodes are visited, under queueMutex, so a visitor must not enqueue work;
    // returning false from fn ends the walk.
    std::lock_guard<std::mutex> lock(queueMutex);
    for (Node* n = readyHead; n; n = n->next)
        if (!n->cancelled && !fn(n))
            return;
}

int TRuntimeDispatcherImpl::cancel(int type, int code)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    int count = 0;
    for (Node* list : {readyHead, scheduledHead})
        for (Node* n = list; n; n = n->next)
            if (n->kind == ProcessEvent && !n->cancelled && n->event.type == type && n->event.code == code) {
                n->cancelled = true;
                ++count;
            }
    return count;
}

void TRuntimeDispatcherImpl::forEachPending(const Visitor& visitor, void* arg)
{
    visit([&](Node* n) { return visitor(n->event, n->kind, arg) != 0; });
}

void TRuntimeDispatcherImpl::forEachPendingOfKind(const Visitor& visitor, int kind, void* arg)
{
    // Nodes of other kinds are skipped without ending the walk.
    visit([&](Node* n) { return n->kind != kind || visitor(n->event, n->kind, arg) != 0; });
}

void TRuntimeDispatcherImpl::forEachPendingMatching(const Visitor& visitor, int mode, int key, void* arg)
{
    visit([&](Node* n) {
        bool matches;
        // Mode 1 matches plain events by event type; any other mode matches queued actions by
        // their recorded action type.
        if (mode == 1) {
            matches = n->kind == ProcessEvent && n->event.type == key;
        } else {
            // The action's type id was recorded when the work was queued.
            matches = n->kind == RunAction && n->actionType == key;
        }
        return !matches || visitor(n->event, n->kind, arg) != 0;
    });
}

int TRuntimeDispatcherImpl::loadPercent()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    // Ten ready nodes count as one percent, so 250 queued nodes report 25.
    return readyNodes / 10;
}

int TRuntimeDispatcherImpl::readyCount() const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return readyNodes;
}

int TRuntimeDispatcherImpl::scheduledCount() const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return scheduledNodes;
}

}  // namespace Pk
