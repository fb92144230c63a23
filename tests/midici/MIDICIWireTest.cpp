// The MIDI-CI wire helpers: 7-bit group writers and readers, the header writer
// and the acceptance checks, against byte vectors written out from the layout.
#include <gtest/gtest.h>

#include "MIDICITestSupport.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIWire.h"

using namespace Pk;

namespace {

// One value with its expected wire bytes, least significant 7-bit group first.
struct GroupCase {
    const char* description;
    uint32_t value;
    Bytes wire;
};

// Worked example: 0x1234 is 36*128 + 52, so the low group is 0x34 and the high group is 36, i.e.
// 0x24.
const GroupCase fourteenBitCases[] = {
    {"zero", 0x0000, {0x00, 0x00}},
    {"largest low group", 0x007F, {0x7F, 0x00}},
    {"first bit of the high group", 0x0080, {0x00, 0x01}},
    {"mixed groups, low first", 0x1234, {0x34, 0x24}},
    {"largest 14-bit value", 0x3FFF, {0x7F, 0x7F}},
};

// 0x0FFFFEFF splits into 0x7F, then bits 7..13 of 0xFEFF, which give 0x7D, then 0x7F and 0x7F.
const GroupCase twentyEightBitCases[] = {
    {"one", 0x00000001, {0x01, 0x00, 0x00, 0x00}},
    {"first bit of the second group", 0x00000080, {0x00, 0x01, 0x00, 0x00}},
    {"readable groups", TestMUID::Own, {OWN_MUID_BYTES}},
    {"highest random MUID", 0x0FFFFEFF, {0x7F, 0x7D, 0x7F, 0x7F}},
    {"broadcast MUID", 0x0FFFFFFF, {BROADCAST_BYTES}},
};

}  // namespace

TEST(MIDICIWire, GroupWritersPutSevenBitGroupsLeastSignificantFirst)
{
    for (const GroupCase& c : fourteenBitCases) {
        MIDICIMessageBuffer buffer(4);
        // Writing at offset 1 into 4 bytes must leave bytes 0 and 3 zero, so the writer touches
        // only its own two bytes.
        ASSERT_TRUE(write14(buffer, c.value, 1)) << c.description;
        EXPECT_EQ(bytesOf(buffer), concat({{0x00}, c.wire, {0x00}})) << c.description;
        Bytes padded = concat({{0x00}, c.wire});
        // Reads at offset 1 from a copy with one leading byte, the same place the writer used.
        EXPECT_EQ(read14(viewOf(padded), 1), c.value) << c.description;
    }
    for (const GroupCase& c : twentyEightBitCases) {
        MIDICIMessageBuffer buffer(6);
        ASSERT_TRUE(write28(buffer, c.value, 1)) << c.description;
        EXPECT_EQ(bytesOf(buffer), concat({{0x00}, c.wire, {0x00}})) << c.description;
        Bytes padded = concat({{0x00}, c.wire});
        EXPECT_EQ(read28(viewOf(padded), 1), c.value) << c.description;
    }
}

TEST(MIDICIWire, GroupValuesRoundTripOverTheirWholeRange)
{
    MIDICIMessageBuffer buffer(4);
    for (uint32_t value = 0; value <= 0x3FFF; ++value) {
        // The buffer is reused; each write overwrites the previous value before it is read back
        // through view().
        write14(buffer, value, 0);
        ASSERT_EQ(read14(buffer.view(), 0), value);
    }
    // Every 28-bit value would take long; a prime step visits every group pattern.
    for (uint64_t value = 0; value <= 0x0FFFFFFF; value += 997) {
        // write28 at offset 0 fills all four bytes of the buffer.
        write28(buffer, static_cast<uint32_t>(value), 0);
        ASSERT_EQ(read28(buffer.view(), 0), value);
    }
}

TEST(MIDICIWire, ReadersMaskEveryByteAndReadZeroBeyondTheMessage)
{
    Bytes high = {0xFF, 0xFF, 0xFF, 0xFF};
    // Each byte is masked to its low 7 bits, so 0xFF reads as 0x7F in every group.
    EXPECT_EQ(read14(viewOf(high), 0), 0x3FFFu);
    EXPECT_EQ(read28(viewOf(high), 0), 0x0FFFFFFFu);

    Bytes shortMessage = {0x05, 0x06};
    // The two present groups give 0x05 + 0x06*128 = 773 = 0x305.
    EXPECT_EQ(read28(viewOf(shortMessage), 0), 0x305u) << "missing groups read as 0";
    EXPECT_EQ(read28(viewOf(shortMessage), 5), 0u);
    // At offset -1 the low group reads 0 and 0x05 becomes the high group: 5*128 = 0x280.
    EXPECT_EQ(read14(viewOf(shortMessage), -1), 0x280u) << "the byte before the message reads as 0";
    EXPECT_EQ(read28(MIDICIMessage(nullptr, 20), 0), 0u) << "a null message has no bytes";
}

TEST(MIDICIWire, WritersRefuseGroupsThatDoNotFitAndLeaveTheBufferAlone)
{
    MIDICIMessageBuffer buffer(4);
    // Offset 1 would need bytes 1..4 of a 4-byte buffer and offset 3 bytes 3..4; a negative offset
    // is refused too. None of them writes even part of the value.
    EXPECT_FALSE(write28(buffer, 0x0FFFFFFF, 1));
    EXPECT_FALSE(write14(buffer, 0x3FFF, 3));
    EXPECT_FALSE(write14(buffer, 0x3FFF, -1));
    EXPECT_EQ(bytesOf(buffer), (Bytes{0, 0, 0, 0}));
}

TEST(MIDICIWire, HeaderWriterWritesTheFourteenHeaderBytesAndTheClosingByte)
{
    MIDI2DeviceInfo identity;
    identity.setMUID(TestMUID::Own);
    // 17 bytes: the 14 header bytes fill 0..13, bytes 14 and 15 stay zero, and the closing 0xF7
    // goes on the last byte.
    MIDICIMessageBuffer buffer(17);
    // Byte 2 gets 0x7F, byte 5 gets 1, then the identity's MUID as source and the given MUID as
    // destination.
    ASSERT_TRUE(writeCIHeader(&buffer, 0x34, &identity, TestMUID::Remote));
    EXPECT_EQ(bytesOf(buffer), (Bytes{0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, OWN_MUID_BYTES, REMOTE_MUID_BYTES,
                                      0x00, 0x00, 0xF7}));

    // setDeviceID rewrites only byte 2.
    ASSERT_TRUE(setDeviceID(buffer, 0x05));
    EXPECT_EQ(buffer.data()[2], 0x05);
}

TEST(MIDICIWire, HeaderWriterRefusesMissingOrShortBuffersAndMissingIdentity)
{
    MIDI2DeviceInfo identity;
    identity.setMUID(TestMUID::Own);
    // The kind-2 line names the message type and the destination in muidToText's form.
    const std::string expectedLog = "2: TX MIDI-CI: error sending message type 0x34 to 0x101C305 (16892677)\n";

    struct {
        const char* description;
        int bufferLength;  // -1: no buffer
        bool withIdentity;
    } cases[] = {
        {"no buffer", -1, true},
        {"buffer one byte short of a header", 14, true},
        {"no identity", 15, false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // The no-buffer case still builds an empty buffer, so the nothing-written check below
        // works for every case.
        MIDICIMessageBuffer buffer(c.bufferLength < 0 ? 0 : c.bufferLength);
        bool written = writeCIHeader(c.bufferLength < 0 ? nullptr : &buffer, 0x34,
                                     c.withIdentity ? &identity : nullptr, TestMUID::Remote);
        // A 14-byte buffer is refused, so the header with its closing byte needs at least 15.
        EXPECT_FALSE(written) << c.description;
        EXPECT_EQ(bytesOf(buffer), Bytes(buffer.size(), 0)) << c.description << ": nothing written";
        EXPECT_EQ(log.text(), expectedLog) << c.description;
    }
}

TEST(MIDICIWire, AcceptanceChecksFollowTheHeaderRules)
{
    // 15 bytes: source MUID at 6..9, destination at 10..13, closing 0xF7 at 14.
    const Bytes valid = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7};
    auto with = [&](int offset, uint8_t value) {
        Bytes changed = valid;
        changed[static_cast<size_t>(offset)] = value;
        return changed;
    };
    struct {
        const char* description;
        Bytes message;
        bool isCI;
        bool inPERange;  // isCIMessageOfRange 0x30..0x3F
    } cases[] = {
        {"15-byte header to the whole port", valid, true, true},
        {"one byte short", Bytes(valid.begin(), valid.end() - 1), false, false},
        {"channel 16 device ID", with(2, 0x0F), true, true},
        {"device ID 0x10", with(2, 0x10), false, false},
        {"group device ID 0x7E", with(2, 0x7E), false, false},
        {"group device ID 0x7E on a Profile Inquiry", [&] {
             Bytes m = with(2, 0x7E);
             m[4] = 0x20;
             return m;
         }(), true, false},
        {"group device ID 0x7E on a NAK", [&] {
             Bytes m = with(2, 0x7E);
             m[4] = 0x7F;
             return m;
         }(), true, false},
        {"real-time universal SysEx", with(1, 0x7F), false, false},
        {"sub-ID 1 not MIDI-CI", with(3, 0x0C), false, false},
        {"no SysEx start", with(0, 0xF7), false, false},
        {"version 0", with(5, 0x00), true, false},
        {"version 15", with(5, 0x0F), true, true},
        {"version 16", with(5, 0x10), true, false},
        {"type below the range", with(4, 0x2F), true, false},
        {"type at the top of the range", with(4, 0x3F), true, true},
        {"type above the range", with(4, 0x40), true, false},
        {"no closing byte", with(14, 0x00), true, false},
    };
    // Device IDs 0x00..0x0F and 0x7F pass and 0x10 fails; 0x7E passes only on the types 0x20 and
    // 0x7F tried here. The range check also needs a version of 1..15 and 0xF7 at index 14;
    // isCIMessage checks neither.
    for (const auto& c : cases) {
        EXPECT_EQ(isCIMessage(viewOf(c.message)), c.isCI) << c.description;
        EXPECT_EQ(isCIMessageOfRange(viewOf(c.message), 0x30, 0x3F), c.inPERange) << c.description;
    }
}

TEST(MIDICIWire, MessagesAreForMeWhenAddressedToMyMUIDOrToBroadcast)
{
    const Bytes toOwn = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7};
    const Bytes toAll = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES, 0xF7};
    const Bytes toOther = {0xF0, 0x7E, 0x7F, 0x0D, 0x34, 0x01, REMOTE_MUID_BYTES, OTHER_MUID_BYTES, 0xF7};
    // Only the destination MUID is compared, against the own MUID and broadcast; the source does
    // not matter.
    EXPECT_TRUE(isForMe(viewOf(toOwn), TestMUID::Own));
    EXPECT_TRUE(isForMe(viewOf(toAll), TestMUID::Own));
    EXPECT_FALSE(isForMe(viewOf(toOther), TestMUID::Own));
    EXPECT_EQ(viewOf(toOwn).sourceMUID(), TestMUID::Remote);
    EXPECT_EQ(viewOf(toOwn).destinationMUID(), TestMUID::Own);
}

TEST(MIDICIWire, ReceivedSysExIsSortedIntoMIDICIUniversalAndPacketMessages)
{
    struct {
        const char* description;
        Bytes message;
        SysExKind kind;
    } cases[] = {
        {"MIDI-CI header", {0xF0, 0x7E, 0x7F, 0x0D, 0x7F, 0x01, REMOTE_MUID_BYTES, OWN_MUID_BYTES, 0xF7},
         SysExKind::MIDICI},
        {"identity request", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, SysExKind::UniversalSysEx},
        {"real-time universal", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0xF7}, SysExKind::UniversalSysEx},
        {"universal of five bytes", {0xF0, 0x7E, 0x7F, 0x06, 0xF7}, SysExKind::Other},
        {"universal without closing byte", {0xF0, 0x7E, 0x00, 0x06, 0x01, 0x00}, SysExKind::Other},
        {"short MIDI-CI-like universal", {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01, 0xF7}, SysExKind::UniversalSysEx},
        {"one packet word group: 8 bytes", {0xF0, 0x7D, 0x00, 1, 2, 3, 4, 0xF7}, SysExKind::MIDI2Packets},
        {"byte 2 high nibble 1: 13 bytes", {0xF0, 0x7D, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7},
         SysExKind::MIDI2Packets},
        {"byte 2 high nibble 1 but 12 bytes", {0xF0, 0x7D, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}, SysExKind::Other},
        {"manufacturer SysEx", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0xF7}, SysExKind::Other},
        {"not a SysEx", {0x90, 0x3C, 0x64, 0x00, 0x00, 0x00}, SysExKind::Other},
        {"empty", {}, SysExKind::Other},
    };
    // MIDI-CI needs a full header, so a 7-byte message with the MIDI-CI sub-ID counts only as
    // universal. Universal needs at least six bytes ending in 0xF7. 0x7D messages need the length
    // that byte 2's high nibble calls for: 8 bytes for 0, 13 for 1.
    for (const auto& c : cases)
        EXPECT_EQ(classifySysEx(viewOf(c.message)), c.kind) << c.description;
}
