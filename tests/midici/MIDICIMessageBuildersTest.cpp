// The messages of the framing layer (NAK, Invalidate MUID, Discovery) built and
// read, against byte vectors written out from the layout, including the longer
// messages that MIDI-CI 1.2 devices send.
#include <gtest/gtest.h>

#include "MIDICITestSupport.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDI2DeviceInfo.h"
#include "midici/MIDICIMessageBuilders.h"

using namespace Pk;

namespace {

/** Manufacturer 00 21 09, family 0x0102, model 0x0304, version 0x01020304, Profiles + PE, 512 bytes. */
DiscoveryData sampleData()
{
    DiscoveryData data;
    data.manufacturer = 0x002109;
    data.family = 0x0102;
    data.model = 0x0304;
    data.version = 0x01020304;
    data.categories = 0x0C;
    // 512 is 4 << 7, which is why sampleBody writes the receive size as 0x00, 0x04, 0x00, 0x00.
    data.receiveSize = 512;
    return data;
}

/** Offsets 14 to 29 of sampleData(). */
const Bytes sampleBody = {
    0x00, 0x21, 0x09,        // manufacturer ID in wire order
    0x02, 0x01,              // family, low lane first
    0x04, 0x03,              // model
    0x04, 0x03, 0x02, 0x01,  // version, lowest lane first
    0x0C,                    // categories
    0x00, 0x04, 0x00, 0x00,  // receive size 512 in 7-bit groups
};

// Gives every builder an own identity with MUID Own and sampleData, so the Discovery builders have
// a body to write.
class MIDICIMessageBuilders : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity.setOwn(true);
        identity.setMUID(TestMUID::Own);
        identity.setDiscoveryData(sampleData());
    }
    MIDI2DeviceInfo identity;
};

}  // namespace

TEST_F(MIDICIMessageBuilders, BuildersWriteEachMessageByteForByte)
{
    struct {
        const char* description;
        MIDICIMessageBuffer built;
        Bytes expected;
    } cases[] = {
        {"NAK to a remote: header only",
         buildNAK(&identity, TestMUID::Remote),
         {0xF0, 0x7E, 0x7F, 0x0D, 0x7F, 0x01, OWN_MUID_BYTES, REMOTE_MUID_BYTES, 0xF7}},
        {"Invalidate MUID: broadcast, the MUID at 14",
         buildInvalidateMUID(&identity, TestMUID::Remote),
         {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x01, OWN_MUID_BYTES, BROADCAST_BYTES, REMOTE_MUID_BYTES, 0xF7}},
        {"Discovery to broadcast",
         buildDiscovery(&identity, false, TestMUID::Broadcast),
         concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01, OWN_MUID_BYTES, BROADCAST_BYTES}, sampleBody, {0xF7}})},
        {"Reply to Discovery to a remote",
         buildDiscovery(&identity, true, TestMUID::Remote),
         concat({{0xF0, 0x7E, 0x7F, 0x0D, 0x71, 0x01, OWN_MUID_BYTES, REMOTE_MUID_BYTES}, sampleBody, {0xF7}})},
    };
    // The Discovery and Reply rows differ only in type (0x70 or 0x71) and destination; both use
    // version 1 and the same 16-byte body.
    for (const auto& c : cases)
        EXPECT_EQ(bytesOf(c.built), c.expected) << c.description;
}

TEST_F(MIDICIMessageBuilders, BuildersCarryTheIdentitysVersionAndRefuseWhatTheyCannotWrite)
{
    identity.setVersion(2);
    EXPECT_EQ(bytesOf(buildNAK(&identity, TestMUID::Remote))[5], 0x02) << "the header carries the identity's version";
    EXPECT_TRUE(buildDiscovery(&identity, false, TestMUID::Broadcast).isEmpty())
        << "the 31-byte form is version 1; version 2 needs the output path byte";
    identity.setVersion(3);
    EXPECT_TRUE(buildDiscovery(&identity, false, TestMUID::Broadcast).isEmpty());

    // A NAK goes out on the device ID of the message it answers; anything but a channel or the group is the
    // whole port.
    identity.setVersion(1);
    EXPECT_EQ(bytesOf(buildNAK(&identity, TestMUID::Remote, 0x00))[2], 0x00);
    EXPECT_EQ(bytesOf(buildNAK(&identity, TestMUID::Remote, 0x0F))[2], 0x0F);
    EXPECT_EQ(bytesOf(buildNAK(&identity, TestMUID::Remote, 0x7E))[2], 0x7E);
    // 0x10 is the first value past the channels 0x00 to 0x0F, so it turns into the port-wide 0x7F.
    EXPECT_EQ(bytesOf(buildNAK(&identity, TestMUID::Remote, 0x10))[2], 0x7F);

    // With no identity, each builder returns an empty buffer and logs one error with its type and
    // destination. Invalidate MUID logs broadcast although Remote was passed, because that message
    // is always addressed to broadcast.
    LogCapture log;
    EXPECT_TRUE(buildNAK(nullptr, TestMUID::Remote).isEmpty());
    EXPECT_TRUE(buildInvalidateMUID(nullptr, TestMUID::Remote).isEmpty());
    EXPECT_TRUE(buildDiscovery(nullptr, true, TestMUID::Remote).isEmpty());
    EXPECT_EQ(log.text(),
              "2: TX MIDI-CI: error sending message type 0x7F to 0x101C305 (16892677)\n"
              "2: TX MIDI-CI: error sending message type 0x7E to broadcast MUID\n"
              "2: TX MIDI-CI: error sending message type 0x71 to 0x101C305 (16892677)\n");
}

// DiscoveryData::read takes the body from bytes 14 to 29 whatever the length. The version 2 output
// path byte and the Reply's function block byte after it change nothing read returns.
TEST(DiscoveryDataWire, ReadsTheSameDataFromVersion1AndLongerVersion2Messages)
{
    const Bytes header1 = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES};
    const Bytes header2 = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x02, REMOTE_MUID_BYTES, BROADCAST_BYTES};
    const Bytes replyHeader2 = {0xF0, 0x7E, 0x7F, 0x0D, 0x71, 0x02, REMOTE_MUID_BYTES, OWN_MUID_BYTES};
    struct {
        const char* description;
        Bytes message;
    } cases[] = {
        {"version 1 Discovery, 31 bytes", concat({header1, sampleBody, {0xF7}})},
        {"version 2 Discovery with output path ID, 32 bytes", concat({header2, sampleBody, {0x00, 0xF7}})},
        {"version 2 Reply with output path ID and function block, 33 bytes",
         concat({replyHeader2, sampleBody, {0x00, 0x7F, 0xF7}})},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(isCompleteDiscovery(viewOf(c.message))) << c.description;
        EXPECT_EQ(DiscoveryData::read(viewOf(c.message)), sampleData()) << c.description;
    }
}

// Every body byte is masked to 0x7F before use. For example, 0x81, 0x82, 0x83 give manufacturer
// 0x010203, and bytes 26 to 29 (0x8D to 0x90) give a receive size built from 0x0D to 0x10 in 7-bit
// groups.
TEST(DiscoveryDataWire, EachFieldComesFromItsOwnBytesMaskedToSevenBitsAndGoesBackThere)
{
    // Sixteen different body bytes 0x81 to 0x90, each with its top bit set.
    Bytes message = {0xF0, 0x7E, 0x7F, 0x0D, 0x70, 0x01, REMOTE_MUID_BYTES, BROADCAST_BYTES};
    for (uint8_t b = 0x81; b <= 0x90; ++b)
        message.push_back(b);
    message.push_back(0xF7);
    DiscoveryData expected;
    expected.manufacturer = 0x010203;  // bytes 14 to 16, first byte highest
    expected.family = 0x0504;          // bytes 17 and 18, low lane first
    expected.model = 0x0706;
    expected.version = 0x0B0A0908;  // bytes 21 to 24
    expected.categories = 0x0C;
    expected.receiveSize = 0x0D | 0x0E << 7 | 0x0F << 14 | 0x10 << 21;  // bytes 26 to 29 in 7-bit groups
    const DiscoveryData read = DiscoveryData::read(viewOf(message));
    EXPECT_EQ(read, expected);

    // 31 bytes is the version 1 Discovery length; write fills only bytes 14 to 29, which the loop
    // then checks against 0x01 to 0x10.
    MIDICIMessageBuffer buffer(31);
    ASSERT_TRUE(read.write(buffer));
    const Bytes written = bytesOf(buffer);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(written[14 + i], 0x01 + i) << "byte " << 14 + i;
}

// Every other byte is zero, so only the length and the version byte at 5 decide these results.
// Version 1 needs 31 bytes, version 2 needs 32, and version 15 is refused at 31.
TEST(DiscoveryDataWire, LengthRuleRejectsTruncatedDiscoveryOfEachVersion)
{
    struct {
        const char* description;
        int length;
        uint8_t version;
        bool complete;
    } cases[] = {
        {"30 bytes, version 1", 30, 1, false},
        {"31 bytes, version 1", 31, 1, true},
        {"31 bytes, version 2: its output path ID is missing", 31, 2, false},
        {"32 bytes, version 2", 32, 2, true},
        {"33 bytes, version 2", 33, 2, true},
        {"31 bytes, version 15", 31, 15, false},
    };
    for (const auto& c : cases) {
        Bytes message(static_cast<size_t>(c.length), 0);
        message[5] = c.version;
        EXPECT_EQ(isCompleteDiscovery(viewOf(message)), c.complete) << c.description;
    }
}

// Every written byte becomes 0x7F, except the model's two 0x80 lanes, which mask to 0x00. The
// zeros outside 14 to 29 show that write touches only the body.
TEST(DiscoveryDataWire, WritingMasksEveryLaneToSevenBits)
{
    DiscoveryData wide;
    wide.manufacturer = 0xFFFFFFFF;
    wide.family = 0xFFFF;
    wide.model = 0x8080;
    wide.version = 0xFFFFFFFF;
    wide.categories = 0xFF;
    wide.receiveSize = 0xFFFFFFFF;
    MIDICIMessageBuffer buffer(31);
    ASSERT_TRUE(wide.write(buffer));
    Bytes expected(31, 0);
    const Bytes body = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
    std::copy(body.begin(), body.end(), expected.begin() + 14);
    EXPECT_EQ(bytesOf(buffer), expected);

    // 29 bytes end before body byte 29, so write refuses rather than writing a partial body.
    MIDICIMessageBuffer tooShort(29);
    EXPECT_FALSE(wide.write(tooShort)) << "a buffer without room for the body";
}

// Each byte lane is masked to seven bits on its own. 0x00FFA1B2 becomes 0x007F2132, and the
// version's top lane 0x80 becomes 0x00, giving 0x007F7F01. categories 0x0E and receiveSize 4096
// pass unchanged.
TEST(DiscoveryDataWire, MaskedKeepsOnlyTheSevenBitLanes)
{
    DiscoveryData wide;
    wide.manufacturer = 0x00FFA1B2;
    wide.family = 0xFF81;
    wide.model = 0x8001;
    wide.version = 0x80FF7F01;
    wide.categories = 0x0E;
    wide.receiveSize = 4096;
    DiscoveryData masked = wide.masked();
    EXPECT_EQ(masked.manufacturer, 0x007F2132u);
    EXPECT_EQ(masked.family, 0x7F01);
    EXPECT_EQ(masked.model, 0x0001);
    EXPECT_EQ(masked.version, 0x007F7F01u);
    EXPECT_EQ(masked.categories, 0x0E);
    EXPECT_EQ(masked.receiveSize, 4096u);
    EXPECT_NE(masked, wide);
}
