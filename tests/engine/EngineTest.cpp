// Engine scenarios on the stepped clock: events offered at once and deferred in
// due-time order, the level rule, preset activation, the engine switched off and
// on, deferred work whose translator or action went away, the queue bound.
#include <algorithm>
#include <thread>

#include "EngineTestSupport.h"
#include "engine/TTTManager.h"

using namespace enginetest;
using Pk::TTransEngine;

namespace {

using Labels = std::vector<std::string>;

class EngineTest : public EngineFixture {};

TEST_F(EngineTest, RunsAtOnceAndDeferredInDueTimeOrder)
{
    load(project(preset(0, "Main", true,
                        {{"late", "TMid90", rec("late"), "Dlay300:Millis"},
                         {"now", "TMid90", rec("now"), ""},
                         {"early", "TMid90", rec("early"), "Dlay100:Millis"},
                         {"early too", "TMid90", rec("early too"), "Dlay100:Millis"},
                         {"other status", "TMid80", rec("never"), ""}})));
    const uint32_t start = clock.now();
    const int processedBefore = engine->getStats().eventsProcessed.load();
    const int firedBefore = engine->getStats().translatorsFired.load();
    midi({0x90, 60, 100});
    // Only the undelayed action ran, on this thread, before processMessage returned.
    ASSERT_EQ(Recorder::get().labels(), Labels({"now"}));
    EXPECT_EQ(Recorder::get().records()[0].thread, std::this_thread::get_id());

    ASSERT_TRUE(clock.advance(99));
    settle();
    EXPECT_EQ(Recorder::get().labels(), Labels({"now"}));
    ASSERT_TRUE(clock.advance(1));
    settle();
    // Equal due times run in the order they were scheduled.
    EXPECT_EQ(Recorder::get().labels(), Labels({"now", "early", "early too"}));
    ASSERT_TRUE(clock.advance(200));
    settle();
    const auto records = Recorder::get().records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].label, "late");
    EXPECT_EQ(records[3].time - start, 300u);
    EXPECT_EQ(engine->getStats().eventsProcessed.load() - processedBefore, 1);
    EXPECT_EQ(engine->getStats().translatorsFired.load() - firedBefore, 4);
    EXPECT_EQ(engine->getStats().eventsByType[Pk::EventMidi].load(), 1);
}

TEST_F(EngineTest, ActionNeedingAHigherLevelLeavesTheMidiThread)
{
    load(project(preset(0, "Main", true, {{"", "TMid90", rec("port work", 3), ""}})));
    const int done = Recorder::get().count.value();
    midi({0x90, 1, 1});
    ASSERT_TRUE(Recorder::get().count.waitFor(done + 1));
    const auto records = Recorder::get().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].thread, std::this_thread::get_id());
}

TEST_F(EngineTest, PassOnFollowsOutputOriginalAndStopEndsThePass)
{
    load(project(preset(0, "First", true, {{"keeps", "TMid90", rec("a"), "OutO01Stop01"}}) +
                 preset(1, "Second", true, {{"", "TMid90", rec("b"), ""}})));
    const int processedBefore = engine->getStats().eventsProcessed.load();
    EXPECT_EQ(midi({0x90, 1, 1}, 0), 1);
    EXPECT_EQ(Recorder::get().labels(), Labels({"a"}));
    // A message of length 0 is ignored and keeps its flag.
    std::vector<uint8_t> none;
    Pk::MidiPacket empty(none.data(), 0);
    int passOn = 0;
    engine->processMessage(nullptr, empty, passOn);
    EXPECT_EQ(passOn, 0);
    EXPECT_EQ(engine->getStats().eventsProcessed.load() - processedBefore, 1);
}

TEST_F(EngineTest, InactivePresetIsSkippedAndActivationReachesTranslators)
{
    load(project(preset(0, "A", true, {{"", "TMid90", rec("in A"), ""}}) +
                 preset(1, "B", false,
                        {{"", "TMid90", rec("in B"), ""},
                         {"", "Pres080000", rec("B on"), ""},
                         {"", "Pres090000", rec("B off"), ""}}) +
                 preset(2, "Watcher", true,
                        {{"", "Pres040001B", rec("saw B on"), ""}, {"", "Pres050001", rec("saw 1 on"), ""}})));
    midi({0x90, 1, 1});
    EXPECT_EQ(Recorder::get().labels(), Labels({"in A"}));
    Recorder::get().clear();

    Pk::TPresetHandler& handler = engine->getHandler();
    ASSERT_TRUE(handler.activateOnly(1, nullptr));
    settle();
    EXPECT_FALSE(handler.getPreset(0)->isActive());
    EXPECT_TRUE(handler.getPreset(1)->isActive());
    EXPECT_FALSE(handler.getPreset(2)->isActive());  // activateOnly switches every other preset off
    Labels labels = Recorder::get().labels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "B on"), labels.end());
    Recorder::get().clear();

    // A preset's own deactivation still reaches its translators.
    handler.getPreset(1)->setActive(false);
    settle();
    EXPECT_EQ(Recorder::get().labels(), Labels({"B off"}));

    // Another preset sees the activation by name and by number.
    Recorder::get().clear();
    handler.getPreset(2)->setActive(true);
    handler.getPreset(1)->setActive(true);
    settle();
    labels = Recorder::get().labels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "saw B on"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "saw 1 on"), labels.end());

    Pk::TMessageCollector out;
    EXPECT_FALSE(handler.activateOnly(7, &out));
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].second, "Preset index 7 out of bounds.");
}

TEST_F(EngineTest, PresetSwitchingSkipsPresetsThatIgnoreIt)
{
    load(project(preset(0, "A", true, {}) + preset(1, "[ALWAYS ACTIVE]", false, {}) + preset(2, "C", false, {})));
    Pk::TPresetHandler& h = engine->getHandler();
    ASSERT_EQ(h.getPresetCount(), 3);
    EXPECT_TRUE(h.getPreset(1)->ignoresSwitch);
    auto active = [&] {
        std::string s;
        for (int i = 0; i < h.getPresetCount(); ++i)
            s += h.getPreset(i)->isActive() ? '1' : '0';
        return s;
    };
    h.activateNext();
    EXPECT_EQ(active(), "001");
    h.activateNext();
    EXPECT_EQ(active(), "100");
    h.activatePrevious();
    EXPECT_EQ(active(), "001");
    h.getPreset(1)->setActive(true);
    h.activateOnly(-1, nullptr);
    EXPECT_EQ(active(), "010");
}

TEST_F(EngineTest, EngineOffRunsOnlyProjectActionsAndStillCountsFiring)
{
    load(project(preset(0, "Main", true,
                        {{"off", "TMid90", "EnDi00", ""},
                         {"silenced", "TMid90", rec("while off"), ""},
                         {"on", "TMid90", "EnDi01", ""},
                         {"after", "TMid90", rec("after on"), ""},
                         {"saw off", "EnDi00", rec("event off"), ""},
                         {"saw on", "EnDi01", rec("event on"), ""}})));
    const int firedBefore = engine->getStats().translatorsFired.load();
    midi({0x90, 1, 1});
    settle();
    EXPECT_TRUE(engine->getContext().isEnabled());
    // Four in the pass (the silenced one counts), then the two engine events.
    EXPECT_EQ(engine->getStats().translatorsFired.load() - firedBefore, 6);
    // The switch went off and on within the pass; both changes were posted as
    // engine events and reached their incoming actions in order.
    EXPECT_EQ(Recorder::get().labels(), Labels({"after on", "event off", "event on"}));
}

TEST_F(EngineTest, DeferredWorkOfARemovedTranslatorOrActionIsSkipped)
{
    load(project(preset(0, "Main", true,
                        {{"goes", "TMid90", rec("removed with project"), "Dlay50:Millis"}})));
    midi({0x90, 1, 1});
    EXPECT_EQ(engine->getDispatcher().scheduledCount(), 1);
    // A new project replaces the old one while the work waits.
    load(project(preset(0, "Next", true, {{"", "TMid80", rec("next"), ""}}), 2), false);
    ASSERT_TRUE(clock.advance(100));
    settle();
    EXPECT_TRUE(Recorder::get().labels().empty());

    // The action is replaced while its work waits: the new action does not run
    // on behalf of the old one.
    load(project(preset(0, "Main", true, {{"swapped", "TMid90", rec("old"), "Dlay50:Millis"}})));
    midi({0x90, 1, 1});
    {
        Kelo::KMutexLock lock(engine->getHandler().listMutex);
        Pk::TTransMsg* t = engine->getHandler().getPreset(0)->getTranslator(0);
        t->setOutgoing(Pk::createAction(rec("new").c_str(), false), true, false);
        t->getOutgoing()->load(rec("new").c_str(), nullptr);
    }
    ASSERT_TRUE(clock.advance(100));
    settle();
    EXPECT_TRUE(Recorder::get().labels().empty());
}

TEST_F(EngineTest, FullReadyQueueDropsAndReports)
{
    load(project(preset(0, "Main", true, {{"", "TTim01", rec("blocked", 3), ""}})));
    Gate gate;
    Recorder::get().setGate(&gate);
    struct Opener {
        Gate& g;
        ~Opener() { g.open(); }
    } opener{gate};  // a failed assertion must not leave the dispatcher blocked
    const int entered = Recorder::get().entered.value();
    Pk::TRuntimeEvent timer;
    timer.type = Pk::EventTimer;
    timer.code = 1;
    engine->processNow(timer);  // queues the action; the dispatcher blocks in it
    ASSERT_TRUE(Recorder::get().entered.waitFor(entered + 1));
    ASSERT_EQ(engine->getDispatcher().readyCount(), 0);
    Pk::TRuntimeEvent event;
    event.type = Pk::EventPreset;
    // The node in hand is out of the pool until its work returns.
    for (int i = 0; i < Pk::TRuntimeDispatcherImpl::readyPoolSize - 1; ++i)
        ASSERT_TRUE(engine->post(event, 0)) << i;
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_FALSE(engine->post(event, 0));
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errors.messages[0].second, "engine queue overflow");
    EXPECT_EQ(engine->getDispatcher().loadPercent(), 99);
    gate.open();
    settle();
}

TEST_F(EngineTest, StopDropsQueuedWorkAndReleasesItsTranslators)
{
    load(project(preset(0, "Main", true, {{"", "TMid90", rec("never", 3), "Dlay1000:Millis"}})));
    for (int i = 0; i < 5; ++i)
        midi({0x90, 1, 1});
    Pk::TTransMsg* t = engine->getHandler().getPreset(0)->getTranslator(0);
    EXPECT_EQ(t->referenceCount(), 5);
    engine->getDispatcher().stopDispatcher();
    EXPECT_EQ(t->referenceCount(), 0);
    EXPECT_EQ(engine->getDispatcher().scheduledCount(), 0);
    EXPECT_FALSE(engine->post(Pk::TRuntimeEvent(), 0));  // nothing is queued after the stop
    EXPECT_TRUE(Recorder::get().labels().empty());
}

TEST_F(EngineTest, TimerFiresIntoTheEngine)
{
    Pk::TTTManager* timers = Pk::TTTManager::getInstance();
    const int number = timers->timerNumber("tick", true);
    ASSERT_GT(number, 0);
    char incoming[8];
    std::snprintf(incoming, sizeof(incoming), "TTim%02X", number);
    load(project(preset(0, "Main", true, {{"", incoming, rec("tick"), ""}})));
    ASSERT_TRUE(timers->startTimer("tick", 0, 100, 3, nullptr));
    ASSERT_TRUE(clock.advance(2));
    EXPECT_EQ(Recorder::get().labels().size(), 1u);  // starts at once
    ASSERT_TRUE(clock.advance(198));
    EXPECT_EQ(Recorder::get().labels().size(), 3u);
    ASSERT_TRUE(clock.advance(500));
    EXPECT_EQ(Recorder::get().labels().size(), 3u);
    EXPECT_FALSE(timers->isPolling());  // the poller stops when no timer is left
    EXPECT_EQ(timers->purge(), 0);
}

}  // namespace
