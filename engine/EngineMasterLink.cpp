#include "engine/EngineMasterLink.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "app/PkException.h"
#include "app/TPKMaster.h"
#include "engine/TTTManager.h"
#include "engine/TTransEngine.h"
#include "foundation/thread/KListenerList.h"

namespace Pk {

namespace {

using Kelo::KString;

/** The index of a global variable named by exactly two characters; -1 for anything else. */
int globalVariableIndex(const KString& name)
{
    if (name.length() != 2)
        return -1;
    const int index = parseVariableName(name.c_str());
    return index >= localVariableCount ? index : -1;
}

/** A decimal number with an optional sign that fits 32 bits, and nothing else. */
bool parseDecimal(const KString& text, int32_t& value)
{
    const char* s = text.c_str();
    const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (errno == ERANGE || *end != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Passes the preset handler's project events on to the master, on the thread
// that reports them. The host makes it before its engine and destroys it after,
// so it outlives every engine thread that could still report; the listener
// list's removal waits for a report under way to the receiver it drops.
class ProjectEventForward : public TProjectRawListener {
public:
    void setReceiver(TProjectEvents* events)
    {
        std::lock_guard<std::mutex> lock(receiverMutex);
        if (receiver)
            receivers.remove(receiver);
        receiver = events;
        if (receiver)
            receivers.add(receiver);
    }
    void projectStarted(TPresetHandler*) override
    {
        receivers.forEach([](TProjectEvents* e) { e->projectStarted(); });
    }
    void projectAboutToChange(TPresetHandler*) override
    {
        receivers.forEach([](TProjectEvents* e) { e->projectAboutToChange(); });
    }
    void projectClosed(TPresetHandler*) override
    {
        receivers.forEach([](TProjectEvents* e) { e->projectClosed(); });
    }

private:
    std::mutex receiverMutex;  // serialises setReceiver
    TProjectEvents* receiver = nullptr;
    Kelo::KListenerList<TProjectEvents> receivers;
};

class EngineHostImpl : public TPKMaster::EngineHost {
public:
    EngineHostImpl() { engine.getHandler().addListener(&forward); }
    ~EngineHostImpl() override
    {
        forward.setReceiver(nullptr);
        engine.getHandler().removeListener(&forward);
    }

    void setLogSink(TLogListener* sink) override { engine.getContext().setLogging(sink, sink != nullptr); }
    void setErrorSink(Kelo::ErrorMessageCallback* sink) override { engine.getContext().errorSink.store(sink); }
    void stopTimers() override
    {
        if (TTTManager::exists()) {
            TTTManager::getInstance()->stopAll();
            TTTManager::getInstance()->suspend();
        }
    }

    VariableResult setVariable(const KString& name, const KString& value) override
    {
        const int index = globalVariableIndex(name);
        if (index < 0)
            return VariableResult::NotAVariable;
        int32_t number = 0;
        if (!parseDecimal(value, number)) {
            const int from = globalVariableIndex(value);
            if (from < 0)
                return VariableResult::NotANumber;
            number = engine.getContext().getVariable(from, nullptr);
        }
        engine.getContext().setVariable(index, number, nullptr);
        return VariableResult::Done;
    }

    bool loadProject(const KString& path, bool add, Kelo::ErrorMessageCallback* errors, KString& error) override
    {
        try {
            engine.getHandler().load(path, errors, add, false);
            return true;
        } catch (const Exception& e) {
            error = e.getMessage();
            return false;
        }
    }

    bool closeProject() override
    {
        TPresetHandler& handler = engine.getHandler();
        const bool had = handler.hasContent() || handler.getProjectPath().isNotEmpty();
        handler.clear();
        return had;
    }

    void activateProject() override { engine.getHandler().activateProject(); }

    KString getProjectPath() const override { return engine.getHandler().getProjectPath(); }
    bool hasPresets() const override { return engine.getHandler().getPresetCount() > 0; }
    void setProjectEvents(TProjectEvents* events) override { forward.setReceiver(events); }
    void logLine(const KString& text) override { engine.getContext().logLine(text); }

    // Declared before the engine: destroyed after it (see ProjectEventForward).
    ProjectEventForward forward;
    // The handler's accessors are not const; the engine itself is not changed by them.
    mutable TTransEngine engine;
};

TPKMaster::EngineHost* createEngineHost()
{
    return new EngineHostImpl;
}

struct EngineFactoryRegistration {
    EngineFactoryRegistration() { TPKMaster::setEngineFactory(createEngineHost); }
};

EngineFactoryRegistration registration;

}  // namespace

TTransEngine* getMasterEngine()
{
    if (!isMasterAlive())
        return nullptr;
    auto* host = dynamic_cast<EngineHostImpl*>(getMaster()->getEngineHost());
    return host ? &host->engine : nullptr;
}

}  // namespace Pk
