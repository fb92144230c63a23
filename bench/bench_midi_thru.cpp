// A MIDI thru route in the data path, fed from memory: a note (3 bytes) handed
// to an internal input ("ThruFrom", as its paired output would hand it over) is
// parsed and delivered through the MIDI manager, and a route sends a copy to
// the internal output "ThruTo", whose paired input delivers it once more. One
// counting listener hears both inputs. BM_RouteNote has the route; BM_PlainNote
// is the same input without one, so the difference is what the route costs:
// the thru snapshot, the send to the output and the second input's delivery.
//
// Instructions per call, with callgrind (a release build; one command line each):
//   valgrind --tool=callgrind --toggle-collect='Pk::MidiInternalInPortDescriptor::deliver*'
//       ./bench_midi_thru --benchmark_filter=RouteNote --benchmark_min_time=0.05
//   (the same with PlainNote, and with --toggle-collect='Pk::MidiManager::forwardThru*'
//   for the route's own share)
//   callgrind_annotate callgrind.out.<pid> | grep -E 'PROGRAM TOTALS'
//   instructions per message = "I refs" / the benchmark's iterations (for
//   forwardThru the outer deliver call also counts the nested deliver of ThruTo,
//   so take "I refs" over the iterations of the RouteNote run).
// (Google Benchmark 1.7 takes --benchmark_min_time as a plain number of seconds.)
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIDeviceRequester.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiManager.h"
#include "midi/internal/MidiInternalPortFactory.h"

using namespace Pk;
using Bytes = std::vector<uint8_t>;

namespace {

class CountingListener : public MIDIMessageListener {
public:
    void processMessage(MIDIAlias*, const MidiPacket& packet, int&) override { bytes += packet.length; }
    int64_t bytes = 0;
};

class Silence : public Kelo::ErrorMessageCallback {
public:
    void errorMessage(int, const Kelo::KString&) override {}
};

/** A running manager with three internal pairs; "ThruFrom" is routed to "ThruTo", "Plain" is not. */
struct Rig {
    Silence silence;
    MIDIDeviceRequester requester;
    CountingListener listener;
    std::shared_ptr<MidiInternalInPortDescriptor> routed;
    std::shared_ptr<MidiInternalInPortDescriptor> plain;

    Rig()
    {
        Kelo::setTraceSink([](const Kelo::KString&) {});
        Kelo::ErrorMessageCallback::add(&silence);
        MidiInternalPortFactory* internal = MidiInternalPortFactory::getInstance();
        const Kelo::KString fromSerial = internal->addPortPair("ThruFrom");
        internal->addPortPair("ThruTo");
        const Kelo::KString plainSerial = internal->addPortPair("Plain");
        MidiManager* manager = MidiManager::getInstance();
        manager->setLogDiscovery(false);
        manager->setStopped(false, false);
        manager->addIncomingListener(&listener);
        MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
        for (const char* name : {"ThruTo", "Plain"})
            manager->addRequester(aliases->find(name, MIDIAlias::Input, false), &requester);
        MIDIRouter::getInstance()->addRoute(aliases->find("ThruFrom", MIDIAlias::Input, false),
                                            aliases->find("ThruTo", MIDIAlias::Output, false));
        routed = internal->findInPort(fromSerial);
        plain = internal->findInPort(plainSerial);
    }

    static Rig& get()
    {
        static Rig rig;
        return rig;
    }
};

const Bytes note = {0x90, 0x3C, 0x64};

void BM_RouteNote(benchmark::State& state)
{
    Rig& rig = Rig::get();
    const MidiPacket packet(note.data(), static_cast<int32_t>(note.size()));
    for (auto _ : state)
        rig.routed->deliver(packet);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouteNote);

void BM_PlainNote(benchmark::State& state)
{
    Rig& rig = Rig::get();
    const MidiPacket packet(note.data(), static_cast<int32_t>(note.size()));
    for (auto _ : state)
        rig.plain->deliver(packet);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainNote);

}  // namespace

BENCHMARK_MAIN();
