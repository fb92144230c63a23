// The engine master's engine: created with the master, deleted in shutdown()
// after the listeners heard shuttingDown() and before shutDown(); its log lines
// reach the master through the log dispatcher while "verbose" or "debug" is on.
#include "EngineTestSupport.h"
#include "app/PKMasterListener.h"
#include "app/TPKMaster.h"
#include "engine/EngineMasterLink.h"

using namespace enginetest;

namespace {

class Lines : public Pk::TPKMaster::ShowMessageHandler {
public:
    void showMessage(const Kelo::KString& text, int level) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({text.c_str(), level});
        }
        changed.notify_all();
    }
    /** Waits (real time, at most ms) until that line came. */
    bool waitFor(const std::string& text, int level, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return hasLocked(text, level); });
    }
    bool has(const std::string& text, int level)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hasLocked(text, level);
    }
    bool hasLocked(const std::string& text, int level)
    {
        for (const auto& l : lines)
            if (l.first == text && l.second == level)
                return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> lines;
    std::condition_variable changed;
};

class ShutdownWatch : public Pk::PKMasterListener {
public:
    void shuttingDown() override { engineWhileShuttingDown = Pk::getMasterEngine() != nullptr; }
    void shutDown() override { engineAfterShutdown = Pk::getMasterEngine() != nullptr; }
    bool engineWhileShuttingDown = false;
    bool engineAfterShutdown = true;
};

TEST(EngineMaster, LogLinesReachTheMasterWhileVerboseAndTheEngineGoesInShutdown)
{
    Pk::TPKMaster* master = Pk::getMaster();
    Pk::TTransEngine* engine = Pk::getMasterEngine();
    ASSERT_NE(engine, nullptr);
    Lines lines;
    master->setShowMessageHandler(&lines);
    Pk::TMessageCollector messages;
    engine->getHandler().loadText(project(preset(0, "Solo", false, {}) + preset(1, "Other", false, {})).c_str(),
                                  "m.pktp", &messages, false, false);

    engine->getHandler().activateOnly(0, nullptr);
    EXPECT_EQ(engine->getContext().logSink.load(), nullptr);  // logging is off by default

    master->setVerbose(true);
    ASSERT_NE(engine->getContext().logSink.load(), nullptr);
    engine->getHandler().activateOnly(1, nullptr);
    // The dispatcher thread delivers the lines in order: the last one brings the others.
    ASSERT_TRUE(lines.waitFor("Activated preset 1: Other", Pk::LogInfo));
    EXPECT_TRUE(lines.has("Logger started.", Pk::LogInfo));
    EXPECT_TRUE(lines.has("Deactivated preset 0: Solo", Pk::LogInfo));
    EXPECT_TRUE(lines.has("Activated preset 1: Other", Pk::LogInfo));
    EXPECT_FALSE(lines.has("Activated preset 0: Solo", Pk::LogInfo));  // logged while off: never written

    master->setVerbose(false);
    EXPECT_EQ(engine->getContext().logSink.load(), nullptr);
    master->setDebug(true);
    EXPECT_NE(engine->getContext().logSink.load(), nullptr);

    ShutdownWatch watch;
    Pk::PKMasterListener::addMasterListener(&watch);
    master->shutdown();
    EXPECT_TRUE(watch.engineWhileShuttingDown);
    EXPECT_FALSE(watch.engineAfterShutdown);
    Pk::PKMasterListener::removeMasterListener(&watch);
    master->setShowMessageHandler(nullptr);
    Pk::destroyMaster();
}

}  // namespace
