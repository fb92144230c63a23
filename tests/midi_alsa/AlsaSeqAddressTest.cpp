/*
 * Tests the sequencer address: parse accepts only "client:port" with two plain decimal numbers of
 * at most 255 and marks everything else with -1 for both fields, and the interface-id and serial
 * text forms round trip.
 */
#include <gtest/gtest.h>

#include "midi/alsa_seq/AlsaSeqAddress.h"

using Pk::AlsaSeqAddress;

namespace {

struct AddressCase {
    const char* what;
    const char* interfaceId;
    // The client and port that parse must give; -1 for both means the text is rejected.
    int client, port;
};

const AddressCase addressCases[] = {
    {"client and port", "20:0", 20, 0},
    {"largest numbers", "255:255", 255, 255},
    {"the first colon splits", "20:1:2", -1, -1},
    {"no colon", "20", -1, -1},
    {"empty", "", -1, -1},
    {"missing client", ":3", -1, -1},
    {"missing port", "3:", -1, -1},
    {"negative client", "-1:3", -1, -1},
    {"blank before a number", " 20:1", -1, -1},
    {"letters", "a:b", -1, -1},
    {"raw MIDI address", "hw:1,0,0", -1, -1},
    {"too large for the sequencer", "20:256", -1, -1},
    {"overflowing digits", "99999999999999999999:1", -1, -1},
};

}  // namespace

TEST(AlsaSeqAddress, InterfaceIdParsesOnlyTwoDecimalNumbersAroundTheColon)
{
    for (const AddressCase& c : addressCases) {
        SCOPED_TRACE(c.what);
        AlsaSeqAddress a = AlsaSeqAddress::parse(c.interfaceId);
        EXPECT_EQ(a.client, c.client);
        EXPECT_EQ(a.port, c.port);
        // Validity is expected exactly where a client was parsed, so every rejected case must also
        // report isValid() as false.
        EXPECT_EQ(a.isValid(), c.client >= 0);
    }
}

TEST(AlsaSeqAddress, TextFormsRoundTrip)
{
    AlsaSeqAddress a(129, 3);
    EXPECT_STREQ(a.interfaceId().c_str(), "129:3");
    // The serial pads client and port to four digits each: 129 gives "0129" and 3 gives "0003".
    EXPECT_STREQ(a.serial().c_str(), "01290003");
    AlsaSeqAddress back = AlsaSeqAddress::parse(a.interfaceId());
    EXPECT_EQ(back.client, 129);
    EXPECT_EQ(back.port, 3);
}
