#include "engine/EngineMasterLink.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/PkException.h"
#include "app/TPKMaster.h"
#include "engine/TTTManager.h"
#include "engine/TTransEngine.h"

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

class EngineHostImpl : public TPKMaster::EngineHost {
public:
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
            engine.getHandler().load(path, errors, add, true);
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

    KString getProjectPath() const override { return engine.getHandler().getProjectPath(); }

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
