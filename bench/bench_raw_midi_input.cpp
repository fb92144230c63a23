// The raw MIDI input's processing step against the internal ports' one, both
// fed from memory (no kernel needed): the bytes a reader thread read from the
// device (MidiInputAlsa::deliverRead) or an internal output handed over
// (MidiInternalInPortDescriptor::deliver) are parsed by the input and delivered
// through the MIDI manager to its listeners (one counting listener here). A
// note (3 bytes) per call, and a 16 KiB SysEx: in 2048-byte reads for the raw
// input (what its reader delivers), in one piece for the internal input (what
// its output sends).
//
// Instructions per call, with callgrind (a release build; one command line each):
//   valgrind --tool=callgrind --toggle-collect='Pk::MidiInputAlsa::deliverRead*'
//       ./bench_raw_midi_input --benchmark_filter=RawNote --benchmark_min_time=0.05
//   valgrind --tool=callgrind --toggle-collect='Pk::MidiInternalInPortDescriptor::deliver*'
//       ./bench_raw_midi_input --benchmark_filter=InternalNote --benchmark_min_time=0.05
//   callgrind_annotate callgrind.out.<pid> | grep -E 'PROGRAM TOTALS|deliverRead|::deliver\('
//   instructions per call = "I refs" / the number of calls (the benchmark's
//   "iterations" times the calls per iteration); per KiB of SysEx divide the
//   SysEx figures by 16.
// (Google Benchmark 1.7 takes --benchmark_min_time as a plain number of seconds.)
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MidiManager.h"
#include "midi/alsa_raw/AlsaMidiFactory.h"
#include "midi/alsa_raw/MidiInputAlsa.h"
#include "midi/internal/MidiInternalPortFactory.h"

using namespace Pk;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int sysExSize = 16384;

class CountingListener : public MIDIMessageListener {
public:
    void processMessage(MIDIAlias*, const MidiPacket& packet, int&) override { bytes += packet.length; }
    int64_t bytes = 0;
};

class Silence : public Kelo::ErrorMessageCallback {
public:
    void errorMessage(int, const Kelo::KString&) override {}
};

/** A running manager with an open internal input and a raw MIDI input attached to an entry of its own. */
struct Rig {
    Silence silence;
    MIDIDeviceRequester requester;
    CountingListener listener;
    std::shared_ptr<MidiInternalInPortDescriptor> internalInput;
    std::shared_ptr<MidiDeviceBase> rawPort;
    MidiInputAlsa* rawInput = nullptr;

    Rig()
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        Kelo::ErrorMessageCallback::add(&silence);
        const Kelo::KString serial = MidiInternalPortFactory::getInstance()->addPortPair("BenchInternal");
        MidiManager* manager = MidiManager::getInstance();
        manager->setLogDiscovery(false);
        manager->setStopped(false, false);
        manager->addIncomingListener(&listener);
        MIDIAlias* alias = MIDIAliasManager::getInstance()->find("BenchInternal", MIDIAlias::Input, false);
        manager->addRequester(alias, &requester);
        internalInput = MidiInternalPortFactory::getInstance()->findInPort(serial);

        // The raw input as the manager holds it once open; only its processing step runs.
        const int entry = manager->findOrCreatePort("BenchRaw", 1, MidiDeviceFactory::typeAlsaRaw, true, false);
        MidiDeviceDescriptor descriptor(AlsaMidiFactory::getInstance(), 1, 0, "BenchRaw", "", "hw:9,0,0", "", "",
                                        "");
        rawPort.reset(AlsaMidiFactory::getInstance()->createDevice(&descriptor));
        rawInput = static_cast<MidiInputAlsa*>(rawPort.get());
        rawInput->setIndex(entry);
        rawInput->setListener(manager);
    }

    static Rig& get()
    {
        static Rig rig;
        return rig;
    }
};

const Bytes note = {0x90, 0x3C, 0x64};

Bytes sysEx()
{
    Bytes message(sysExSize, 0);
    message.front() = 0xF0;
    for (int i = 1; i < sysExSize - 1; ++i)
        message[static_cast<size_t>(i)] = static_cast<uint8_t>(i & 0x7F);
    message.back() = 0xF7;
    return message;
}

void BM_RawNote(benchmark::State& state)
{
    Rig& rig = Rig::get();
    for (auto _ : state)
        rig.rawInput->deliverRead(note.data(), static_cast<int>(note.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawNote);

void BM_InternalNote(benchmark::State& state)
{
    Rig& rig = Rig::get();
    const MidiPacket packet(note.data(), static_cast<int32_t>(note.size()));
    for (auto _ : state)
        rig.internalInput->deliver(packet);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternalNote);

void BM_RawSysEx16KiB(benchmark::State& state)
{
    Rig& rig = Rig::get();
    const Bytes message = sysEx();
    constexpr int readSize = MidiInputAlsa::readSize;
    for (auto _ : state)
        for (int at = 0; at < sysExSize; at += readSize)
            rig.rawInput->deliverRead(message.data() + at, readSize);
    state.SetBytesProcessed(state.iterations() * sysExSize);
}
BENCHMARK(BM_RawSysEx16KiB);

void BM_InternalSysEx16KiB(benchmark::State& state)
{
    Rig& rig = Rig::get();
    const Bytes message = sysEx();
    const MidiPacket packet(message.data(), sysExSize);
    for (auto _ : state)
        rig.internalInput->deliver(packet);
    state.SetBytesProcessed(state.iterations() * sysExSize);
}
BENCHMARK(BM_InternalSysEx16KiB);

}  // namespace

BENCHMARK_MAIN();
