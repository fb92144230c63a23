// Discoveries from distinct MUIDs that all carry one identity, in two rounds:
// N Discoveries fill the remote table, the table's clock moves on by more than
// a second, and N more from new MUIDs each take over one record of the first
// round (a remote device that changed its MUID). The second round is what a
// peer flooding one identity costs; its look-up must not grow with N.
//
// The program's clock is a stepped test clock, held still during each round, so
// that a slow run (callgrind) never starts re-keying in round one.
//
// Instructions per Discovery of the second round, with callgrind (release build):
//   valgrind --tool=callgrind --toggle-collect='secondRound*' ./bench_midici_shared_identity --records=1000
//   instructions per Discovery = "I refs" / 1000
// (tools/bench-instructions.sh runs it for N = 1,000 and 10,000.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/core/KTestClock.h"
#include "midici/MIDICIWire.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;
using Bytes = std::vector<uint8_t>;

namespace {

/** A 31-byte Discovery from source to the broadcast MUID, with the one shared identity. */
Bytes discovery(muid_t source)
{
    Bytes message = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01,
                     static_cast<uint8_t>(source & 0x7F), static_cast<uint8_t>((source >> 7) & 0x7F),
                     static_cast<uint8_t>((source >> 14) & 0x7F), static_cast<uint8_t>((source >> 21) & 0x7F),
                     0x7F, 0x7F, 0x7F, 0x7F,
                     0x41, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x00,
                     0xF7};
    return message;
}

void runRound(StartedDeviceRig& rig, const std::vector<Bytes>& round)
{
    for (const Bytes& message : round)
        rig.device->processMIDIMessage(MIDICIMessage(message.data(), static_cast<int>(message.size())), rig.input);
}

// Kept out of line: callgrind counts only inside it.
__attribute__((noinline)) void secondRound(StartedDeviceRig& rig, const std::vector<Bytes>& round)
{
    runRound(rig, round);
}

}  // namespace

int main(int argc, char** argv)
{
    int records = 1000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) == 0)
            records = std::atoi(argv[i] + 10);
    StartedDeviceRig rig("Shared", "Shared", true);
    Kelo::KTestClock clock;
    MIDI2Factory* factory = MIDI2Factory::getInstance();

    std::vector<Bytes> first, second;
    for (int i = 0; i < records; ++i) {
        first.push_back(discovery(0x00100000 + static_cast<muid_t>(i)));
        second.push_back(discovery(0x00200000 + static_cast<muid_t>(i)));
    }
    runRound(rig, first);
    const int afterFirst = factory->getRemoteCount();
    clock.advance(1001);
    const auto start = std::chrono::steady_clock::now();
    secondRound(rig, second);
    const auto elapsed = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    const int afterSecond = factory->getRemoteCount();
    int taken = 0;
    for (int i = 0; i < records; ++i)
        if (factory->hasRemote(0x00200000 + static_cast<muid_t>(i)))
            ++taken;
    std::printf("N=%d: %d records after round 1, %d after round 2, %d new MUIDs took over a record; "
                "round 2 took %u ms (%.1f us per Discovery)\n",
                records, afterFirst, afterSecond, taken, elapsed, 1000.0 * elapsed / records);
    return afterFirst == records && afterSecond == records && taken == records ? 0 : 1;
}
