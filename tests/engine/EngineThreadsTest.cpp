// The engine under load from several threads at once (run under
// ThreadSanitizer): MIDI input threads, deferred work, translator timers, preset
// switching and project reloads that remove translators whose work is queued.
#include <atomic>
#include <thread>

#include "EngineTestSupport.h"
#include "engine/TTTManager.h"

using namespace enginetest;

namespace {

// Builds the project for one reload generation. Preset 0 is active and named after the generation;
// it holds three note-on 0x90 translators, at levels 0 and 3 and one with a 1 ms delay, plus one
// on the "stress" timer. Preset 1 holds a preset action on 0x90 and a record on 0x80.
std::string stressProject(int generation)
{
    const int number = Pk::TTTManager::getInstance()->timerNumber("stress", true);
    char timer[8];
    // The timer number is written after "TTim" as two hex digits.
    std::snprintf(timer, sizeof(timer), "TTim%02X", number);
    return project(preset(0, "A" + std::to_string(generation), true,
                          {{"", "TMid90", rec("now"), ""},
                           {"", "TMid90", rec("deferred", 3), ""},
                           {"", "TMid90", rec("delayed", 3), "Dlay1:Millis"},
                           {"", timer, rec("timer", 3), ""}}) +
                   preset(1, "B", false, {{"", "TMid90", "Pres000000", ""}, {"", "TMid80", rec("b"), ""}}));
}

TEST(EngineThreads, ConcurrentSourcesReloadsAndTimers)
{
    registerTestActions();
    Recorder::get().clear();
    Pk::TTransEngine engine;
    Pk::TMessageCollector messages;
    engine.getHandler().loadText(stressProject(0).c_str(), "s.pktp", &messages, false, true);
    // The timer starts after the first load, so its events meet the project from the start.
    Pk::TTTManager::getInstance()->startTimer("stress", 0, 1, 0, nullptr);

    constexpr int senders = 3;
    constexpr int perSender = 1500;
    // Every thread spins until go is set, so senders, the preset switcher and the reloads run at
    // the same time.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < perSender; ++i) {
                // Every seventh message (i = 0, 7, 14, …) has status 0x80 and the rest 0x90; the
                // second byte is the sender's index.
                uint8_t bytes[3] = {static_cast<uint8_t>(i % 7 == 0 ? 0x80 : 0x90), static_cast<uint8_t>(s), 1};
                Pk::MidiPacket packet(bytes, 3);
                int passOn = 1;
                engine.processMessage(nullptr, packet, passOn);
            }
        });
    threads.emplace_back([&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        // 40 rounds of switching to the next preset and posting a preset event at levels 0, 1 and
        // 2 in turn.
        for (int i = 0; i < 40; ++i) {
            engine.getHandler().activateNext();
            Pk::TRuntimeEvent event;
            event.type = Pk::EventPreset;
            engine.post(event, i % 3);
        }
    });
    go.store(true);
    // Twenty reloads on the main thread replace translators while their work may still be queued.
    for (int reload = 1; reload <= 20; ++reload)
        engine.getHandler().loadText(stressProject(reload).c_str(), "s.pktp", &messages, false, true);
    for (auto& t : threads)
        t.join();
    // Timers stop before the idle wait, so no new timer events keep the dispatcher busy.
    Pk::TTTManager::getInstance()->stopAll();
    ASSERT_TRUE(engine.getDispatcher().waitIdle(20000));

    // At least 3 × 1500 = 4500 MIDI events must have been counted.
    EXPECT_GE(engine.getStats().eventsByType[Pk::EventMidi].load(), senders * perSender);
    // Only some record is required, because switching and reloads make the exact set vary.
    EXPECT_GT(Recorder::get().labels().size(), 0u);
    EXPECT_TRUE(engine.getContext().isEnabled());
}

}  // namespace
