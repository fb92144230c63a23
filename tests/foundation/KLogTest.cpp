#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/KTextBuilder.h"
#include "foundation/log/KLog.h"
#include "foundation/log/TLogListener.h"
#include "support/WaitUntil.h"

using Kelo::KString;

namespace {

struct Recorder : Kelo::ErrorMessageCallback {
    std::vector<std::pair<int, std::string>> got;
    void errorMessage(int kind, const KString& text) override { got.emplace_back(kind, text.c_str()); }
};

struct CollectingLog : Pk::TDefaultLogListener {
    std::vector<std::string> lines;
    void log(const KString& text) override { lines.emplace_back(text.c_str()); }
};

}  // namespace

TEST(Trace, ErrorSeverityGoesToStandardErrorAndToTheCallbacks)
{
    Recorder recorder;
    Kelo::ErrorMessageCallback::add(&recorder);
    ::testing::internal::CaptureStderr();
    Kelo::trace(2, "broken %d", 7);
    Kelo::trace(1, "plain");
    std::string err = ::testing::internal::GetCapturedStderr();
    Kelo::ErrorMessageCallback::remove(&recorder);

    EXPECT_TRUE(std::regex_search(err, std::regex("^[0-9]+-0x[0-9a-f]+: ERROR: broken 7\n")));
    EXPECT_TRUE(std::regex_search(err, std::regex("\n[0-9]+-0x[0-9a-f]+: plain\n$")));
    ASSERT_EQ(recorder.got.size(), 1u);
    EXPECT_EQ(recorder.got[0], std::make_pair(0, std::string("broken 7")));
}

TEST(Reporting, EveryKindReachesEveryCallbackInRegistrationOrder)
{
    Recorder first, second;
    Kelo::ErrorMessageCallback::add(&first);
    Kelo::ErrorMessageCallback::add(&second);
    Kelo::ErrorMessageCallback::add(&first);  // once only
    Kelo::reportError("e%s", "1");
    Kelo::reportWarning("w");
    Kelo::printMessage("m");
    Kelo::printDebug("d");
    Kelo::ErrorMessageCallback::remove(&first);
    Kelo::ErrorMessageCallback::remove(&second);
    const std::vector<std::pair<int, std::string>> expected = {{0, "e1"}, {1, "w"}, {2, "m"}, {3, "d"}};
    EXPECT_EQ(first.got, expected);
    EXPECT_EQ(second.got, expected);
}

TEST(Reporting, ALineLoggedFromACallbackDoesNotReplaceTheLineBeingTold)
{
    // The first callback logs a line of its own while it is told one; the
    // second is told both, each with its own text.
    struct Nesting : Kelo::ErrorMessageCallback {
        void errorMessage(int, const KString& text) override
        {
            if (text == "outer") {
                Kelo::KTextBuilder inner;
                inner.add("inner");
                Kelo::printDebugLine(inner);
            }
        }
    } nesting;
    Recorder recorder;
    Kelo::ErrorMessageCallback::add(&nesting);
    Kelo::ErrorMessageCallback::add(&recorder);
    for (const char* text : {"outer", "next"}) {
        Kelo::KTextBuilder line;
        line.add(text);
        Kelo::printDebugLine(line);
    }
    Kelo::ErrorMessageCallback::remove(&nesting);
    Kelo::ErrorMessageCallback::remove(&recorder);
    const std::vector<std::pair<int, std::string>> expected = {{3, "inner"}, {3, "outer"}, {3, "next"}};
    EXPECT_EQ(recorder.got, expected);
}

// Several threads report while another one adds and removes a callback (as the
// main view does at construction and destruction); a callback is destroyed as
// soon as its removal returns, so a report still running into it would be a
// use-after-free, and TSan sees the registry's accesses.
TEST(Reporting, ReportsFromSeveralThreadsWhileACallbackComesAndGoes)
{
    struct Counting : Kelo::ErrorMessageCallback {
        std::atomic<bool> alive{true};
        std::atomic<int> calls{0};
        std::atomic<int>* late = nullptr;
        void errorMessage(int, const KString&) override
        {
            if (!alive.load())
                late->fetch_add(1);
            calls.fetch_add(1);
        }
    };
    std::atomic<int> late{0};
    std::atomic<bool> stop{false};
    Counting steady;
    steady.late = &late;
    Kelo::ErrorMessageCallback::add(&steady);
    // The rounds begin once every reporter runs: on a loaded machine they could
    // otherwise be over before any report was made.
    EventCount running;
    std::vector<std::thread> reporters;
    for (int t = 0; t < 3; ++t)
        reporters.emplace_back([&] {
            Kelo::printDebug("from a worker");
            running.add();
            while (!stop.load())
                Kelo::printDebug("from a worker");
        });
    EXPECT_TRUE(running.waitFor(3)) << "the reporter threads did not start";
    for (int round = 0; round < 200; ++round) {
        auto view = std::make_unique<Counting>();
        view->late = &late;
        Kelo::ErrorMessageCallback::add(view.get());
        std::this_thread::yield();
        Kelo::ErrorMessageCallback::remove(view.get());
        view->alive.store(false);
    }
    stop.store(true);
    for (auto& t : reporters)
        t.join();
    Kelo::ErrorMessageCallback::remove(&steady);
    EXPECT_EQ(late.load(), 0);
    EXPECT_GT(steady.calls.load(), 0);
    EXPECT_EQ(Kelo::ErrorMessageCallback::registeredCount(), 0);
}

TEST(EngineLogLines, IncomingOutgoingAndRuleLinesLineUp)
{
    CollectingLog log;
    log.logIncoming("note on", 1, 2);
    log.logOutgoing("cc 7", 10, 0);
    log.logRule("if x", 3, 4, 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"IN   01.02: note on", "OUT  10.00: cc 7", "RULE 03.04:1: if x"}));
}
