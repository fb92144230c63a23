// The text forms of MUIDs, channels, categories and Discovery data.
#include <gtest/gtest.h>

#include "midici/DiscoveryData.h"
#include "midici/MIDICIText.h"

using namespace Pk;

TEST(MIDICIText, MUIDsPrintInHexAndDecimalExceptBroadcast)
{
    struct {
        uint32_t muid;
        const char* text;
    } cases[] = {
        {0x0FFFFFFF, "broadcast MUID"},
        {0x0FFFFEFF, "0xFFFFEFF (268435199)"},  // 28 bits are seven hex digits
        {0x00000001, "0x0000001 (1)"},
        {0x00000005, "0x0000005 (5)"},
        {0x00000000, "0x0000000 (0)"},
        {0x0ABCDEF0, "0xABCDEF0 (180150000)"},
        {0x0000ABCD, "0x000ABCD (43981)"},
        {0x10000000, "0x10000000 (268435456)"},  // not a MUID: printf's "0x%07X (%d)" all the same
        {0xFFFFFFFF, "0xFFFFFFFF (-1)"},
    };
    // Twice, with more MUIDs than the texts kept per thread: the second round finds
    // texts made before, or their place taken by another MUID.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_STREQ(muidToText(c.muid).c_str(), c.text) << "round " << round;
}

TEST(MIDICIText, ChannelsPrintOneBasedOrAsThePort)
{
    struct {
        uint8_t deviceID;
        const char* text;
    } cases[] = {
        {0x7F, "port channel"},
        {0x00, "channel 1"},
        {0x0F, "channel 16"},
        {0x7E, "invalid channel 0x7E"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(channelToText(c.deviceID).c_str(), c.text);
}

TEST(MIDICIText, CategoriesListTheSetBitsWithoutATrailingSeparator)
{
    struct {
        uint8_t categories;
        const char* text;
    } cases[] = {
        {0x0E, "Protocol, Profiles, PE"},
        {0x00, "none"},
        {0x01, "none"},
        {0x04, "Profiles"},
        {0x0A, "Protocol, PE"},
        {0x18, "PE"},  // process inquiry (0x10) has no text
    };
    for (const auto& c : cases)
        EXPECT_STREQ(categoriesToText(c.categories).c_str(), c.text);
}

TEST(MIDICIText, DiscoveryDataPrintsEveryFieldWithTheCategoryBits)
{
    DiscoveryData data;
    data.manufacturer = 0x002109;
    data.family = 0x0102;
    data.model = 0x0304;
    data.version = 0x01020304;
    data.categories = 0x0C;
    data.receiveSize = 512;
    EXPECT_STREQ(discoveryDataToText(data).c_str(),
                 "manufacturer=0x002109 family=0x0102 model=0x0304 version=0x01020304 cats=b00001100 (Profiles, PE) "
                 "receiveSize=512");
    EXPECT_STREQ(discoveryDataToText(DiscoveryData()).c_str(),
                 "manufacturer=0x000000 family=0x0000 model=0x0000 version=0x00000000 cats=b00000000 (none) "
                 "receiveSize=0");
}
