// The MUID generator and the process-wide random source behind it.
#include "midici/MUIDGenerator.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <sys/random.h>
#include <unistd.h>

#include "foundation/log/KLog.h"

namespace Pk {

namespace {

/** Fills words from getrandom, falling back to /dev/urandom; false when neither gave them all. */
bool readSystemEntropy(uint32_t* words, size_t count)
{
    size_t wanted = count * sizeof(uint32_t);
    // Non-blocking: an entropy pool that is not ready gives an error or short count instead of a
    // wait, and any shortfall rereads the whole amount from /dev/urandom.
    ssize_t got = getrandom(words, wanted, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(wanted))
        return true;
    FILE* device = std::fopen("/dev/urandom", "rb");
    if (!device)
        return false;
    size_t read = std::fread(words, 1, wanted, device);
    std::fclose(device);
    return read == wanted;
}

class SystemRandomSource : public MUIDRandomSource {
public:
    SystemRandomSource()
    {
        uint32_t words[8] = {};
        // Any bytes already read stay in words and are mixed, not replaced.
        if (!readSystemEntropy(words, 8)) {
            // Without an entropy source, mix what differs between two copies
            // started together: the process, the clock in nanoseconds, an address.
            uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            words[0] ^= static_cast<uint32_t>(getpid());
            words[1] ^= static_cast<uint32_t>(now);
            words[2] ^= static_cast<uint32_t>(now >> 32);
            words[3] ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
        }
        // seed_seq spreads the eight words over the whole engine state.
        std::seed_seq seed(words, words + 8);
        engine.seed(seed);
    }

    muid_t nextCandidate() override
    {
        // Locked because system() hands one instance to every caller on any thread.
        std::lock_guard<std::mutex> lock(mutex);
        return range(engine);
    }

private:
    std::mutex mutex;
    std::mt19937 engine;
    std::uniform_int_distribution<muid_t> range{LowestRandomMUID, HighestRandomMUID};
};

}  // namespace

std::unique_ptr<MUIDRandomSource> MUIDRandomSource::createSeeded()
{
    return std::make_unique<SystemRandomSource>();
}

MUIDRandomSource& MUIDRandomSource::system()
{
    // Built on first use; a function-local static is initialised once even under concurrent calls.
    static SystemRandomSource source;
    return source;
}

muid_t MUIDGenerator::generate(muid_t toReplace, const MUIDOccupancy* occupancy, MUIDRandomSource* source)
{
    if (!source)
        source = &MUIDRandomSource::system();
    for (int draw = 0; draw < MaximumDraws; ++draw) {
        muid_t candidate = source->nextCandidate();
        // Rechecked because a supplied source may return anything; skipping toReplace makes a
        // replacement differ from the old MUID.
        if (candidate < LowestRandomMUID || candidate > HighestRandomMUID || candidate == toReplace)
            continue;
        // Without occupancy, collisions are not checked.
        if (occupancy && (occupancy->isLocalMUID(candidate) || occupancy->isRemoteMUID(candidate)))
            continue;
        return candidate;
    }
    // Returns NoMUID, the stopped value, so callers must check for 0.
    Kelo::reportError("MIDI 2.0: cannot find an unused MUID after %d attempts.", MaximumDraws);
    return NoMUID;
}

}  // namespace Pk
