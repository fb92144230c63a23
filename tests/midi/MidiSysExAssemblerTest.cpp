/*
 * Tests the assembler that joins a SysEx message arriving in several packets. While it collects,
 * feed returns Held; the packet that ends the message returns Complete with the whole message in
 * out. Packets it does not keep return PassOn, and the rest of an over-long message returns
 * Dropped. Dropped data is reported through the error-message registry, named by the port that the
 * callback returns, and stamp takes the time of the first piece.
 */
#include <gtest/gtest.h>

#include "MidiTestSupport.h"
#include "midi/MidiSysExAssembler.h"

using Pk::MidiSysExAssembler;
using PkTest::Bytes;

namespace {

// One packet to feed and the result expected for it.
struct Step {
    Bytes piece;
    MidiSysExAssembler::Result result;
};

}  // namespace

TEST(MidiSysExAssembler, PiecesBecomeOneMessageAndEverythingElsePassesOn)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Bytes whole;  // the message of the last Complete step
    } cases[] = {
        {"three pieces",
         {{{0xF0, 0x7E, 0x01}, MidiSysExAssembler::Held},
          {{0x02, 0x03}, MidiSysExAssembler::Held},
          {{0x04, 0xF7}, MidiSysExAssembler::Complete}},
         {0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0xF7}},
        {"end byte alone",
         {{{0xF0, 0x01}, MidiSysExAssembler::Held}, {{0xF7}, MidiSysExAssembler::Complete}},
         {0xF0, 0x01, 0xF7}},
        {"clock in between",
         {{{0xF0, 0x01}, MidiSysExAssembler::Held},
          {{0xF8}, MidiSysExAssembler::PassOn},
          {{0x02, 0xF7}, MidiSysExAssembler::Complete}},
         {0xF0, 0x01, 0x02, 0xF7}},
        {"whole SysEx and notes", {{{0xF0, 0x01, 0xF7}, MidiSysExAssembler::PassOn}, {{0x90, 0x3C, 0x40}, MidiSysExAssembler::PassOn}}, {}},
        {"cut off by a note",
         {{{0xF0, 0x01}, MidiSysExAssembler::Held},
          {{0x90, 0x3C, 0x40}, MidiSysExAssembler::PassOn},
          {{0x02, 0xF7}, MidiSysExAssembler::PassOn}},  // the rest is plain data now
         {}},
        {"cut off by a new SysEx",
         {{{0xF0, 0x01}, MidiSysExAssembler::Held},
          {{0xF0, 0x02}, MidiSysExAssembler::Held},
          {{0x03, 0xF7}, MidiSysExAssembler::Complete}},
         {0xF0, 0x02, 0x03, 0xF7}},
    };
    for (const Case& c : cases) {
        // A fresh capture and assembler for each case, so held bytes and report counts do not
        // carry over between cases.
        PkTest::ReportCapture reports;
        MidiSysExAssembler assembler;
        Bytes whole;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Bytes& piece = c.steps[i].piece;
            int64_t stamp = 0;
            Bytes out;
            // The packet is built without a time, and the callback gives the port name "Keys" that
            // the report texts use.
            auto result = assembler.feed(Pk::MidiPacket(piece.data(), static_cast<int32_t>(piece.size())), out, stamp, [] { return Kelo::KString("Keys"); });
            EXPECT_EQ(result, c.steps[i].result) << c.what << " step " << i;
            // Only a Complete step sets whole, so cases that never complete expect it to stay
            // empty.
            if (result == MidiSysExAssembler::Complete)
                whole = out;
        }
        EXPECT_EQ(whole, c.whole) << c.what;
        // The cut-off cases are found by their description text; in each one the held F0 01 (2
        // bytes) is dropped and reported exactly once.
        bool cut = std::string(c.what).find("cut off") != std::string::npos;
        EXPECT_EQ(reports.count("MIDI INPUT 'Keys': incomplete SysEx of 2 bytes dropped"), cut ? 1 : 0) << c.what;
    }
}

TEST(MidiSysExAssembler, OverLongSysExIsDroppedToItsEndAndTheNextOneArrivesWhole)
{
    PkTest::ReportCapture reports;
    // Limit of 10 bytes: the first piece is held at 6 bytes, and the second would bring the
    // message to 11, so it is dropped and reported once. Every piece up to and including F7 is
    // then dropped without a further report, and the next F0 starts a fresh message.
    MidiSysExAssembler assembler(10);
    Bytes out;
    int64_t stamp = 0;
    auto feed = [&](const Bytes& b) {
        return assembler.feed(Pk::MidiPacket(b.data(), static_cast<int32_t>(b.size())), out, stamp, [] { return Kelo::KString("Keys"); });
    };
    EXPECT_EQ(feed({0xF0, 1, 2, 3, 4, 5}), MidiSysExAssembler::Held);
    EXPECT_EQ(feed({6, 7, 8, 9, 10}), MidiSysExAssembler::Dropped);
    EXPECT_EQ(feed({11, 12}), MidiSysExAssembler::Dropped);
    EXPECT_EQ(feed({13, 0xF7}), MidiSysExAssembler::Dropped);
    EXPECT_EQ(reports.count("MIDI INPUT 'Keys': SysEx longer than 10 bytes dropped"), 1);
    EXPECT_EQ(feed({0xF0, 1}), MidiSysExAssembler::Held);
    EXPECT_EQ(feed({2, 0xF7}), MidiSysExAssembler::Complete);
    EXPECT_EQ(out, Bytes({0xF0, 1, 2, 0xF7}));
}

TEST(MidiSysExAssembler, TheMessageCarriesTheTimeOfItsFirstPiece)
{
    MidiSysExAssembler assembler;
    Bytes out, first{0xF0, 1}, last{2, 0xF7};
    int64_t stamp = 0;
    // The third MidiPacket argument is the time: the first piece carries 100 and the last 250, yet
    // stamp ends as 100.
    assembler.feed(Pk::MidiPacket(first.data(), 2, 100), out, stamp, [] { return Kelo::KString("Keys"); });
    ASSERT_EQ(assembler.feed(Pk::MidiPacket(last.data(), 2, 250), out, stamp, [] { return Kelo::KString("Keys"); }), MidiSysExAssembler::Complete);
    EXPECT_EQ(stamp, 100);
}
