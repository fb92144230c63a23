#include "engine/EngineMasterLink.h"

#include "app/TPKMaster.h"
#include "engine/TTTManager.h"
#include "engine/TTransEngine.h"

namespace Pk {

namespace {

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

    TTransEngine engine;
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
