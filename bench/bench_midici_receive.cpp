// The receiving path of a local MIDI 2.0 device: a Discovery received and
// answered with its Reply, a Reply to Discovery from a new MUID (a new remote
// record), and a burst of 1000 Discovery replies from distinct MUIDs into the
// remote table, with the memory each remote record takes.
//
// The device runs on internal port pairs: what it sends goes through the MIDI
// manager to an open internal input, which parses it and hands it to the
// manager's receiving side, as another program would receive it. Log lines are
// formatted as in the program (with one do-nothing listener).
//
// Instructions per message, with callgrind (a release build; one command line each):
//   valgrind --tool=callgrind --toggle-collect='Pk::MIDI2Device::processMIDIMessage*'
//       ./bench_midici_receive --benchmark_filter=DiscoveryAnswered --benchmark_min_time=0.05
//   callgrind_annotate --tree=calling --inclusive=yes callgrind.out.<pid> | grep 'MIDICIDispatcher::processMIDIMessage'
//   gives the calls; instructions per message = "I refs" / calls.
// The engine's own share leaves out the receiving end of the loop (the internal
// input parsing the reply): add
//       --toggle-collect='Pk::MidiInternalInPortDescriptor::deliver*'
// which stops collecting while the reply is delivered to the other end.
// (Google Benchmark 1.7 takes --benchmark_min_time as a plain number of seconds.)
// DiscoveryAnsweredDebugOn repeats the first with the master's debug switch on.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <vector>

#include "app/TLogWriter.h"
#include "foundation/core/KTime.h"
#include "midici/MIDICIWire.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr muid_t KnownRemote = 0x0101C305;

/** One started device on internal ports, built once for all benchmarks. */
struct Rig : StartedDeviceRig {
    Rig() : StartedDeviceRig("Bench", "bench", true) {}

    static Rig& get()
    {
        static Rig rig;
        return rig;
    }
};

Bytes muidBytes(muid_t muid)
{
    return {static_cast<uint8_t>(muid & 0x7F), static_cast<uint8_t>((muid >> 7) & 0x7F),
            static_cast<uint8_t>((muid >> 14) & 0x7F), static_cast<uint8_t>((muid >> 21) & 0x7F)};
}

/** A 31-byte Discovery (0x70) or Reply (0x71) from source; distinct n give distinct identities. */
Bytes discovery(uint8_t type, muid_t source, muid_t destination, int n)
{
    Bytes message = {0xF0, 0x7E, 0x7F, 0x0D, type, 0x01};
    Bytes src = muidBytes(source), dst = muidBytes(destination);
    message.insert(message.end(), src.begin(), src.end());
    message.insert(message.end(), dst.begin(), dst.end());
    Bytes body = {0x41, 0x00, 0x00, 0x01, 0x00, static_cast<uint8_t>(n & 0x7F), static_cast<uint8_t>((n >> 7) & 0x7F),
                  0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x00};
    message.insert(message.end(), body.begin(), body.end());
    message.push_back(0xF7);
    return message;
}

void process(Rig& rig, const Bytes& message)
{
    rig.device->processMIDIMessage(MIDICIMessage(message.data(), static_cast<int>(message.size())), rig.input);
}

void BM_DiscoveryAnswered(benchmark::State& state)
{
    Rig& rig = Rig::get();
    MIDI2Factory::getInstance()->clearRemotes();
    Bytes message = discovery(0x70, KnownRemote, BroadcastMUID, 1);
    process(rig, message);  // the remote is known from here on
    for (auto _ : state)
        process(rig, message);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiscoveryAnswered);

// The same with debug on: the master hands every line to its log writer, whose
// thread does the console and file writes (here it drops them).
void BM_DiscoveryAnsweredDebugOn(benchmark::State& state)
{
    struct DebugOnMaster : Kelo::ErrorMessageCallback {
        Pk::TLogWriter writer{[](const Pk::TLogWriter::Line&) {}};
        DebugOnMaster() { writer.start(); }
        void errorMessage(int, const Kelo::KString& text) override { writer.write(text, true, true); }
    } master;
    Kelo::ErrorMessageCallback::add(&master);
    Rig& rig = Rig::get();
    MIDI2Factory::getInstance()->clearRemotes();
    Bytes message = discovery(0x70, KnownRemote, BroadcastMUID, 1);
    process(rig, message);
    for (auto _ : state)
        process(rig, message);
    state.SetItemsProcessed(state.iterations());
    Kelo::ErrorMessageCallback::remove(&master);
}
BENCHMARK(BM_DiscoveryAnsweredDebugOn);

void BM_ReplyFromNewMUID(benchmark::State& state)
{
    Rig& rig = Rig::get();
    MIDI2Factory* factory = MIDI2Factory::getInstance();
    factory->clearRemotes();
    muid_t next = 0x00100000;
    std::vector<Bytes> batch;
    for (auto _ : state) {
        if (batch.empty()) {
            state.PauseTiming();
            factory->clearRemotes();
            for (int i = 0; i < 1000; ++i, ++next)
                batch.push_back(discovery(0x71, next, rig.device->getMUID(), i));
            state.ResumeTiming();
        }
        process(rig, batch.back());
        batch.pop_back();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplyFromNewMUID);

void BM_BurstOf1000RepliesIntoTheRemoteTable(benchmark::State& state)
{
    Rig& rig = Rig::get();
    MIDI2Factory* factory = MIDI2Factory::getInstance();
    std::vector<Bytes> burst;
    for (int i = 0; i < 1000; ++i)
        burst.push_back(discovery(0x71, 0x00200000 + static_cast<muid_t>(i), rig.device->getMUID(), i));
    size_t before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        factory->clearRemotes();
        Kelo::sleepMs(30);  // the change timer deletes the removed records
        before = mallinfo2().uordblks;
        state.ResumeTiming();
        for (const Bytes& message : burst)
            process(rig, message);
        state.PauseTiming();
        after = mallinfo2().uordblks;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["bytes_per_record"] = static_cast<double>(after - before) / 1000.0;
    state.counters["records"] = factory->getRemoteCount();
}
BENCHMARK(BM_BurstOf1000RepliesIntoTheRemoteTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
