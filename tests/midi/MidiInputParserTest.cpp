/*
 * Feeds raw byte chunks into a FakeMidiInput and checks, through a recording listener, how the
 * input's parser cuts the stream into whole MIDI messages. Most cases build their own port and
 * ParsedRecorder, so a half-parsed message from one case cannot complete in the next. The
 * fixture's shared input is used where open, close, filter settings or threads matter. The tests
 * cover running status, chunks split at any point, real-time bytes inside SysEx, long SysEx
 * pieces, filtering, reset on close, recursive echo from a listener and feeding from two threads
 * at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeMidiFactory.h"
#include "MidiTestSupport.h"

using PkTest::Bytes;
using PkTest::FakeMidiInput;

namespace {

// Records what the parser delivers; optionally sends every message back into the input.
class ParsedRecorder : public Pk::MidiInputBase::DataListener {
public:
    // Copies the packet under the lock because the parser may call from several threads. The echo
    // injection comes after the lock is released: it re-enters dataReceived on the same thread,
    // and holding the non-recursive mutex there would deadlock.
    void dataReceived(Pk::MidiInputBase* port, const Pk::MidiPacket& packet) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.emplace_back(packet.data, packet.data + packet.length);
        }
        if (echo)
            static_cast<FakeMidiInput*>(port)->inject(Bytes(packet.data, packet.data + packet.length));
    }
    // Returns a copy, so callers can inspect it while deliveries go on without holding the lock.
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    // When true, every delivered message is injected again into the port that delivered it, which
    // builds the feedback loop one test needs.
    bool echo = false;

private:
    std::mutex mutex;
    std::vector<Bytes> messages;
};

struct MidiInputParser : ::testing::Test {
    // The listener is set in the constructor, so every byte a test injects is recorded from the
    // start.
    MidiInputParser() : input(new Pk::MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", "", ""))
    {
        input.setListener(&recorder);
    }
    // Declared before input, so input is destroyed first and can never call into an already
    // destroyed recorder.
    ParsedRecorder recorder;
    FakeMidiInput input;
};

// Builds a SysEx of exactly length bytes: 0xF0, then length-2 filler data bytes 0x11, then 0xF7.
// For example, sysex(4) is F0 11 11 F7. length must be at least 2 so the start and end bytes fall
// on different positions.
Bytes sysex(int length)
{
    Bytes b(static_cast<size_t>(length), 0x11);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

}  // namespace

TEST_F(MidiInputParser, MessagesAreCutAtStatusBytesWhateverTheSplit)
{
    // Each case lists the chunks passed to inject in order and the messages expected. For running
    // status, 90 3C 40 3E 40 yields a second note with the remembered 0x90 put in front. A status
    // byte arriving mid-message delivers the partial message as it stands (90 3C). After a SysEx,
    // a lone data byte such as 3C is dropped, because SysEx clears running status.
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;
        std::vector<Bytes> expected;
    } cases[] = {
        {"running status", {{0x90, 0x3C, 0x40, 0x3E, 0x40}}, {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
        {"split in the middle", {{0x90, 0x3C}, {0x40, 0xC0}, {0x05}}, {{0x90, 0x3C, 0x40}, {0xC0, 0x05}}},
        {"status cuts a message short", {{0x90, 0x3C, 0x80, 0x3C, 0x00}}, {{0x90, 0x3C}, {0x80, 0x3C, 0x00}}},
        {"clock inside SysEx", {{0xF0, 0x7E, 0xF8, 0x01, 0xF7}}, {{0xF8}, {0xF0, 0x7E, 0x01, 0xF7}}},
        {"system common", {{0xF2, 0x10, 0x20, 0xF3, 0x05}}, {{0xF2, 0x10, 0x20}, {0xF3, 0x05}}},
        {"SysEx ends running status", {{0x90, 0x3C, 0x40, 0xF0, 0x01, 0xF7, 0x3C}}, {{0x90, 0x3C, 0x40}, {0xF0, 0x01, 0xF7}}},
        {"SysEx in a piece of its own ends running status",
         {{0x90, 0x3C, 0x40}, {0xF0, 0x01, 0xF7}, {0x3C}},
         {{0x90, 0x3C, 0x40}, {0xF0, 0x01, 0xF7}}},
        {"SysEx in a piece of its own after half a message", {{0x90, 0x3C}, {0xF0, 0x01, 0xF7}}, {{0x90, 0x3C}, {0xF0, 0x01, 0xF7}}},
    };
    for (const Case& c : cases) {
        ParsedRecorder local;
        // A fresh port per case, so parser state cannot carry over from the previous case.
        FakeMidiInput port(new Pk::MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", "", ""));
        port.setListener(&local);
        for (const Bytes& chunk : c.chunks)
            port.inject(chunk);
        EXPECT_EQ(local.received(), c.expected) << c.what;
    }
}

TEST_F(MidiInputParser, AStatusByteAnywhereInALongSysExIsFound)
{
    // Data bytes inside SysEx are taken in runs; a clock, or a status byte that
    // cuts the SysEx short, must be seen at every position of such a run.
    for (size_t at = 1; at < 39; ++at) {
        // Every position from 1 to 38 of a 40-byte SysEx gets its filler byte replaced by a clock
        // (0xF8) or by a note-on status (0x90). Positions 0 and 39 keep F0 and F7.
        for (uint8_t status : {uint8_t(0xF8), uint8_t(0x90)}) {
            Bytes message = sysex(40);
            message[at] = status;
            ParsedRecorder local;
            FakeMidiInput port(new Pk::MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", "", ""));
            port.setListener(&local);
            port.inject(message);
            std::vector<Bytes> got = local.received();
            // before holds the bytes ahead of the replaced position and after holds those behind
            // it. For example, at=5 gives before = F0 11 11 11 11 and after = 34 bytes ending in
            // F7.
            Bytes before(message.begin(), message.begin() + static_cast<long>(at));
            Bytes after(message.begin() + static_cast<long>(at) + 1, message.end());
            // A clock is a real-time byte, so it is delivered first and the SysEx around it
            // arrives whole without it: the expected SysEx is before plus after, 39 bytes.
            if (status == 0xF8) {
                before.insert(before.end(), after.begin(), after.end());
                ASSERT_EQ(got.size(), 2u) << "clock at " << at;
                EXPECT_EQ(got[0], Bytes{0xF8});
                EXPECT_EQ(got[1], before);
            } else {
                // A note-on ends the SysEx, so the first delivered message must be the truncated
                // SysEx without F7; any messages after it are not checked.
                ASSERT_GE(got.size(), 1u) << "note-on at " << at;
                EXPECT_EQ(got[0], before) << "the SysEx is cut at " << at;
            }
        }
    }
}

TEST_F(MidiInputParser, LongSysExIsHandedOnInPiecesOf2048Bytes)
{
    // Pieces are at most 2048 bytes. For example, 5000 = 2048 + 2048 + 904, with the first piece
    // starting with F0 and the last ending with F7.
    struct Case {
        int length;
        std::vector<size_t> pieces;
    } cases[] = {{2048, {2048}}, {2049, {2048, 1}}, {5000, {2048, 2048, 904}}};
    for (const Case& c : cases) {
        ParsedRecorder local;
        FakeMidiInput port(new Pk::MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", "", ""));
        port.setListener(&local);
        port.inject(sysex(c.length));
        std::vector<Bytes> got = local.received();
        std::vector<size_t> sizes;
        for (const Bytes& piece : got)
            sizes.push_back(piece.size());
        EXPECT_EQ(sizes, c.pieces) << c.length;
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().front(), 0xF0) << c.length;
        EXPECT_EQ(got.back().back(), 0xF7) << c.length;
    }
}

TEST_F(MidiInputParser, ClockAndActiveSensingCanBeFilteredOut)
{
    // With both filters off, 0xF8 and 0xFE are dropped whether they share a chunk with other bytes
    // or arrive alone; only the 0xFA start byte passes.
    input.setPassClock(false);
    input.setPassActiveSensing(false);
    input.inject({0xF8, 0xFE, 0xFA});
    input.inject({0xF8});
    input.inject({0xFE});
    EXPECT_EQ(recorder.received(), std::vector<Bytes>({{0xFA}}));
}

TEST_F(MidiInputParser, ClosingForgetsAHalfParsedMessage)
{
    input.open(nullptr);
    // Leaves the parser holding half a note. Close must forget it, or the data byte after
    // reopening would complete it into 90 3C 40.
    input.inject({0x90, 0x3C});
    input.close();
    input.open(nullptr);
    input.inject({0x40});  // a stray data byte, not the end of the old note
    input.inject({0x80, 0x3C, 0x00});
    std::vector<Bytes> got = recorder.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), Bytes({0x80, 0x3C, 0x00}));
    // No delivered message may be the old note completed across the close.
    for (const Bytes& m : got)
        EXPECT_NE(m, Bytes({0x90, 0x3C, 0x40}));
}

TEST_F(MidiInputParser, ListenerThatEchoesEverythingIsCutOffOncePerCallAndTheInputRecovers)
{
    // The echoing listener re-injects each message from inside delivery. The input reports the
    // recursion exactly once for the call and drops the data. Once echo is off, a new note must
    // arrive exactly once, which shows the parser recovered.
    PkTest::ReportCapture reports;
    recorder.echo = true;
    input.inject({0x90, 0x3C, 0x40});
    EXPECT_EQ(reports.count("Keys: recursive MIDI feedback (data lost)"), 1);
    recorder.echo = false;
    size_t before = recorder.received().size();
    input.inject({0x80, 0x3C, 0x00});
    std::vector<Bytes> got = recorder.received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back(), Bytes({0x80, 0x3C, 0x00}));
}

TEST_F(MidiInputParser, WithoutListenerNothingIsTaken)
{
    input.setListener(nullptr);
    // With no listener, inject returns -1 to mark the bytes as not taken.
    EXPECT_EQ(input.inject({0x90, 0x3C, 0x40}), -1);
}

TEST_F(MidiInputParser, TwoThreadsFeedingOneInputNeverMixTheirMessages)
{
    // Each thread sends whole note messages; bytes of one call are parsed together,
    // so every delivered message is one that some thread sent.
    const int perThread = 2000;
    // Each call carries a whole note, so no running status or partial message spans two calls.
    auto feed = [this](uint8_t note) {
        for (int i = 0; i < perThread; ++i)
            input.inject({0x90, note, 0x40});
    };
    std::thread a(feed, 0x10), b(feed, 0x20);
    a.join();
    b.join();
    std::vector<Bytes> got = recorder.received();
    // 2 × 2000 = 4000 messages. Each must be a three-byte 0x90 note carrying one of the two note
    // numbers.
    ASSERT_EQ(got.size(), static_cast<size_t>(2 * perThread));
    for (const Bytes& m : got) {
        ASSERT_EQ(m.size(), 3u);
        EXPECT_EQ(m[0], 0x90);
        EXPECT_TRUE(m[1] == 0x10 || m[1] == 0x20);
    }
}

TEST_F(MidiInputParser, ClosingWhileAnotherThreadParsesLeavesAWorkingParser)
{
    // The close either resets the idle parser itself or leaves the reset to the
    // thread parsing at that moment; afterwards a note parses cleanly either way.
    input.open(nullptr);
    std::atomic<bool> stop{false};
    // Keeps the parser mostly in the middle of a message while the main thread closes and reopens
    // 500 times.
    std::thread feeder([&] {
        while (!stop.load())
            input.inject({0x90, 0x3C});  // half a note: the parser is mostly mid-message
    });
    for (int i = 0; i < 500; ++i) {
        input.close();
        input.open(nullptr);
    }
    stop.store(true);
    feeder.join();
    // A last close and open outside the race. A note-off arriving as exactly one message with
    // exactly these bytes shows that no stale 90 3C was merged into it.
    input.close();
    input.open(nullptr);
    const size_t before = recorder.received().size();
    input.inject({0x80, 0x3D, 0x00});
    std::vector<Bytes> got = recorder.received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back(), Bytes({0x80, 0x3D, 0x00}));
}
