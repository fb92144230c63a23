// A Get Property Data of a 256 KiB resource between two local devices wired
// through internal port pairs: "A" asks, "B" answers in chunks sized to A's
// receivable SysEx size (512 or 4096 bytes). Log lines are formatted as in the
// program (with one do-nothing listener).
//
// Two figures per size:
// - BM_PEGetStepped: the transfer on the stepped test clock, so the pacing costs
//   no time; with callgrind it gives the instructions per KiB received. Every
//   chunk is built, sent, delivered and taken in by the receiving device within
//   sendNextChunk (the internal ports deliver on the sender's thread), so:
//     valgrind --tool=callgrind --toggle-collect='Pk::MIDICIPropertyExchangeHandler::sendNextChunk*'
//         ./bench_pe_get --benchmark_filter=Stepped/512 --benchmark_min_time=0.01
//   instructions per KiB = "I refs" / (256 x iterations); tools/bench-instructions.sh does this.
// - BM_PEGetWallTime: the same transfer on the real clock. Chunks go out one
//   after the other as fast as the output takes them (no chunk interval set),
//   so the time is the work of building, sending and taking in the chunks; the
//   counter "chunkTimerTicks" is what the same transfer would take at one chunk
//   per 10 ms tick of the chunk timer, in ms, for comparison.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "foundation/core/KTestClock.h"
#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/internal/MidiInternalPortFactory.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDICIPropertyExchangeHandler.h"

using namespace Pk;

namespace {

constexpr int ResourceSize = 256 * 1024;

class Silence : public Kelo::ErrorMessageCallback {
public:
    void errorMessage(int, const Kelo::KString&) override {}
};

class Done : public MIDICIPropertyExchangeHandler::RequestListener {
public:
    void getReplyReceived(MIDICIPropertyExchangeHandler*, const Kelo::KString&, const Kelo::KVar& body,
                          MIDICIPropertyExchangeHandler::PERequest*) override
    {
        bytes.store(body.toString().length());
        ended.store(true);
    }
    void requestError(MIDICIPropertyExchangeHandler*, int, int, const Kelo::KString&,
                      MIDICIPropertyExchangeHandler::PERequest*) override
    {
        ended.store(true);
    }
    void requestFailed(MIDICIPropertyExchangeHandler*, int, int, MIDICIPropertyExchangeHandler::PERequest*) override
    {
        ended.store(true);
    }
    std::atomic<bool> ended{false};
    std::atomic<int> bytes{0};
};

/** Two started devices, A with the given receive size, B serving "X-Big"; discovered while clock runs. */
struct Rig {
    MIDI2Device* a = nullptr;
    MIDI2Device* b = nullptr;
    Done done;

    explicit Rig(uint32_t receiveSize)
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        static Silence silence;
        Kelo::ErrorMessageCallback::add(&silence);
        const std::string prefix = "PE" + std::to_string(receiveSize);
        const Kelo::KString ab = (prefix + "AtoB").c_str(), ba = (prefix + "BtoA").c_str();
        MidiInternalPortFactory::getInstance()->addPortPair(ab);
        MidiInternalPortFactory::getInstance()->addPortPair(ba);
        MidiManager::getInstance()->setStopped(false, false);
        MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
        MIDI2Factory* factory = MIDI2Factory::getInstance();
        factory->startAll();
        a = make("A" + prefix, aliases->find(ba, MIDIAlias::Input, false), aliases->find(ab, MIDIAlias::Output, false),
                 receiveSize, 1);
        b = make("B" + prefix, aliases->find(ab, MIDIAlias::Input, false), aliases->find(ba, MIDIAlias::Output, false),
                 512, 2);
        a->setIsInitiator(true);
        std::string text;
        uint32_t x = 99;
        while (text.size() < ResourceSize - 2) {
            x = x * 1664525u + 1013904223u;
            char c = static_cast<char>('a' + (x >> 24) % 26);
            text.push_back(c);
        }
        b->identity().properties().setResource("X-Big", Kelo::KVar(Kelo::KString(text.c_str())));
        a->propertyExchangeHandler().addRequestListener(&done);
    }

    static MIDI2Device* make(const std::string& name, MIDIAlias* in, MIDIAlias* out, uint32_t receiveSize, int model)
    {
        auto* device = new MIDI2Device(name.c_str(), in, out);
        device->setEnabled(false);
        device->setType(MIDI2Device::Myself);
        device->setDiscoveryFollowUp(false);
        DiscoveryData data = device->identity().discoveryData();
        data.version = 1;
        data.model = static_cast<uint16_t>(model);
        data.receiveSize = receiveSize;
        device->setDiscoveryData(data);
        device->propertyExchangeHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        MIDI2Factory::getInstance()->addDevice(device);
        device->setEnabled(true);
        return device;
    }

    MIDI2DeviceInfo* bSeenByA() { return MIDI2Factory::getInstance()->findRemote(b->getMUID()); }

    static Rig& get(uint32_t receiveSize)
    {
        static std::unique_ptr<Rig> rig512, rig4096;
        std::unique_ptr<Rig>& rig = receiveSize == 512 ? rig512 : rig4096;
        if (!rig)
            rig = std::make_unique<Rig>(receiveSize);
        return *rig;
    }
};

int chunksFor(uint32_t receiveSize)
{
    const int body = ResourceSize, header = 29;  // {"status":200,"cacheTime":30}
    const int first = static_cast<int>(receiveSize) - 24 - header, later = static_cast<int>(receiveSize) - 24;
    return 1 + (body - first + later - 1) / later;
}

void BM_PEGetStepped(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    Kelo::KTestClock clock;
    Rig& rig = Rig::get(size);
    for (int t = 0; t < 500 && !rig.bSeenByA(); t += 10)
        clock.advance(10);
    int received = 0;
    for (auto _ : state) {
        rig.done.ended.store(false);
        rig.a->propertyExchangeHandler().getProperty(rig.bSeenByA(), "X-Big");
        while (!rig.done.ended.load())
            clock.advance(10);
        received += rig.done.bytes.load();
    }
    clock.advance(200);  // the handler's timers stop by themselves before the clock goes back to real time
    state.counters["KiB"] = benchmark::Counter(received / 1024.0);
    if (received < static_cast<int64_t>(state.iterations()) * (ResourceSize - 2))
        state.SkipWithError("not every byte was delivered");
}
BENCHMARK(BM_PEGetStepped)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_PEGetWallTime(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    Rig& rig = Rig::get(size);
    uint32_t start = Kelo::nowMs();
    while (!rig.bSeenByA() && Kelo::msSince(start) < 2000)
        Kelo::sleepMs(5);
    if (!rig.bSeenByA()) {
        state.SkipWithError("B was not discovered");
        return;
    }
    double ticks = 0;
    for (auto _ : state) {
        rig.done.ended.store(false);
        rig.done.bytes.store(0);
        const auto started = std::chrono::steady_clock::now();
        uint32_t begin = Kelo::nowMs();
        if (!rig.a->propertyExchangeHandler().getProperty(rig.bSeenByA(), "X-Big")) {
            state.SkipWithError("the Get did not start");
            return;
        }
        while (!rig.done.ended.load() && Kelo::msSince(begin) < 60000)
            Kelo::sleepMs(1);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(ms / 1000.0);
        ticks = (chunksFor(size) - 1) * 10.0;
        if (rig.done.bytes.load() < ResourceSize - 2) {
            state.SkipWithError("not every byte was delivered");
            return;
        }
    }
    state.counters["chunkTimerTicks"] = ticks;
    state.counters["chunks"] = chunksFor(size);
}
BENCHMARK(BM_PEGetWallTime)->Arg(512)->Arg(4096)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
