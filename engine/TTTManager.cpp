/*
 * Keeps named timers as entries with a due time, a period and a remaining count, all guarded by
 * one mutex, and drives them from a repeating poll timer. startTimer gives the name a number and
 * sets up or replaces its entry, then ensurePolling arms the poller when unfinished entries exist
 * and the manager is not suspended. Each poll advances the due times of entries that fell due and
 * runs their callbacks under the lock. Firings for the engine are collected and passed to
 * processNow after the lock is let go; engineCalls counts these deliveries so setEngine(nullptr)
 * can wait for them.
 */
#include "engine/TTTManager.h"

#include "engine/TTransEngine.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"

namespace Pk {

using Kelo::KString;

namespace {
TTTManager* instance = nullptr;
// Set when the singleton is destroyed; getInstance still builds a new one, but traces a message
// first.
bool destroyed = false;

// Compares millisecond times that may wrap by reading the difference as signed: a = 2, b =
// 0xFFFFFFFE gives a - b = 4 > 0, so a counts as after b although it is numerically smaller.
bool notAfter(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) <= 0;
}
}  // namespace

TTTManager* TTTManager::getInstance()
{
    if (!instance) {
        if (destroyed)
            Kelo::trace(2, "Cannot re-instantiate TTTManager!");
        instance = new TTTManager;
    }
    return instance;
}

bool TTTManager::exists()
{
    return instance != nullptr;
}

TTTManager::TTTManager() : pollTimer("TimerManager", this, pollIntervalMs, true, "TimerManager poll") {}

TTTManager::~TTTManager()
{
    stopAll();
    pollTimer.stop(true);
    if (instance == this) {
        instance = nullptr;
        destroyed = true;
    }
}

// Names are never removed from the map, so numbers start at 1, grow by one and are never reused;
// an unknown name without create gives 0 and registers nothing.
int TTTManager::numberLocked(const KString& name, bool create)
{
    auto it = numbers.find(std::string(name.c_str()));
    if (it != numbers.end())
        return it->second;
    if (!create)
        return 0;
    const int number = nextNumber++;
    numbers[std::string(name.c_str())] = number;
    return number;
}

int TTTManager::timerNumber(const KString& name, bool create)
{
    std::lock_guard<std::mutex> lock(mutex);
    return numberLocked(name, create);
}

// Number, name and callback are written even when the setup is refused; the caller then drops the
// entry.
bool TTTManager::setUp(Entry& entry, int number, const KString& name, int initialDelayMs, int periodMs, int count,
                       Callback* callback)
{
    entry.number = number;
    entry.name = name;
    entry.callback = callback;
    if (count < 0 || periodMs < 0)
        return false;
    // Count 0 means without end, stored as remaining -1.
    const int remaining = count == 0 ? -1 : count;
    if (remaining == -1 && periodMs == 0)
        return false;
    entry.period = periodMs;
    // A counted timer without a period would fire all its count at one instant
    // and never move on; it fires once instead.
    entry.remaining = periodMs == 0 ? 1 : remaining;
    // A negative initial delay counts as 0, so the first firing is due at the next poll.
    entry.due = Kelo::nowMs() + static_cast<uint32_t>(initialDelayMs < 0 ? 0 : initialDelayMs);
    return true;
}

bool TTTManager::startTimer(const KString& name, int initialDelayMs, int periodMs, int count, Callback* callback)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int number = numberLocked(name, true);
    bool accepted = false;
    bool found = false;
    // A restart reconfigures the existing entry in place; a refused restart erases it, so the old
    // timer stops as well.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it)->number != number)
            continue;
        found = true;
        accepted = setUp(**it, number, name, initialDelayMs, periodMs, count, callback);
        if (!accepted)
            entries.erase(it);
        break;
    }
    if (!found) {
        std::unique_ptr<Entry> entry(new Entry);
        accepted = setUp(*entry, number, name, initialDelayMs, periodMs, count, callback);
        if (accepted)
            entries.push_back(std::move(entry));
    }
    // Runs even when the setup was refused; it also purges finished entries before deciding
    // whether to arm the poller.
    ensurePolling();
    return accepted;
}

bool TTTManager::killTimer(const KString& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int number = numberLocked(name, false);
    if (number == 0)
        return false;
    bool any = false;
    for (auto it = entries.begin(); it != entries.end();) {
        if ((*it)->number == number) {
            it = entries.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

// Removes entries whose count ran out; every entry left is unfinished, so the size returned is the
// unfinished count.
int TTTManager::purgeLocked()
{
    for (auto it = entries.begin(); it != entries.end();) {
        if ((*it)->remaining == 0)
            it = entries.erase(it);
        else
            ++it;
    }
    return static_cast<int>(entries.size());
}

int TTTManager::purge()
{
    std::lock_guard<std::mutex> lock(mutex);
    return purgeLocked();
}

void TTTManager::ensurePolling()
{
    if (purgeLocked() > 0 && !polling && !suspended) {
        polling = true;
        pollTimer.start();
    }
}

void TTTManager::stopPolling()
{
    if (polling) {
        polling = false;
        pollTimer.stop(false);
    }
}

int TTTManager::stopAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopPolling();
    const int n = static_cast<int>(entries.size());
    entries.clear();
    return n;
}

// Entries and due times stay as they are, so on resume the next poll catches up: a counted timer
// fires all missed firings at once, up to its remaining count.
void TTTManager::suspend()
{
    std::lock_guard<std::mutex> lock(mutex);
    suspended = true;
    stopPolling();
}

void TTTManager::resume()
{
    std::lock_guard<std::mutex> lock(mutex);
    suspended = false;
    ensurePolling();
}

// Only clearing the engine waits; the poll thread itself is exempt, because its own delivery holds
// engineCalls above zero and waiting there would never end.
void TTTManager::setEngine(TTransEngine* target)
{
    std::unique_lock<std::mutex> lock(mutex);
    engine = target;
    if (!target && pollThread != std::this_thread::get_id())
        engineIdle.wait(lock, [this] { return engineCalls == 0; });
}

int TTTManager::activeCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& e : entries)
        if (e->remaining != 0)
            ++n;
    return n;
}

bool TTTManager::isPolling() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return polling;
}

void TTTManager::timerCallback(Kelo::KTimer*)
{
    poll();
}

void TTTManager::poll()
{
    // Only timers without a callback are collected here; callbacks are called directly under the
    // lock.
    std::vector<std::pair<int, int>> fired;  // (number, firings)
    TTransEngine* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const uint32_t now = Kelo::nowMs();
        int left = 0;
        for (auto& e : entries) {
            if (e->remaining == 0)
                continue;
            int firings = 0;
            // For a timer without end that fell behind, the missed periods are skipped: due 100,
            // period 10, now 135 fires once and moves due to 140; with now 130 the skip lands on
            // 130 exactly, so it fires a second time and due becomes 140.
            while (e->remaining != 0 && notAfter(e->due, now)) {
                ++firings;
                e->due += static_cast<uint32_t>(e->period);
                if (e->remaining > 0) {
                    --e->remaining;
                } else if (static_cast<int32_t>(e->due - now) < 0) {
                    // Without end and still behind: skip the missed periods, up to now.
                    const uint32_t period = static_cast<uint32_t>(e->period);
                    const uint32_t behind = now - e->due;
                    e->due += (behind + period - 1) / period * period;
                }
            }
            // While suspended, firings are used up (due times and counts advance) but reach
            // neither the callback nor the engine.
            if (firings > 0 && !suspended) {
                if (e->callback) {
                    for (int i = 0; i < firings; ++i)
                        e->callback->timerFired(e->name);
                } else {
                    fired.emplace_back(e->number, firings);
                }
            }
            if (e->remaining != 0)
                ++left;
        }
        if (left == 0)
            stopPolling();
        // The engine pointer is captured and the delivery counted while still locked, so
        // setEngine(nullptr) cannot return while this pointer is being used after the lock is let
        // go.
        if (!fired.empty() && engine) {
            target = engine;
            ++engineCalls;
            pollThread = std::this_thread::get_id();
        }
    }
    if (!target)
        return;
    for (const auto& f : fired) {
        for (int i = 0; i < f.second; ++i) {
            // Each firing becomes its own timer event, level 1, whose code is the timer's number.
            TRuntimeEvent event;
            event.type = EventTimer;
            event.level = 1;
            event.code = f.first;
            target->processNow(event);
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The last delivery to finish clears the recorded thread and wakes any setEngine waiting for
    // the engine to go idle.
    if (--engineCalls == 0) {
        pollThread = std::thread::id();
        engineIdle.notify_all();
    }
}

}  // namespace Pk
