// Identity Request and Endpoint Information answered by a local device on an
// internal port pair, and the identity kept equal with "DeviceInfo".
#include <gtest/gtest.h>

#include "MIDI2DeviceTestSupport.h"
#include "foundation/json/KVar.h"

using namespace Pk;
using Sr = ScriptedResponder;

namespace {

// The parse result is ignored; these tests pass only fixed, valid texts.
Kelo::KVar json(const char* text)
{
    Kelo::KVar value;
    value.parse(text);
    return value;
}

std::string jsonText(const Kelo::KVar* value)
{
    // A missing member shows as "(missing)", so a failed comparison says what was absent.
    return value ? value->toText(Kelo::KVar::Compact).c_str() : "(missing)";
}

}  // namespace

TEST(MIDI2DeviceIdentityReply, IsWrittenWithAOneOrThreeByteManufacturerID)
{
    struct {
        const char* description;
        uint32_t manufacturer;
        uint8_t channel;
        Bytes reply;
    } cases[] = {
        {"three-byte ID on the whole port", 0x002A1C, 0x7F,
         {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x2A, 0x1C, 0x02, 0x01, 0x04, 0x03, 0x05, 0x06, 0x07, 0x08, 0xF7}},
        {"one-byte ID on channel 3", 0x410000, 0x02,
         {0xF0, 0x7E, 0x02, 0x06, 0x02, 0x41, 0x02, 0x01, 0x04, 0x03, 0x05, 0x06, 0x07, 0x08, 0xF7}},
        {"no manufacturer: no reply", 0, 0x7F, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        DiscoveryData data;
        data.manufacturer = c.manufacturer;
        data.family = 0x0102;
        data.model = 0x0304;
        data.version = 0x08070605;
        EXPECT_EQ(MIDI2Device::buildIdentityReply(data, c.channel), c.reply);
    }
}

TEST_F(MIDI2DeviceFixture, AnIdentityRequestIsAnsweredButAnMMCStopIsNot)
{
    Sr& remote = addResponder();
    MIDI2Device* device = addQuietDevice("Dev", "BtoA", "AtoB");

    // The same bytes with 7F in place of 7E must draw no identity reply.
    ASSERT_TRUE(remote.send({0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_TRUE(remote.received().empty()) << "F0 7F 7F 06 01 F7 is MMC Stop";

    ASSERT_TRUE(remote.send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    Bytes reply = {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x2A, 0x1C, 0x00, 0x00,
                   0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7};
    ASSERT_EQ(remote.received().size(), 1u);
    EXPECT_EQ(remote.received()[0], reply);
    EXPECT_NE(log.text().find("'Dev' --> sending identity reply to OUT \"AtoB\"."), std::string::npos);

    remote.clear();
    // After this the same Identity Request draws no reply.
    device->setIsResponder(false);
    remote.send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    EXPECT_TRUE(remote.received().empty()) << "only a Responder answers";
}

TEST(MIDI2DeviceIdentity, DiscoveryDataAndDeviceInfoFollowEachOther)
{
    // There is no fixture here, so the trace sink is silenced by hand; the inner block makes sure
    // the device is destroyed before the sink is reset.
    Kelo::setTraceSink([](const Kelo::KString&) {});
    {
        MIDI2Device device("Solo");
        device.identity().properties().setResource("DeviceInfo", json("{}"));
        device.setType(MIDI2Device::Myself);
        DiscoveryData data = device.identity().discoveryData();
        EXPECT_EQ(data.manufacturer, 0x002A1Cu) << "a Myself device carries the program's manufacturer ID";

        // Discovery data into "DeviceInfo".
        data.family = 0x0102;
        data.model = 0x0304;
        data.version = 0x04030201;
        device.setDiscoveryData(data);
        Kelo::KVar info = device.identity().properties().resource("DeviceInfo");
        EXPECT_EQ(jsonText(info.member("familyId")), "[2,1]");
        EXPECT_EQ(jsonText(info.member("modelId")), "[4,3]");
        EXPECT_EQ(jsonText(info.member("versionId")), "[1,2,3,4]");
        // The program's manufacturer 0x002A1C appears as [0,42,28], with family, model and version
        // lowest byte first.
        EXPECT_EQ(jsonText(info.member("manufacturerId")), "[0,42,28]");

        // "DeviceInfo" into the Discovery data.
        info.setMember("modelId", json("[9,0]"));
        device.identity().properties().setResource("DeviceInfo", info);
        EXPECT_EQ(device.identity().discoveryData().model, 0x0009);
        // Editing only the modelId changes only the model; the family read back from "DeviceInfo"
        // is unchanged.
        EXPECT_EQ(device.identity().discoveryData().family, 0x0102) << "the other numbers stay";
    }
    Kelo::setTraceSink(nullptr);
}
