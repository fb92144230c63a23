// MIDI 1.0 / MIDI 2.0 translation on a running device: a MIDI 1.0 Note On being
// sent to the device's output goes out as packet SysEx, and a packet SysEx
// received on its input comes back as MIDI 1.0, each through the device's
// processMessage as the MIDI manager calls it. The translator alone (with the
// packet SysEx encoding and decoding, without the MIDI manager) is measured too.
//
// The device (type Myself, translation forced, the factory's UMP switch on)
// runs on internal port pairs; the other end of its output is open, so the
// packets really travel.
//
// Instructions per translated message, with callgrind (a release build); each
// benchmark step is one call of a function named *Once, kept whole and apart by
// noipa (the device calls its own processMessage again for what it sends, so
// that is no counter):
//   valgrind --tool=callgrind --toggle-collect='*deviceUpOnce*'
//       ./bench_midi2_translation --benchmark_filter=BM_MIDI1ToPacketSysEx --benchmark_min_time=0.05
//   callgrind_annotate --tree=calling --inclusive=yes callgrind.out.<pid> | grep 'deviceUpOnce'
//   instructions per message = "I refs" / calls of deviceUpOnce.
// The share before the result is delivered: add
// --toggle-collect='Pk::MidiInternalInPortDescriptor::deliver*' (the far end of
// the output parsing the packet SysEx) for MIDI1ToPacketSysEx, or
// --toggle-collect='Pk::MidiInputBase::process*' (the MIDI manager handing the
// note to the input's listeners) for PacketSysExToMIDI1.
// tools/bench-instructions.sh runs these.
#include <benchmark/benchmark.h>

#include <vector>

#include "midici/MIDI2PacketSysEx.h"
#include "midici/MIDI2Translator.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;
using Bytes = std::vector<uint8_t>;

namespace {

struct Rig : StartedDeviceRig {
    Rig() : StartedDeviceRig("Trans", "translator", true)
    {
        device->setTranslationForced(true);
        MIDI2Factory::getInstance()->setUMPEnabled(true);
    }
    static Rig& get()
    {
        static Rig rig;
        return rig;
    }
};

const Bytes NoteOn = {0x91, 0x3C, 0x64};
// 40 91 3C 00 / C9 24 00 00: Note On, velocity 100 scaled to 16 bits.
const Bytes NoteOnPacket = {0xF0, 0x7D, 0x14, 0x40, 0x11, 0x3C, 0x00, 0x08, 0x49, 0x24, 0x00, 0x00, 0xF7};

__attribute__((noipa)) int deviceUpOnce(MIDI2Device* device, MIDIAlias* port, const MidiPacket& packet)
{
    int goOn = 1;
    device->processMessage(port, packet, goOn);
    return goOn;
}

__attribute__((noipa)) int deviceDownOnce(MIDI2Device* device, MIDIAlias* port, const MidiPacket& packet)
{
    int goOn = 1;
    device->processMessage(port, packet, goOn);
    return goOn;
}

void BM_MIDI1ToPacketSysEx(benchmark::State& state)
{
    Rig& rig = Rig::get();
    MIDIAlias* output = rig.device->getOutput();
    MidiPacket packet(NoteOn.data(), static_cast<int32_t>(NoteOn.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(deviceUpOnce(rig.device, output, packet));
}
BENCHMARK(BM_MIDI1ToPacketSysEx);

void BM_PacketSysExToMIDI1(benchmark::State& state)
{
    Rig& rig = Rig::get();
    MidiPacket packet(NoteOnPacket.data(), static_cast<int32_t>(NoteOnPacket.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(deviceDownOnce(rig.device, rig.input, packet));
}
BENCHMARK(BM_PacketSysExToMIDI1);

/** The translator with the device's packet SysEx wrapping, nothing sent. */
struct Wrapping : MIDI2Translator::Listener {
    uint8_t bytes[MIDI2PacketSysEx::MaximumLength];
    int length = 0;
    void sendUMP(const uint32_t* words, int count) override { length = MIDI2PacketSysEx::encode(words, count, bytes); }
    void sendMIDI1(const uint8_t*, int n) override { length = n; }
};

__attribute__((noipa)) bool translatorUpOnce(MIDI2Translator& translator)
{
    return translator.translateMIDI1(NoteOn.data(), 3);
}

__attribute__((noipa)) bool translatorDownOnce(MIDI2Translator& translator)
{
    return translator.translatePacketSysEx(NoteOnPacket.data(), static_cast<int>(NoteOnPacket.size()));
}

void BM_TranslatorOnlyMIDI1ToPacketSysEx(benchmark::State& state)
{
    Wrapping out;
    MIDI2Translator translator;
    translator.setListener(&out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(translatorUpOnce(translator));
        benchmark::DoNotOptimize(out.length);
    }
}
BENCHMARK(BM_TranslatorOnlyMIDI1ToPacketSysEx);

void BM_TranslatorOnlyPacketSysExToMIDI1(benchmark::State& state)
{
    Wrapping out;
    MIDI2Translator translator;
    translator.setListener(&out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(translatorDownOnce(translator));
        benchmark::DoNotOptimize(out.length);
    }
}
BENCHMARK(BM_TranslatorOnlyPacketSysExToMIDI1);

}  // namespace

BENCHMARK_MAIN();
