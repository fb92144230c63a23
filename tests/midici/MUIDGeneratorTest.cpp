// MUID generation: the range, the rejection rules and the operating-system seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "MIDICITestSupport.h"
#include "midici/MUIDGenerator.h"

using namespace Pk;

namespace {

/** Hands out the given candidates in order, then repeats the last one. */
class ScriptedSource : public MUIDRandomSource {
public:
    // Takes the script by value and moves it in; the list must hold at least one value, because
    // nextCandidate reads candidates[next] with no check.
    explicit ScriptedSource(std::vector<muid_t> values) : candidates(std::move(values)) {}
    muid_t nextCandidate() override
    {
        // Counts every call, including those made after the script has run out, so a test can
        // check exactly how many draws generate made.
        ++draws;
        muid_t value = candidates[next];
        // next stops at the last index, so once the script runs out each further draw returns the
        // last value; for example, {0x300} yields 0x300 on every call.
        if (next + 1 < candidates.size())
            ++next;
        return value;
    }
    int draws = 0;

private:
    std::vector<muid_t> candidates;
    size_t next = 0;
};

class FakeOccupancy : public MUIDOccupancy {
public:
    // Both answers come from the public sets that each test fills, so a test decides which MUIDs
    // count as taken locally or remotely.
    bool isLocalMUID(muid_t muid) const override { return local.count(muid) > 0; }
    bool isRemoteMUID(muid_t muid) const override { return remote.count(muid) > 0; }
    std::set<muid_t> local;
    std::set<muid_t> remote;
};

}  // namespace

TEST(MUIDGenerator, RejectsTheReplacedLocalAndRemoteMUIDsAndKeepsDrawing)
{
    FakeOccupancy occupancy;
    occupancy.local = {0x200};
    occupancy.remote = {0x300};
    // 0x100 is passed as the MUID being replaced, so it is rejected just like the occupied 0x200
    // and 0x300; the last case expects 0, 0x0FFFFF00 and 0x0FFFFFFF to be rejected even when the
    // source hands them out.
    struct {
        const char* description;
        std::vector<muid_t> candidates;
        muid_t expected;
        int draws;
    } cases[] = {
        {"first candidate free", {0x400}, 0x400, 1},
        {"the MUID being replaced", {0x100, 0x400}, 0x400, 2},
        {"held by a local device", {0x200, 0x400}, 0x400, 2},
        {"held by a remote device", {0x300, 0x400}, 0x400, 2},
        {"all three, then a free one", {0x300, 0x200, 0x100, 0x401}, 0x401, 4},
        {"reserved values from a faulty source", {0, 0x0FFFFF00, 0x0FFFFFFF, 0x0FFFFEFF}, 0x0FFFFEFF, 4},
    };
    for (const auto& c : cases) {
        ScriptedSource source(c.candidates);
        EXPECT_EQ(MUIDGenerator::generate(0x100, &occupancy, &source), c.expected) << c.description;
        // The draw count equals the script length, so generate stops at the first acceptable
        // candidate and never skips one.
        EXPECT_EQ(source.draws, c.draws) << c.description;
    }
}

TEST(MUIDGenerator, GivesUpWithAnErrorWhenEveryCandidateIsTaken)
{
    FakeOccupancy occupancy;
    occupancy.remote = {0x300};
    // This source only ever yields 0x300, which a remote holds, so every draw is rejected.
    ScriptedSource source({0x300});
    LogCapture log;
    EXPECT_EQ(MUIDGenerator::generate(0x100, &occupancy, &source), NoMUID);
    // generate stops after MaximumDraws rejected draws instead of looping forever; the log line
    // names 100000 as that count.
    EXPECT_EQ(source.draws, MUIDGenerator::MaximumDraws);
    EXPECT_EQ(log.text(), "0: MIDI 2.0: cannot find an unused MUID after 100000 attempts.\n");
}

TEST(MUIDGenerator, SystemSourceDrawsAcrossTheWholeRandomRange)
{
    // lowest starts at the top of the range and highest at the bottom, so the first draw sets
    // both.
    muid_t lowest = HighestRandomMUID;
    muid_t highest = LowestRandomMUID;
    for (int i = 0; i < 20000; ++i) {
        // With no occupancy and no source given, only the replaced MUID and the reserved values
        // can be rejected, and the draws come from the generator's own source.
        muid_t muid = MUIDGenerator::generate(NoMUID, nullptr);
        ASSERT_GE(muid, LowestRandomMUID);
        ASSERT_LE(muid, HighestRandomMUID);
        lowest = std::min(lowest, muid);
        highest = std::max(highest, muid);
    }
    // 20000 uniform draws miss the lowest or highest 1/64 of the range with a
    // chance of about 1e-137.
    EXPECT_LT(lowest, HighestRandomMUID / 64);
    EXPECT_GT(highest, HighestRandomMUID - HighestRandomMUID / 64);
}

TEST(MUIDGenerator, SourcesSeededAtTheSameMomentDrawDifferentMUIDs)
{
    // Seeded from the time in seconds, two copies started together would agree.
    auto first = MUIDRandomSource::createSeeded();
    auto second = MUIDRandomSource::createSeeded();
    std::vector<muid_t> a, b;
    for (int i = 0; i < 4; ++i) {
        a.push_back(first->nextCandidate());
        b.push_back(second->nextCandidate());
    }
    // Compares whole four-value sequences, so one value that happens to match does not fail the
    // test.
    EXPECT_NE(a, b);
}
