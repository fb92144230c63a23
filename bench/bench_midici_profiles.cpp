// The profile receive path of a local MIDI 2.0 device: a Reply to Profile
// Inquiry with 16 profiles from a known remote device that answers an open
// port-wide inquiry (the remote's list already holds them: the steady state of
// repeated inquiries), and a Set Profile On or Off that switches an own profile
// and is answered with its Enabled or Disabled Report.
//
// The device runs on internal port pairs as in bench_midici_receive.cpp: what
// it sends goes through the MIDI manager to an open internal input, as another
// program would receive it. Log lines are formatted as in the program (with
// one do-nothing listener).
//
// Instructions per message, with callgrind (a release build; tools/bench-instructions.sh does this):
//   valgrind --tool=callgrind --toggle-collect='Pk::MIDI2Device::processMIDIMessage*'
//       ./bench_midici_profiles --benchmark_filter=ReplyWith16Profiles --benchmark_min_time=0.05
//   callgrind_annotate --tree=calling --inclusive=yes callgrind.out.<pid> | grep 'MIDICIDispatcher::processMIDIMessage'
//   gives the calls; instructions per message = "I refs" / calls.
#include <benchmark/benchmark.h>

#include <vector>

#include "midici/MIDICIWire.h"
#include "midici/MIDICIProfileHandler.h"
#include "tests/support/StartedDeviceRig.h"

using namespace Pk;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr muid_t KnownRemote = 0x0101C305;

struct Rig : StartedDeviceRig {
    Rig() : StartedDeviceRig("BenchProfiles", "bench", true)
    {
        device->profileHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
        device->identity().profiles().addOrUpdate(MIDICIProfileId(0x7E, 0x01, 0x02, 0x01, 0x01), 0x7F, false);
        DiscoveryData data;
        data.manufacturer = 0x410000;
        data.receiveSize = 512;
        MIDI2Factory* factory = MIDI2Factory::getInstance();
        factory->storeRemoteDiscoveryData(factory->createRemote(KnownRemote), data);
    }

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

/** F0 7E <channel> 0D <type> 01 <source> <destination> <body> F7. */
Bytes profileMessage(uint8_t type, uint8_t channel, muid_t source, muid_t destination, const Bytes& body)
{
    Bytes message = {0xF0, 0x7E, channel, 0x0D, type, 0x01};
    Bytes src = muidBytes(source), dst = muidBytes(destination);
    message.insert(message.end(), src.begin(), src.end());
    message.insert(message.end(), dst.begin(), dst.end());
    message.insert(message.end(), body.begin(), body.end());
    message.push_back(0xF7);
    return message;
}

void process(Rig& rig, const Bytes& message)
{
    rig.device->processMIDIMessage(MIDICIMessage(message.data(), static_cast<int>(message.size())), rig.input);
}

void BM_ReplyWith16Profiles(benchmark::State& state)
{
    Rig& rig = Rig::get();
    // 12 enabled and 4 disabled standard profiles on the port.
    Bytes body = {12, 0};
    for (uint8_t i = 0; i < 16; ++i) {
        if (i == 12) {
            body.push_back(4);
            body.push_back(0);
        }
        Bytes id = {0x7E, 0x01, 0x02, static_cast<uint8_t>(0x10 + i), 0x01};
        body.insert(body.end(), id.begin(), id.end());
    }
    Bytes reply = profileMessage(0x21, 0x7F, KnownRemote, rig.device->getMUID(), body);
    rig.device->profileHandler().inquireProfiles(KnownRemote, 0x7F);
    process(rig, reply);  // the remote's list holds the 16 profiles from here on
    for (auto _ : state)
        process(rig, reply);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplyWith16Profiles);

void BM_SetProfileOnAnsweredWithReport(benchmark::State& state)
{
    Rig& rig = Rig::get();
    const Bytes id = {0x7E, 0x01, 0x02, 0x01, 0x01};
    const Bytes on = profileMessage(0x22, 0x7F, KnownRemote, rig.device->getMUID(), id);
    const Bytes off = profileMessage(0x23, 0x7F, KnownRemote, rig.device->getMUID(), id);
    bool next = true;
    // Alternately on and off: each one switches the profile and is reported.
    for (auto _ : state) {
        process(rig, next ? on : off);
        next = !next;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetProfileOnAnsweredWithReport);

}  // namespace

BENCHMARK_MAIN();
