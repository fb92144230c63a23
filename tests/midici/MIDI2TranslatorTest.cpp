// MIDI 1.0 <-> MIDI 2.0 translation and packet SysEx. Every expected packet and
// message below is written by hand from the MIDI 2.0 channel voice layout
// (word 0: type 4, group, status, two index bytes; word 1: the data) and the
// min-center-max scaling rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/core/KTestClock.h"
#include "midici/MIDI2PacketSysEx.h"
#include "midici/MIDI2Translator.h"

using Pk::MIDI2Translator;
namespace PacketSysEx = Pk::MIDI2PacketSysEx;

namespace {

using Bytes = std::vector<uint8_t>;
using Packet = std::vector<uint32_t>;

class RecordingTranslatorListener : public MIDI2Translator::Listener {
public:
    // Each call's words or bytes are copied into a new entry, so one translation that sends
    // several outputs leaves several entries.
    void sendUMP(const uint32_t* words, int count) override { packets.emplace_back(words, words + count); }
    void sendMIDI1(const uint8_t* data, int length) override { messages.emplace_back(data, data + length); }
    std::vector<Packet> packets;
    std::vector<Bytes> messages;
};

class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override { translator.setListener(&out); }

    // Clears the record first, so the result holds only what this one message produced.
    std::vector<Packet> up(const Bytes& message)
    {
        out.packets.clear();
        translator.translateMIDI1(message.data(), static_cast<int>(message.size()));
        return out.packets;
    }
    // Same as up, in the other direction: only the MIDI 1.0 messages produced by this packet.
    std::vector<Bytes> down(const Packet& packet)
    {
        out.messages.clear();
        translator.translateUMP(packet.data(), static_cast<int>(packet.size()));
        return out.messages;
    }

    MIDI2Translator translator;
    RecordingTranslatorListener out;
};

}  // namespace

// Values at or below the centre scale by a plain shift: 1 from 7 to 32 bits is 1 << 25 =
// 0x02000000 and 1 from 14 bits is 1 << 18 = 0x00040000. Above the centre the low bits are filled,
// e.g. 65 gives 0x82082082 and 127 gives all ones.
TEST(TranslatorScaling, MinCenterMaxMatchesThePublishedExamples)
{
    struct Case {
        uint32_t value;
        int from, to;
        uint32_t expected;
    } cases[] = {
        {0, 7, 32, 0x00000000},     {64, 7, 32, 0x80000000},   {127, 7, 32, 0xFFFFFFFF},
        {1, 7, 32, 0x02000000},     {65, 7, 32, 0x82082082},   {0, 7, 16, 0x0000},
        {64, 7, 16, 0x8000},        {127, 7, 16, 0xFFFF},      {80, 7, 16, 0xA082},
        {8192, 14, 32, 0x80000000}, {16383, 14, 32, 0xFFFFFFFF}, {1, 14, 32, 0x00040000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MIDI2Translator::scaleUp(c.value, c.from, c.to), c.expected)
            << c.value << " from " << c.from << " to " << c.to << " bits";
}

// Velocity goes up into the top 16 bits of word 1 (64 gives 0x8000, 80 gives 0xA082, as in the
// scaling table). Control Change, pressure and pitch bend values fill all 32 bits. Program Change
// puts the program in the top byte with the bank flag clear.
TEST_F(TranslatorTest, ChannelVoiceMessagesGoUpAsType4Packets)
{
    struct Case {
        const char* what;
        Bytes midi1;
        Packet expected;
    } cases[] = {
        {"Note Off, velocity 64", {0x83, 0x3C, 0x40}, {0x40833C00, 0x80000000}},
        {"Note Off, velocity 127", {0x80, 0x3C, 0x7F}, {0x40803C00, 0xFFFF0000}},
        {"Note On, velocity 127", {0x91, 0x3C, 0x7F}, {0x40913C00, 0xFFFF0000}},
        {"Note On, velocity 1", {0x90, 0x3C, 0x01}, {0x40903C00, 0x02000000}},
        {"Note On, velocity 80", {0x9F, 0x7F, 0x50}, {0x409F7F00, 0xA0820000}},
        {"Note On, velocity 0 is a Note Off at 0x8000", {0x91, 0x3C, 0x00}, {0x40813C00, 0x80000000}},
        {"Poly Pressure", {0xA2, 0x40, 0x7F}, {0x40A24000, 0xFFFFFFFF}},
        {"Control Change, centre", {0xB0, 0x07, 0x40}, {0x40B00700, 0x80000000}},
        {"Control Change, 0", {0xB4, 0x0A, 0x00}, {0x40B40A00, 0x00000000}},
        {"Program Change without Bank Select", {0xC3, 0x05}, {0x40C30000, 0x05000000}},
        {"Channel Pressure", {0xD5, 0x40}, {0x40D50000, 0x80000000}},
        {"Pitch Bend, centre", {0xE0, 0x00, 0x40}, {0x40E00000, 0x80000000}},
        {"Pitch Bend, maximum", {0xE1, 0x7F, 0x7F}, {0x40E10000, 0xFFFFFFFF}},
        {"Pitch Bend, minimum", {0xE2, 0x00, 0x00}, {0x40E20000, 0x00000000}},
        {"Pitch Bend, LSB 1", {0xE0, 0x01, 0x00}, {0x40E00000, 0x00040000}},
    };
    for (const Case& c : cases) {
        std::vector<Packet> packets = up(c.midi1);
        ASSERT_EQ(packets.size(), 1u) << c.what;
        EXPECT_EQ(packets[0], c.expected) << c.what;
    }
}

TEST_F(TranslatorTest, OtherMIDI1MessagesPassUntranslated)
{
    // Each of these has a status the translator leaves alone, or a length or data byte that does
    // not fit its status, so translateMIDI1 returns false and sends no packet.
    const Bytes cases[] = {
        {0xF8},                    // clock
        {0xF0, 0x7E, 0x7F, 0xF7},  // SysEx
        {0x90, 0x3C},              // Note On cut short
        {0x90, 0x3C, 0x40, 0x00},  // one byte too many
        {0x90, 0x80, 0x40},        // a status byte where data belongs
        {0xC0, 0x05, 0x00},        // Program Change with a third byte
        {0x3C, 0x40},              // running-status data without a status
    };
    for (const Bytes& message : cases) {
        EXPECT_FALSE(translator.translateMIDI1(message.data(), static_cast<int>(message.size())))
            << "status 0x" << std::hex << int(message[0]) << ", " << message.size() << " bytes";
    }
    EXPECT_TRUE(out.packets.empty());
}

// Velocities come down as the top 7 of their 16 bits, except that a Note On never comes down as 0:
// 0x0100 gives 1 and 0 also gives 1, so a receiver does not read a Note Off. A set bit 0 in word 0
// of Program Change adds Bank Select MSB and LSB from the two low bytes of word 1.
TEST_F(TranslatorTest, PacketsComeDownAsMIDI1Messages)
{
    struct Case {
        const char* what;
        Packet packet;
        std::vector<Bytes> expected;
    } cases[] = {
        {"Note On, full velocity", {0x40913C00, 0xFFFF0000}, {{0x91, 0x3C, 0x7F}}},
        {"Note On, velocity 0x0100 becomes 1, not a Note Off", {0x40913C00, 0x01000000}, {{0x91, 0x3C, 0x01}}},
        {"Note On, velocity 0", {0x40903C00, 0x00000000}, {{0x90, 0x3C, 0x01}}},
        {"Note Off, velocity 0x8000", {0x40803C00, 0x80000000}, {{0x80, 0x3C, 0x40}}},
        {"Note Off, velocity 0", {0x40853C00, 0x00000000}, {{0x85, 0x3C, 0x00}}},
        {"Poly Pressure", {0x40A24000, 0xFFFFFFFF}, {{0xA2, 0x40, 0x7F}}},
        {"Control Change", {0x40B00700, 0x80000000}, {{0xB0, 0x07, 0x40}}},
        {"Channel Pressure", {0x40D50000, 0x80000000}, {{0xD5, 0x40}}},
        {"Pitch Bend, centre", {0x40E00000, 0x80000000}, {{0xE0, 0x00, 0x40}}},
        {"Pitch Bend, LSB 1", {0x40E00000, 0x00040000}, {{0xE0, 0x01, 0x00}}},
        {"Program Change", {0x40C30000, 0x05000000}, {{0xC3, 0x05}}},
        {"Program Change with bank",
         {0x40C30001, 0x05000203},
         {{0xB3, 0x00, 0x02}, {0xB3, 0x20, 0x03}, {0xC3, 0x05}}},
        {"Registered Controller",
         {0x40220102, 0x80000000},
         {{0xB2, 0x65, 0x01}, {0xB2, 0x64, 0x02}, {0xB2, 0x06, 0x40}, {0xB2, 0x26, 0x00}}},
        {"Assignable Controller",
         {0x40330405, 0xFFFFFFFF},
         {{0xB3, 0x63, 0x04}, {0xB3, 0x62, 0x05}, {0xB3, 0x06, 0x7F}, {0xB3, 0x26, 0x7F}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(down(c.packet), c.expected) << c.what;
}

TEST_F(TranslatorTest, PacketsWithoutAMIDI1FormAreIgnored)
{
    // Rejected for an opcode with no MIDI 1.0 equivalent, for a message type other than 4, or for
    // a word count other than two.
    const Packet cases[] = {
        {0x40F03C00, 0x00000000},                          // per-note management
        {0x40603C00, 0x80000000},                          // per-note pitch bend
        {0x40003C01, 0x80000000},                          // per-note registered controller
        {0x20903C40},                                      // MIDI 1.0 channel voice packet (type 2)
        {0x40903C00},                                      // a type 4 packet cut to one word
        {0x40903C00, 0xFFFF0000, 0x00000000, 0x00000000},  // ... or padded to four
    };
    for (const Packet& packet : cases) {
        EXPECT_FALSE(translator.translateUMP(packet.data(), static_cast<int>(packet.size())))
            << std::hex << packet[0];
    }
    EXPECT_TRUE(out.messages.empty());
}

TEST_F(TranslatorTest, GroupFilterSelectsPacketsAndStampsMIDI1)
{
    const Packet group5 = {0x45913C00, 0xFFFF0000};
    // With no group set, a packet from any group is translated.
    EXPECT_EQ(down(group5), (std::vector<Bytes>{{0x91, 0x3C, 0x7F}})) << "any group";

    // After setGroup(3), packets of other groups are dropped, and packets sent up carry 3 in the
    // group nibble (0x43...).
    translator.setGroup(3);
    EXPECT_TRUE(down(group5).empty());
    EXPECT_EQ(down({0x43913C00, 0xFFFF0000}), (std::vector<Bytes>{{0x91, 0x3C, 0x7F}}));
    EXPECT_EQ(up({0x91, 0x3C, 0x7F}), (std::vector<Packet>{{0x43913C00, 0xFFFF0000}}));
}

TEST_F(TranslatorTest, RegisteredAndAssignableParameterSequences)
{
    struct Case {
        const char* what;
        std::vector<Bytes> sequence;
        Packet controller;  // empty: no controller packet expected
    } cases[] = {
        {"RPN 0/0, data 2/0", {{0xB0, 0x65, 0x00}, {0xB0, 0x64, 0x00}, {0xB0, 0x06, 0x02}, {0xB0, 0x26, 0x00}},
         {0x40200000, 0x04000000}},
        {"NRPN 1/2, data 127/127", {{0xB1, 0x63, 0x01}, {0xB1, 0x62, 0x02}, {0xB1, 0x06, 0x7F}, {0xB1, 0x26, 0x7F}},
         {0x40310102, 0xFFFFFFFF}},
        {"RPN centre data", {{0xB2, 0x65, 0x00}, {0xB2, 0x64, 0x01}, {0xB2, 0x06, 0x40}, {0xB2, 0x26, 0x00}},
         {0x40220001, 0x80000000}},
        {"no parameter LSB", {{0xB0, 0x65, 0x00}, {0xB0, 0x06, 0x10}, {0xB0, 0x26, 0x00}}, {}},
        {"NRPN LSB while in registered mode", {{0xB0, 0x65, 0x00}, {0xB0, 0x62, 0x05}, {0xB0, 0x06, 0x10}, {0xB0, 0x26, 0x00}},
         {}},
        {"a new MSB clears LSB and Data Entry",
         {{0xB0, 0x65, 0x00}, {0xB0, 0x64, 0x00}, {0xB0, 0x06, 0x02}, {0xB0, 0x65, 0x01}, {0xB0, 0x26, 0x00}},
         {}},
        {"Data Entry on another channel", {{0xB0, 0x65, 0x00}, {0xB0, 0x64, 0x00}, {0xB1, 0x06, 0x02}, {0xB0, 0x26, 0x00}},
         {}},
    };
    for (const Case& c : cases) {
        // reset clears the parameter state, so one case's leftovers cannot complete the next.
        translator.reset();
        std::vector<Packet> all;
        for (const Bytes& cc : c.sequence) {
            std::vector<Packet> packets = up(cc);
            all.insert(all.end(), packets.begin(), packets.end());
        }
        // Every Control Change goes up as one; the controller comes just before the last.
        const Bytes& last = c.sequence.back();
        // The last Control Change is expected as its own packet, built as the file's header
        // describes: status in the third byte, controller number in the fourth, value scaled from
        // 7 to 32 bits.
        const Packet lastCC = {0x40000000u | (uint32_t(last[0]) << 16) | (uint32_t(last[1]) << 8),
                               MIDI2Translator::scaleUp(last[2], 7, 32)};
        if (c.controller.empty()) {
            EXPECT_EQ(all.size(), c.sequence.size()) << c.what;
        } else {
            ASSERT_EQ(all.size(), c.sequence.size() + 1) << c.what;
            // The controller packet is expected second to last, ahead of the CC 38 packet that
            // completed it.
            EXPECT_EQ(all[all.size() - 2], c.controller) << c.what;
        }
        EXPECT_EQ(all.back(), lastCC) << c.what;
    }
}

TEST_F(TranslatorTest, BankSelectCountsForProgramChangeWithin499Ms)
{
    Kelo::KTestClock clock;
    struct Case {
        const char* what;
        std::vector<Bytes> before;
        int waitMs;
        Packet programChange;
    } cases[] = {
        {"MSB 499 ms before", {{0xB0, 0x00, 0x02}}, 499, {0x40C00001, 0x05000200}},
        {"MSB 500 ms before", {{0xB0, 0x00, 0x02}}, 500, {0x40C00000, 0x05000000}},
        {"LSB 499 ms before", {{0xB0, 0x20, 0x03}}, 499, {0x40C00001, 0x05000003}},
        {"MSB and LSB at once", {{0xB0, 0x00, 0x02}, {0xB0, 0x20, 0x03}}, 0, {0x40C00001, 0x05000203}},
        {"Bank Select of another channel", {{0xB1, 0x00, 0x02}}, 0, {0x40C00000, 0x05000000}},
    };
    for (const Case& c : cases) {
        translator.reset();
        for (const Bytes& cc : c.before)
            up(cc);
        clock.advance(c.waitMs);
        EXPECT_EQ(up({0xC0, 0x05}), std::vector<Packet>{c.programChange}) << c.what;
    }
    // A Program Change uses up the Bank Select.
    translator.reset();
    up({0xB0, 0x00, 0x02});
    up({0xC0, 0x05});
    EXPECT_EQ(up({0xC0, 0x06}), (std::vector<Packet>{{0x40C00000, 0x06000000}}));
}

TEST_F(TranslatorTest, LosslessMessagesSurviveTheRoundTrip)
{
    const uint8_t threeByteKinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xE0};
    const uint8_t twoByteKinds[] = {0xC0, 0xD0};
    int checked = 0;
    auto roundTrip = [&](const Bytes& message) {
        // Without the reset, CC 0, 32 or parameter controllers in earlier messages would add Bank
        // Select or controller packets and break the one-packet check.
        translator.reset();  // Bank Select and parameter state would add packets
        std::vector<Packet> packets = up(message);
        ASSERT_EQ(packets.size(), 1u);
        std::vector<Bytes> back = down(packets[0]);
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0], message) << std::hex << int(message[0]) << " " << int(message[1]);
        ++checked;
    };
    for (uint8_t channel : {0, 9, 15}) {
        for (uint8_t kind : threeByteKinds)
            for (int a = 0; a < 128; ++a)
                for (int b = 0; b < 128; ++b) {
                    // Note On at velocity 0 goes up as a Note Off, so it cannot come back as
                    // itself and is skipped.
                    if (kind == 0x90 && b == 0)
                        continue;  // Note On at velocity 0 becomes a Note Off
                    roundTrip({uint8_t(kind | channel), uint8_t(a), uint8_t(b)});
                }
        for (uint8_t kind : twoByteKinds)
            for (int a = 0; a < 128; ++a)
                roundTrip({uint8_t(kind | channel), uint8_t(a)});
    }
    // Per channel: 5 three-byte kinds × 128 × 128, minus the 128 skipped Note Ons at velocity 0,
    // plus 2 two-byte kinds × 128. Across 3 channels that is 3 × 82,048 = 246,144.
    EXPECT_EQ(checked, 3 * (5 * 128 * 128 - 128 + 2 * 128));
}

TEST_F(TranslatorTest, NothingIsTranslatedWithoutAListener)
{
    translator.setListener(nullptr);
    const Bytes noteOn = {0x90, 0x3C, 0x40};
    const Packet packet = {0x40903C00, 0x80000000};
    // With no listener the translator reports both directions as not handled.
    EXPECT_FALSE(translator.translateMIDI1(noteOn.data(), 3));
    EXPECT_FALSE(translator.translateUMP(packet.data(), 2));
}

TEST_F(TranslatorTest, OwnOutputComingBackIsNotTranslatedAgain)
{
    // A listener that feeds everything it is given straight back, as a device
    // does that listens to the port it sends to.
    struct Echo : MIDI2Translator::Listener {
        MIDI2Translator* translator = nullptr;
        int packets = 0, messages = 0;
        bool reentered = false;
        void sendUMP(const uint32_t* words, int count) override
        {
            ++packets;
            uint8_t bytes[PacketSysEx::MaximumLength];
            int length = PacketSysEx::encode(words, count, bytes);
            // Each packet is fed back as packet SysEx while the translator is still sending it;
            // translatePacketSysEx is expected to return false, so the echo ends after one packet
            // instead of looping.
            reentered |= translator->translatePacketSysEx(bytes, length);
        }
        void sendMIDI1(const uint8_t* data, int length) override
        {
            ++messages;
            reentered |= translator->translateMIDI1(data, length);
        }
    } echo;
    echo.translator = &translator;
    translator.setListener(&echo);
    const Bytes noteOn = {0x90, 0x3C, 0x40};
    EXPECT_TRUE(translator.translateMIDI1(noteOn.data(), 3));
    const Packet packet = {0x40903C00, 0x80000000};
    EXPECT_TRUE(translator.translateUMP(packet.data(), 2));
    // Neither echo was taken, and each direction produced exactly one output.
    EXPECT_FALSE(echo.reentered);
    EXPECT_EQ(echo.packets, 1);
    EXPECT_EQ(echo.messages, 1);
    // Once the output is handed on, the translator takes input again.
    EXPECT_TRUE(translator.translateMIDI1(noteOn.data(), 3));
}

TEST(TranslatorThreads, SendersOnSeveralThreadsShareTheChannelState)
{
    // Two threads feed parameter sequences and Bank Selects on their own
    // channels; each gets exactly its packets, so the shared state held up.
    struct Counting : MIDI2Translator::Listener {
        std::atomic<int> controllers{0}, banked{0}, packets{0};
        void sendUMP(const uint32_t* words, int) override
        {
            packets.fetch_add(1);
            // The opcode is the top nibble of the status byte, bits 20 to 23 of word 0. Opcode 2
            // is a registered controller, and a Program Change with bit 0 set carried a bank.
            uint8_t opcode = (words[0] >> 20) & 0x0F;
            if (opcode == 0x2)
                controllers.fetch_add(1);
            if (opcode == 0xC && (words[0] & 1))
                banked.fetch_add(1);
        }
    } counting;
    MIDI2Translator translator;
    translator.setListener(&counting);
    constexpr int Rounds = 2000;
    auto feed = [&](uint8_t channel) {
        const uint8_t cc = 0xB0 | channel;
        // Per round: four RPN Control Changes, one Bank Select and one Program Change give 5
        // Control Change packets, 1 controller and 1 banked Program Change, or 7 packets.
        const Bytes sequence[] = {{cc, 0x65, 0x00}, {cc, 0x64, 0x00}, {cc, 0x06, 0x02}, {cc, 0x26, 0x00},
                                  {cc, 0x00, 0x01}, {uint8_t(0xC0 | channel), 0x05}};
        for (int i = 0; i < Rounds; ++i)
            for (const Bytes& m : sequence)
                translator.translateMIDI1(m.data(), static_cast<int>(m.size()));
    };
    std::thread a(feed, 0), b(feed, 1);
    a.join();
    b.join();
    EXPECT_EQ(counting.controllers.load(), 2 * Rounds);
    EXPECT_EQ(counting.banked.load(), 2 * Rounds);
    EXPECT_EQ(counting.packets.load(), 2 * Rounds * 7);
}

// ---------------------------------------------------------------- packet SysEx

TEST(PacketSysEx, EncodesTheHighBitsAndWordCount)
{
    // A 0xF0 0x7D header, then for each word a byte of the high bits of its four bytes followed by
    // their low 7 bits, then 0xF7. The first high-bits byte also carries word count − 1 in its top
    // nibble, e.g. 0x14: count 2 and high bits 0100 from 0x40 0x91 0x3C 0x00.
    const uint32_t noteOn[] = {0x40913C00, 0xFFFF0000};
    const Bytes expected = {0xF0, 0x7D, 0x14, 0x40, 0x11, 0x3C, 0x00, 0x0C, 0x7F, 0x7F, 0x00, 0x00, 0xF7};
    uint8_t bytes[PacketSysEx::MaximumLength];
    int length = PacketSysEx::encode(noteOn, 2, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + length), expected);

    const uint32_t one[] = {0x20903C40};
    length = PacketSysEx::encode(one, 1, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + length), (Bytes{0xF0, 0x7D, 0x04, 0x20, 0x10, 0x3C, 0x40, 0xF7}));

    const uint32_t four[] = {0xFFFFFFFF, 0x80808080, 0x01020304, 0x00000000};
    length = PacketSysEx::encode(four, 4, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + length),
              (Bytes{0xF0, 0x7D, 0x3F, 0x7F, 0x7F, 0x7F, 0x7F, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,
                     0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}));

    // Zero words or more than four give length 0, meaning nothing is encoded.
    EXPECT_EQ(PacketSysEx::encode(four, 0, bytes), 0);
    EXPECT_EQ(PacketSysEx::encode(four, 5, bytes), 0);
}

TEST(PacketSysEx, DecodesOnlyWhatTheLengthRuleAndBufferAllow)
{
    // A message of n words is 5n + 3 bytes, and its announced count must agree. Decoding is
    // refused for the wrong manufacturer byte, a missing 0xF7 or a data byte with bit 7 set; count
    // 0 means the message was rejected.
    struct Case {
        const char* what;
        Bytes message;
        Packet expected;  // empty: rejected
    } cases[] = {
        {"8 bytes, one word", {0xF0, 0x7D, 0x04, 0x20, 0x10, 0x3C, 0x40, 0xF7}, {0x20903C40}},
        {"8 bytes announcing a second word", {0xF0, 0x7D, 0x14, 0x20, 0x10, 0x3C, 0x40, 0xF7}, {}},
        {"two words", {0xF0, 0x7D, 0x14, 0x40, 0x11, 0x3C, 0x00, 0x0C, 0x7F, 0x7F, 0x00, 0x00, 0xF7},
         {0x40913C00, 0xFFFF0000}},
        {"7 bytes", {0xF0, 0x7D, 0x00, 0x20, 0x10, 0x3C, 0xF7}, {}},
        {"another manufacturer", {0xF0, 0x7E, 0x04, 0x20, 0x10, 0x3C, 0x40, 0xF7}, {}},
        {"no closing F7", {0xF0, 0x7D, 0x04, 0x20, 0x10, 0x3C, 0x40, 0x00}, {}},
        {"a data byte with bit 7", {0xF0, 0x7D, 0x04, 0x20, 0x90, 0x3C, 0x40, 0xF7}, {}},
    };
    for (const Case& c : cases) {
        uint32_t words[PacketSysEx::MaximumWords] = {};
        int count = PacketSysEx::decode(c.message.data(), static_cast<int>(c.message.size()), words);
        EXPECT_EQ(Packet(words, words + count), c.expected) << c.what;
    }

    // Four words fit; five to eight words satisfy the length rule but not the buffer.
    for (int n = 4; n <= 8; ++n) {
        Bytes message = {0xF0, 0x7D};
        for (int k = 0; k < n; ++k) {
            // Only the first word has type bits (0x50000000, a type the word-count table puts at
            // four words); each later word holds its index k, so a wrong word order would show in
            // the result.
            message.push_back(k == 0 ? uint8_t((n - 1) << 4) : 0x00);
            message.insert(message.end(), {uint8_t(k == 0 ? 0x50 : 0x00), 0x00, 0x00, uint8_t(k)});
        }
        message.push_back(0xF7);
        ASSERT_EQ(message.size(), size_t(5 * n + 3));
        uint32_t words[PacketSysEx::MaximumWords] = {};
        int count = PacketSysEx::decode(message.data(), static_cast<int>(message.size()), words);
        if (n == 4)
            EXPECT_EQ(Packet(words, words + count), (Packet{0x50000000, 0x00000001, 0x00000002, 0x00000003}));
        else
            EXPECT_EQ(count, 0) << n << " words announced";
    }
}

TEST(PacketSysEx, WordCountFollowsTheMessageType)
{
    // Indexed by the top nibble of word 0; the table is the expected packet length for each
    // message type.
    const int expected[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    for (uint32_t type = 0; type < 16; ++type)
        EXPECT_EQ(PacketSysEx::wordCount(type << 28), expected[type]) << "type " << type;
}

TEST_F(TranslatorTest, PacketSysExIsDecodedAndTranslated)
{
    // The same two-word Note On as in the encode test, decoded from SysEx and then translated down
    // to one MIDI 1.0 Note On.
    const Bytes noteOn = {0xF0, 0x7D, 0x14, 0x40, 0x11, 0x3C, 0x00, 0x0C, 0x7F, 0x7F, 0x00, 0x00, 0xF7};
    EXPECT_TRUE(translator.translatePacketSysEx(noteOn.data(), static_cast<int>(noteOn.size())));
    EXPECT_EQ(out.messages, (std::vector<Bytes>{{0x91, 0x3C, 0x7F}}));
}
