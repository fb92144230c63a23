// KListenerList: the listener list of the program (MIDI ports and the MIDI
// manager, the MIDI-CI objects, hot-plug watching, the reporting registry).
//
// Contract:
// - Any thread may add, remove and walk, at the same time.
// - A walk calls the listeners on the walking thread, with no lock of the list
//   held, in list order: ascending priority and, within a priority, the order of
//   registration; a list made with LatestFirst keeps the reverse order (latest
//   registered first). forEach with reverse walks the list order backwards.
// - A walk works on the list as it was when it began: a listener added meanwhile
//   is first called by the next walk. A listener removed before its turn comes
//   is not called.
// - When remove() returns, no other thread is inside a call of that listener
//   from this list and no walk will call it again, so it may be destroyed. The
//   wait is on a condition, without a time limit.
// - The calling thread's own calls are not waited for: a listener may remove
//   itself (or another) from its callback. A listener that removed itself must
//   not be destroyed before that callback has returned.
// - Because the wait has no time limit, a callback must not wait for another
//   thread that may at that moment be removing the listener whose callback it
//   runs (two threads removing each other's running listener wait for ever).
// - A callback may add and remove listeners of any list and walk any list.
//
// Cost of a walk: one atomic load when the list is empty; otherwise no lock,
// two atomic operations for the walk and two per listener called. add() and
// remove() copy the list under a mutex shared by all lists; a copy replaced
// while walks were under way is freed by a later change when no walk is under
// way, or with the list. An empty list holds no allocation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Kelo {

namespace ListenerCalls {

// The listener calls under way on this thread (innermost last), so that a
// removal from inside a callback does not wait for itself.
struct Stack {
    static constexpr int capacity = 64;
    const void* entries[capacity];
    int depth;
};

inline Stack& onThisThread()
{
    static thread_local Stack stack{};
    return stack;
}

inline int countOnThisThread(const void* entry)
{
    const Stack& stack = onThisThread();
    const int tracked = stack.depth < Stack::capacity ? stack.depth : Stack::capacity;
    int count = 0;
    for (int i = 0; i < tracked; ++i)
        if (stack.entries[i] == entry)
            ++count;
    return count;
}

inline bool deeperThanTracked()
{
    return onThisThread().depth > Stack::capacity;
}

// Shared by every list: changes are rare and short, and a list then costs no
// more than a few words (a remote device record holds several).
// Never freed: lists in static objects may change during static destruction.
inline std::mutex& changeMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Signalled (with changeMutex) when a call ends while a removal waits.
inline std::condition_variable& callEnded()
{
    static auto* condition = new std::condition_variable;
    return *condition;
}

// Removals waiting for calls, across all lists.
inline std::atomic<int>& waitingRemovals()
{
    static std::atomic<int> count{0};
    return count;
}

}  // namespace ListenerCalls

enum class ListenerOrder { Registration, LatestFirst };

template <typename T>
class KListenerList {
public:
    explicit KListenerList(ListenerOrder listOrder = ListenerOrder::Registration)
        : latestFirst(listOrder == ListenerOrder::LatestFirst)
    {
    }
    ~KListenerList()
    {
        delete current.load();
        freeRetired();
    }
    KListenerList(const KListenerList&) = delete;
    KListenerList& operator=(const KListenerList&) = delete;

    /** Adds unless present; false when listener is null or there already. */
    bool add(T* listener, int priority = 0)
    {
        if (!listener)
            return false;
        std::lock_guard<std::mutex> lock(ListenerCalls::changeMutex());
        const Snapshot* now = current.load();
        auto* next = new Snapshot;
        if (now) {
            for (const auto& entry : now->items)
                if (entry->listener == listener) {
                    delete next;
                    return false;
                }
            next->items = now->items;
        }
        size_t at = next->items.size();
        while (at > 0 && next->items[at - 1]->priority > priority)
            --at;
        next->items.insert(next->items.begin() + static_cast<long>(at), std::make_shared<Entry>(listener, priority));
        publish(next);
        return true;
    }

    /** Removes and waits as the class comment says. False when listener was not in the list. */
    bool remove(T* listener)
    {
        std::unique_lock<std::mutex> lock(ListenerCalls::changeMutex());
        std::shared_ptr<Entry> removed;
        const Snapshot* now = current.load();
        if (now)
            for (const auto& entry : now->items)
                if (entry->listener == listener)
                    removed = entry;
        if (!removed)
            return false;
        Snapshot* next = nullptr;
        if (now->items.size() > 1) {
            next = new Snapshot;
            for (const auto& entry : now->items)
                if (entry != removed)
                    next->items.push_back(entry);
        }
        removed->removed.store(true);
        publish(next);
        if (removed->calls.load() == 0)
            return true;
        // Nested deeper than the calls this thread can track: its own call may be
        // among the uncounted ones, and waiting could wait for itself.
        if (ListenerCalls::deeperThanTracked())
            return true;
        const int own = ListenerCalls::countOnThisThread(removed.get());
        ListenerCalls::waitingRemovals().fetch_add(1);
        ListenerCalls::callEnded().wait(lock, [&] { return removed->calls.load() <= own; });
        ListenerCalls::waitingRemovals().fetch_sub(1);
        return true;
    }

    bool contains(T* listener) const
    {
        std::lock_guard<std::mutex> lock(ListenerCalls::changeMutex());
        if (const Snapshot* now = current.load())
            for (const auto& entry : now->items)
                if (entry->listener == listener)
                    return true;
        return false;
    }

    int size() const { return count.load(std::memory_order_acquire); }
    bool isEmpty() const { return size() == 0; }

    /**
     * Calls visit(listener) for each listener (see the class comment for the order).
     * visit returns void, or bool where false ends the walk. Returns false when a
     * visit ended the walk.
     */
    template <typename Fn>
    bool forEach(Fn visit, bool reverse = false) const
    {
        if (count.load(std::memory_order_acquire) == 0)
            return true;
        // Counted before the snapshot is read: a change that finds no walk under
        // way may free the snapshots it replaced.
        Walk walk(*this);
        const Snapshot* snapshot = current.load();
        if (!snapshot)
            return true;
        const size_t n = snapshot->items.size();
        const bool backwards = reverse != latestFirst;
        for (size_t k = 0; k < n; ++k) {
            Entry& entry = *snapshot->items[backwards ? n - 1 - k : k];
            if (!call(entry, visit))
                return false;
        }
        return true;
    }

private:
    struct Entry {
        Entry(T* l, int p) : listener(l), priority(p) {}
        T* const listener;
        const int priority;
        std::atomic<int> calls{0};  // threads inside a call of listener from this list
        std::atomic<bool> removed{false};
    };
    struct Snapshot {
        std::vector<std::shared_ptr<Entry>> items;
        const Snapshot* nextRetired = nullptr;
    };

    class Walk {
    public:
        explicit Walk(const KListenerList& list) : owner(list) { owner.walkers.fetch_add(1); }
        ~Walk() { owner.walkers.fetch_sub(1); }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        const KListenerList& owner;
    };

    // A call in progress: counted in the entry and on the thread's stack.
    class Call {
    public:
        explicit Call(Entry& e) : entry(e)
        {
            entry.calls.fetch_add(1);
            ListenerCalls::Stack& stack = ListenerCalls::onThisThread();
            if (stack.depth < ListenerCalls::Stack::capacity)
                stack.entries[stack.depth] = &entry;
            ++stack.depth;
        }
        ~Call()
        {
            --ListenerCalls::onThisThread().depth;
            entry.calls.fetch_sub(1);
            // A remover counts itself among the waiters before it looks at calls,
            // so this load cannot miss one that saw this call still running.
            if (ListenerCalls::waitingRemovals().load() > 0) {
                { std::lock_guard<std::mutex> lock(ListenerCalls::changeMutex()); }
                ListenerCalls::callEnded().notify_all();
            }
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        Entry& entry;
    };

    template <typename Fn>
    bool call(Entry& entry, Fn& visit) const
    {
        if (entry.removed.load())
            return true;
        Call running(entry);
        // Looked at again after counting the call: a remover that missed the call
        // has set removed before it looked at the count.
        if (entry.removed.load())
            return true;
        if constexpr (std::is_same_v<decltype(visit(entry.listener)), void>) {
            visit(entry.listener);
            return true;
        } else {
            return static_cast<bool>(visit(entry.listener));
        }
    }

    // Mutex held.
    void publish(Snapshot* next)
    {
        count.store(next ? static_cast<int>(next->items.size()) : 0, std::memory_order_release);
        if (const Snapshot* old = current.exchange(next)) {
            const_cast<Snapshot*>(old)->nextRetired = retired;
            retired = old;
        }
        // A walk that could still read a replaced snapshot has counted itself.
        if (walkers.load() == 0)
            freeRetired();
    }

    void freeRetired()
    {
        while (retired) {
            const Snapshot* old = retired;
            retired = old->nextRetired;
            delete old;
        }
    }

    const bool latestFirst;
    std::atomic<const Snapshot*> current{nullptr};  // replaced under the change mutex, read by walks without it
    const Snapshot* retired = nullptr;              // under the change mutex: replaced, not yet freed
    mutable std::atomic<int> walkers{0};      // walks under way
    std::atomic<int> count{0};                // size of current, for walks of an empty list
};

}  // namespace Kelo
