// Two things the master does for others: it carries out the parameters that
// its listeners take (parameterArguments) where they stand among its own, also
// when the first start keeps them until the program runs; and it hands the
// project events that the engine reports on another thread to the message
// thread before its listeners hear them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ApplicationSettings.h"
#include "app/PKMasterListener.h"
#include "app/TPKMaster.h"

using Kelo::KString;
using Kelo::KStringList;
using Pk::TPKMaster;

namespace {

using Lines = std::vector<std::pair<std::string, int>>;

struct LineRecorder : TPKMaster::ShowMessageHandler {
    Lines lines;
    void showMessage(const KString& text, int level) override { lines.emplace_back(text.c_str(), level); }
};

// Takes "-take WORD" and logs what it got, as a listener with commands of its own does.
struct WordTaker : Pk::PKMasterListener {
    std::string offered;  // what parametersStarting saw
    int parameterArguments(const KString& word) override
    {
        const bool take = word.length() > 1 && (word[0] == '-' || word[0] == '/') &&
                          KString(word.c_str() + 1).equalsIgnoreCase("take");
        return take ? 1 : -1;
    }
    void carryOutParameter(const KString&, const KStringList& arguments) override
    {
        Pk::getMaster()->log(arguments.isEmpty() ? KString("take: nothing") : "take " + arguments[0], Pk::LogError);
    }
    void parametersStarting(KStringList& parameters) override { offered = parameters.join(" ").c_str(); }
};

class ParameterOrderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kelo::setTraceSink([](const KString&) {});  // singletons made again after the last master
        char tmpl[] = "/tmp/kelo-order-XXXXXX";
        dir = mkdtemp(tmpl);
        master = Pk::getMaster();
        master->setShowMessageHandler(&recorder);
        Pk::PKMasterListener::addMasterListener(&taker);
    }
    void TearDown() override
    {
        Pk::PKMasterListener::removeMasterListener(&taker);
        master->setShowMessageHandler(nullptr);
        ::testing::internal::CaptureStdout();
        Pk::destroyMaster();
        ::testing::internal::GetCapturedStdout();
        Kelo::setTraceSink(nullptr);
        ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    }
    /** The lines that setting and carrying out commandLine logs (at the first start: up to the main pass). */
    Lines carryOut(const std::string& commandLine)
    {
        return quietly([&] {
            master->setCommandLine(commandLine.c_str());
            master->applyParameters();
        });
    }
    /** The lines that bringing the program up to running logs. */
    Lines run()
    {
        return quietly([&] { master->advanceTo(TPKMaster::ProjectOpen); });
    }
    template <typename Fn>
    Lines quietly(Fn work)
    {
        recorder.lines.clear();
        ::testing::internal::CaptureStdout();
        work();
        master->flushLog();
        ::testing::internal::GetCapturedStdout();
        // The errors, and what would be carried out by mistake; not the notes
        // of singletons made again after the previous test's master.
        Lines errors;
        for (const auto& line : recorder.lines)
            if ((line.second == Pk::LogError && line.first.rfind("Cannot re-instantiate", 0) != 0) ||
                line.first == "Installing autostart")
                errors.push_back(line);
        return errors;
    }
    std::string settings() const { return "-settings \"" + dir + "/s.pkts\" "; }

    std::string dir;
    TPKMaster* master = nullptr;
    LineRecorder recorder;
    WordTaker taker;
};

TEST_F(ParameterOrderTest, AListenersWordsAreCarriedOutWhereTheyStand)
{
    carryOut(settings());
    run();
    const Lines got = carryOut("-take 1 -setVar ga 2 -take -install /TAKE 3 -bogus -take");
    const Lines expected = {
        {"take 1", 2},
        {"Parameter -setVar is not available in this version: it needs the translation engine.", 2},
        // Its argument is taken as it is, even when it looks like a parameter.
        {"take -install", 2},
        {"take 3", 2},
        {"take: nothing", 2},
        {"Unknown parameter: -bogus", 2},
    };
    EXPECT_EQ(got, expected);
    // The listeners are offered only what nobody took.
    EXPECT_EQ(taker.offered, "-bogus");
}

TEST_F(ParameterOrderTest, TheFirstStartKeepsThemInOrderWithTheMastersWordsUntilTheProgramRuns)
{
    // A word missing its argument is reported at once; the others wait.
    Lines expected = {{"take: nothing", 2}};
    EXPECT_EQ(carryOut(settings() + "-take 1 -addRoute A B -take 2 -rescanmidi -take"), expected);
    EXPECT_STREQ(master->getDeferredParameters().join(" ").c_str(), "-take 1 -addRoute A B -take 2");

    expected = {{"take 1", 2}, {"Parameter -addRoute: MIDI is not available in this program.", 2}, {"take 2", 2}};
    EXPECT_EQ(run(), expected);
    EXPECT_TRUE(master->getDeferredParameters().isEmpty());
}

TEST_F(ParameterOrderTest, WithCloseTheyAreReportedAndNotCarriedOut)
{
    const Lines expected = {{"Parameter -take is not carried out: the program closes at once.", 2}};
    EXPECT_EQ(carryOut("-close " + settings() + "-take 1"), expected);
    EXPECT_TRUE(master->getDeferredParameters().isEmpty());
}

// ---------------------------------------------------------------- project events

// A master whose message thread is the test: posted work waits until the test runs it.
class PostingMaster : public TPKMaster {
public:
    void runOnMessageThread(std::function<void()> work) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(work));
    }
    void runPosted()
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            work.swap(posted);
        }
        for (auto& w : work)
            w();
    }

private:
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
};

// An engine with a project of one preset per file loaded; changes made
// "elsewhere" stand for an action of the engine's own.
class FakeEngine : public TPKMaster::EngineHost {
public:
    void setLogSink(Pk::TLogListener*) override {}
    void setErrorSink(Kelo::ErrorMessageCallback*) override {}
    void stopTimers() override {}
    VariableResult setVariable(const KString&, const KString&) override { return VariableResult::Done; }
    bool loadProject(const KString& file, bool add, Kelo::ErrorMessageCallback*, KString&) override
    {
        if (!add)
            closeProject();
        path = file;
        ++presets;
        return true;
    }
    void activateProject() override { events->projectStarted(); }
    bool closeProject() override
    {
        if (presets == 0)
            return false;
        events->projectAboutToChange();
        presets = 0;
        path = KString();
        events->projectClosed();
        return true;
    }
    KString getProjectPath() const override { return path; }
    bool hasPresets() const override { return presets > 0; }
    void setProjectEvents(Pk::TProjectEvents* receiver) override { events = receiver; }
    void logLine(const KString& text) override { log.push_back(text.c_str()); }

    Pk::TProjectEvents* events = nullptr;
    KString path;
    int presets = 0;
    std::vector<std::string> log;
};

struct ThreadedCalls : Pk::PKMasterListener {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
    void projectActivated(const KString& path) override { add(std::string("activated ") + path.c_str()); }
    void projectAboutToChange() override { add("about to change"); }
    void projectClosed() override { add("closed"); }
};

TEST(MasterProjectEvents, EventsFromAnotherThreadReachTheListenersOnTheMessageThread)
{
    Kelo::setTraceSink([](const KString&) {});
    char tmpl[] = "/tmp/kelo-events-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    TPKMaster::setEngineFactory([]() -> TPKMaster::EngineHost* { return new FakeEngine; });
    Pk::setMasterFactory([]() -> TPKMaster* { return new PostingMaster; });
    auto* master = static_cast<PostingMaster*>(Pk::getMaster());
    auto* engine = static_cast<FakeEngine*>(master->getEngineHost());
    ASSERT_NE(engine, nullptr);
    ThreadedCalls calls;
    Pk::PKMasterListener::addMasterListener(&calls);
    ::testing::internal::CaptureStdout();
    master->setCommandLine(("-settings \"" + dir + "/s.pkts\"").c_str());
    master->advanceTo(TPKMaster::ProjectOpen);
    ASSERT_TRUE(master->loadProject("a.pktp", false));

    // On the message thread the listeners hear at once.
    EXPECT_EQ(calls.calls, std::vector<std::string>{"activated a.pktp"});
    EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);

    // From another thread: nothing until the message thread runs the work.
    std::thread elsewhere([engine] { engine->closeProject(); });
    elsewhere.join();
    EXPECT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);
    master->runPosted();
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"activated a.pktp", "about to change", "closed"}));
    for (std::thread::id thread : calls.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(master->getState(), TPKMaster::Running);
    EXPECT_EQ(engine->log, std::vector<std::string>{"Project closed."});

    Pk::PKMasterListener::removeMasterListener(&calls);
    // Settings notifications come from the timer thread: the master stops hearing
    // them while it is still whole, before a derived destructor starts.
    ASSERT_TRUE(Kelo::ApplicationSettings::getInstance()->isListening(master));
    master->shutdown();
    EXPECT_FALSE(Kelo::ApplicationSettings::getInstance()->isListening(master));
    Pk::destroyMaster();
    ::testing::internal::GetCapturedStdout();
    Pk::setMasterFactory(nullptr);
    TPKMaster::setEngineFactory(nullptr);
    Kelo::setTraceSink(nullptr);
    ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
