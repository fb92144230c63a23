// The engine master's translation engine and its log: creation, the switch of
// the engine log with "verbose" and "debug", deletion in the shutdown order.
#include <mutex>

#include "app/TPKMaster.h"
#include "foundation/log/TLogger.h"

namespace Pk {

namespace {

TPKMaster::EngineFactory engineFactory = nullptr;

// The logger's callback. The logger's thread may still hand over a queued line
// after the logger was stopped; this forwarder outlives every master and passes
// lines on only while its master is set.
class MasterLogForward : public TLogMessageCallback {
public:
    void setTarget(TPKMaster* master)
    {
        std::lock_guard<std::mutex> lock(mutex);
        target = master;
    }
    void logMessage(const Kelo::KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (target)
            target->logInfo(text);
    }

private:
    std::mutex mutex;
    TPKMaster* target = nullptr;
};

MasterLogForward& logForward()
{
    static MasterLogForward* forward = new MasterLogForward;  // outlives the logger threads
    return *forward;
}

}  // namespace

void TPKMaster::setEngineFactory(EngineFactory factory)
{
    engineFactory = factory;
}

void TPKMaster::createEngine()
{
    if (engineFactory && !engineHost) {
        engineHost.reset(engineFactory());
        if (engineHost)
            engineHost->setErrorSink(this);
    }
}

void TPKMaster::deleteEngine()
{
    if (!engineHost)
        return;
    engineHost->setProjectEvents(nullptr);
    engineHost->setLogSink(nullptr);
    engineHost.reset();
}

void TPKMaster::updateEngineLogging()
{
    const bool on = verbose.load() || debug.load();
    if (on && engineHost) {
        if (!logger)
            logger.reset(new TLogger);
        logForward().setTarget(this);
        logger->setPaused(false);
        logger->setCallback(&logForward());
        logger->setErrorSink(this);
        engineHost->setLogSink(logger.get());
        logger->start();
    } else if (!on && logger && logger->isStarted()) {
        if (engineHost)
            engineHost->setLogSink(nullptr);
        logger->stop();
    }
}

void TPKMaster::deleteLogger()
{
    logForward().setTarget(nullptr);
    logger.reset();
}

}  // namespace Pk
