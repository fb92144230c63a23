// A runtime event offered to the translation engine: a MIDI note delivered to
// TTransEngine::processMessage with a project of 100 translators (4 active
// presets of 25), none of which matches a MIDI message, so every translator is
// looked at; and the same without a project.
//
// Instructions per event, with callgrind (a release build):
//   valgrind --tool=callgrind --toggle-collect='Pk::TTransEngine::processMessage*'
//       ./bench_engine_dispatch --benchmark_filter=Translators100 --benchmark_min_time=0.05
//   callgrind_annotate callgrind.out.<pid> | grep -E 'PROGRAM TOTALS|processMessage'
//   instructions per event = "I refs" / the benchmark's iterations.
// (Google Benchmark 1.7 takes --benchmark_min_time as a plain number of seconds.)
#include <benchmark/benchmark.h>

#include <string>

#include "engine/TTransAction.h"
#include "engine/TTransEngine.h"
#include "foundation/log/KLog.h"

namespace {

std::string projectText(int presets, int perPreset)
{
    std::string text = "[Project]\nVersion=2\n\n";
    for (int p = 0; p < presets; ++p) {
        text += "[Preset." + std::to_string(p) + "]\nName=P" + std::to_string(p) + "\nActive=1\n";
        for (int t = 0; t < perPreset; ++t) {
            const std::string i = std::to_string(t);
            // Port and project events only: a MIDI message is offered to each and matches none.
            text += "Incoming" + i + (t % 2 ? "=EnDi01\n" : "=MIPo00i0004Keys\n");
            text += "Outgoing" + i + "=Pres000000\n";
        }
        text += "\n";
    }
    return text;
}

void offer(benchmark::State& state, int presets, int perPreset)
{
    Pk::TTransEngine engine;
    Pk::TMessageCollector messages;
    if (presets > 0)
        engine.getHandler().loadText(projectText(presets, perPreset).c_str(), "bench.pktp", &messages, false, true);
    engine.getDispatcher().waitIdle(5000);
    const uint8_t note[3] = {0x90, 60, 100};
    const Pk::MidiPacket packet(note, 3);
    for (auto _ : state) {
        int passOn = 1;
        engine.processMessage(nullptr, packet, passOn);
        benchmark::DoNotOptimize(passOn);
    }
    state.counters["events"] = static_cast<double>(engine.getStats().eventsByType[Pk::EventMidi].load());
}

void BM_Translators100(benchmark::State& state)
{
    offer(state, 4, 25);
}
BENCHMARK(BM_Translators100);

void BM_NoProject(benchmark::State& state)
{
    offer(state, 0, 0);
}
BENCHMARK(BM_NoProject);

}  // namespace

BENCHMARK_MAIN();
