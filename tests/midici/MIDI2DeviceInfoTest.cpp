// The device record: display text, the own device's Discovery data kept equal
// to "DeviceInfo" in both directions, and its batched notifications.
#include <gtest/gtest.h>

#include "MIDICITestSupport.h"
#include "midici/MIDI2DeviceInfo.h"

using namespace Pk;
using Kelo::KString;
using Kelo::KVar;

namespace {

// A failed parse fails the test but still returns the value, so the caller goes on.
KVar parsed(const char* json)
{
    KVar value;
    EXPECT_TRUE(value.parse(json).ok()) << json;
    return value;
}

// All listeners append to one shared string as "tag:event", separated by spaces, so the order
// across listeners can be compared.
class RecordingInfoListener : public MIDI2DeviceInfo::Listener {
public:
    RecordingInfoListener(std::string* sharedLog, const char* name) : log(sharedLog), tag(name) {}
    void infoDestroyed(MIDI2DeviceInfo&) override { add("destroyed"); }
    void discoveryDataChanged(MIDI2DeviceInfo&) override { add("data"); }
    void identityChanged(MIDI2DeviceInfo&) override { add("identity"); }

private:
    void add(const char* what) { *log += (log->empty() ? "" : " ") + tag + ":" + what; }
    std::string* log;
    std::string tag;
};

/** What a device does when its own properties change: re-read the identity numbers. */
class DeviceInfoFollower : public MIDICIPropertyExchangeData::Listener {
public:
    explicit DeviceInfoFollower(MIDI2DeviceInfo& record) : info(record) {}
    // Every call is counted, but an update only when updateDiscoveryDataFromDeviceInfo reports a
    // change. This tells a mere echo from a real edit.
    void deviceInfoChanged(MIDICIPropertyExchangeData&) override
    {
        ++calls;
        if (info.updateDiscoveryDataFromDeviceInfo())
            ++updates;
    }
    MIDI2DeviceInfo& info;
    int calls = 0;
    int updates = 0;
};

// Several bytes of these numbers have their top bit set, so the masking of an own record shows in
// the written fields.
DiscoveryData wideIds()
{
    DiscoveryData data;
    data.manufacturer = 0x00A1B2;
    data.family = 0x8102;
    data.model = 0x0304;
    data.version = 0x01020384;
    data.categories = 0x0C;
    data.receiveSize = 512;
    return data;
}

}  // namespace

TEST(MIDI2DeviceInfo, DisplayTextPrefersTheFriendlyNameThenModelAndManufacturer)
{
    struct {
        const char* description;
        const char* friendlyName;  // null: none stored
        const char* deviceInfo;    // null: none stored
        const char* text;
    } cases[] = {
        {"nothing known", nullptr, nullptr, "MUID: 0x101C305 (16892677)"},
        {"model and manufacturer", nullptr, R"({"model":"M","manufacturer":"N"})", "MUID: 0x101C305 (16892677) M (N)"},
        {"friendly name wins", "Left Synth", R"({"model":"M","manufacturer":"N"})",
         "MUID: 0x101C305 (16892677) Left Synth"},
        {"an empty friendly name is ignored", "", R"({"model":"M","manufacturer":"N"})",
         "MUID: 0x101C305 (16892677) M (N)"},
    };
    for (const auto& c : cases) {
        MIDI2DeviceInfo remote;
        remote.setMUID(TestMUID::Remote);
        if (c.friendlyName)
            remote.properties().setResource("X-FriendlyName", c.friendlyName);
        if (c.deviceInfo)
            remote.properties().setResource("DeviceInfo", parsed(c.deviceInfo));
        EXPECT_STREQ(remote.displayText().c_str(), c.text) << c.description;
    }

    // Texts written without the "(unknown)" defaults: model alone, manufacturer alone.
    MIDI2DeviceInfo remote;
    remote.setMUID(TestMUID::Remote);
    // Setting the model text alone makes it appear.
    remote.properties().setModelText("M");
    EXPECT_STREQ(remote.displayText().c_str(), "MUID: 0x101C305 (16892677) M");
    MIDI2DeviceInfo other;
    other.setMUID(TestMUID::Remote);
    // Setting only a manufacturer adds nothing to the text.
    other.properties().setManufacturerText("N");
    EXPECT_STREQ(other.displayText().c_str(), "MUID: 0x101C305 (16892677)");
}

TEST(MIDI2DeviceInfo, MUIDAndOwnFlagPassToTheProperties)
{
    MIDI2DeviceInfo info;
    EXPECT_EQ(info.muid(), NoMUID);
    EXPECT_EQ(info.ciVersion(), 1);
    EXPECT_EQ(info.discoveryData(), DiscoveryData());
    // The record starts at NoMUID, while its properties start at UnassignedMUID until setMUID
    // passes a MUID on.
    EXPECT_EQ(info.properties().ownerMUID(), UnassignedMUID);
    info.setOwn(true);
    info.setMUID(TestMUID::Own);
    EXPECT_EQ(info.properties().ownerMUID(), TestMUID::Own);
    EXPECT_TRUE(info.properties().isOwn());
}

TEST(MIDI2DeviceInfo, OwnDiscoveryDataAreMaskedAndWrittenIntoAnExistingDeviceInfo)
{
    MIDI2DeviceInfo own;
    own.setOwn(true);
    own.setDiscoveryData(wideIds());
    EXPECT_EQ(own.discoveryData(), wideIds().masked());
    // Setting Discovery data does not create a missing "DeviceInfo"; it only updates one that
    // exists.
    EXPECT_FALSE(own.properties().hasResource("DeviceInfo", false)) << "never created by the identity";

    own.properties().setResource("DeviceInfo", parsed(R"({"model":"M"})"));
    own.setDiscoveryData(wideIds());
    KVar deviceInfo = own.properties().resource("DeviceInfo");
    // Each byte is cut to 7 bits: 0x00A1B2 becomes [0,33,50], family 0x8102 becomes [2,1], and
    // version 0x01020384 becomes [4,3,2,1], lowest byte first.
    EXPECT_EQ(std::string(deviceInfo.member("manufacturerId")->toText(KVar::Compact).c_str()), "[0,33,50]");
    EXPECT_EQ(std::string(deviceInfo.member("familyId")->toText(KVar::Compact).c_str()), "[2,1]");
    EXPECT_EQ(std::string(deviceInfo.member("versionId")->toText(KVar::Compact).c_str()), "[4,3,2,1]");

    MIDI2DeviceInfo remote;
    remote.properties().setResource("DeviceInfo", parsed(R"({"model":"M"})"));
    remote.setDiscoveryData(wideIds());
    EXPECT_EQ(remote.discoveryData(), wideIds()) << "a remote's data are kept as received";
    // For a remote the identity is kept but not copied into "DeviceInfo".
    EXPECT_FALSE(remote.properties().resource("DeviceInfo").hasMember("familyId"));
}

TEST(MIDI2DeviceInfo, DeviceInfoEditsFlowIntoTheDiscoveryDataWithoutLoopingBack)
{
    MIDI2DeviceInfo own;
    own.setOwn(true);
    own.properties().setResource("DeviceInfo", parsed(R"({"model":"M"})"));
    DeviceInfoFollower follower(own);
    own.properties().addListener(&follower);
    std::string events;
    RecordingInfoListener listener(&events, "i");
    own.addListener(&listener);

    // Discovery data -> "DeviceInfo": the follower is told but changes nothing.
    own.setDiscoveryData(wideIds());
    // Writing the data into "DeviceInfo" fires the follower once, but the re-read finds nothing
    // new, so there is no loop.
    EXPECT_EQ(follower.calls, 1);
    EXPECT_EQ(follower.updates, 0);
    EXPECT_EQ(events, "i:data");

    // "DeviceInfo" -> Discovery data, categories and receive size kept.
    events.clear();
    KVar deviceInfo = own.properties().resource("DeviceInfo");
    deviceInfo.setMember("modelId", parsed("[9,8]"));
    own.properties().setResource("DeviceInfo", deviceInfo);
    EXPECT_EQ(follower.updates, 1);
    // [9,8] is read lowest 7 bits first, giving 0x0809.
    EXPECT_EQ(own.discoveryData().model, 0x0809);
    EXPECT_EQ(own.discoveryData().categories, 0x0C);
    EXPECT_EQ(own.discoveryData().receiveSize, 512u);
    EXPECT_EQ(events, "i:data");

    // The listeners are removed while they still exist; locals are destroyed in reverse order, so
    // own would otherwise outlive them.
    own.removeListener(&listener);
    own.properties().removeListener(&follower);
}

TEST(MIDI2DeviceInfo, IdentityNotificationsComeOnlyForChangesAndAreBatched)
{
    MIDI2DeviceInfo info;
    std::string events;
    RecordingInfoListener first(&events, "first");
    RecordingInfoListener second(&events, "second");
    info.addListener(&first);
    info.addListener(&second);

    info.setMUID(TestMUID::Remote);
    info.setMUID(TestMUID::Remote);
    info.setVersion(1);
    // Repeating the MUID and setting version 1, which is already the default, cause nothing. The
    // one change reaches the listeners in reverse order of adding.
    EXPECT_EQ(events, "second:identity first:identity");

    events.clear();
    info.beginUpdate();
    info.setVersion(2);
    info.setMUID(TestMUID::Other);
    info.setDiscoveryData(wideIds());
    EXPECT_EQ(events, "");
    info.endUpdate();
    // During an update events are held back. At the end each kind is sent once, data before
    // identity.
    EXPECT_EQ(events, "second:data first:data second:identity first:identity");

    events.clear();
    info.removeListener(&first);
    // Setting the replied flag sends no event, but the flag itself is kept.
    info.setReplied(true);
    EXPECT_EQ(events, "");
    EXPECT_TRUE(info.hasReplied());
    info.removeListener(&second);
}

TEST(MIDI2DeviceInfo, DestructionTellsRecordListenersThenDataListeners)
{
    std::string events;
    RecordingInfoListener infoListener(&events, "info");
    struct DataListener : MIDICIPropertyExchangeData::Listener {
        explicit DataListener(std::string& log) : events(log) {}
        void dataDestroyed(MIDICIPropertyExchangeData&) override { events += " data:destroyed"; }
        std::string& events;
    } dataListener(events);
    {
        MIDI2DeviceInfo info;
        info.addListener(&infoListener);
        info.properties().addListener(&dataListener);
    }
    EXPECT_EQ(events, "info:destroyed data:destroyed");
}

TEST(MIDI2DeviceInfo, AnOwnReceiveSizeAboveWhatTheSequencerInputTakesIsCutWithAWarning)
{
    // Peers size their messages by it; a remote record keeps what the peer said.
    const uint32_t max = MIDI2DeviceInfo::MaximumOwnReceiveSize;
    const std::string warning = "MIDI 2.0: a receive size of ";
    struct Case {
        const char* what;
        bool own;
        bool modify;  // through modifyDiscoveryData instead of setDiscoveryData
        uint32_t size;
        uint32_t stored;
    } cases[] = {
        {"own, the largest taken", true, false, max, max},
        {"own, one above", true, false, max + 1, max},
        {"own, the largest of the settings", true, false, 1048576, max},
        {"own, changed in place", true, true, 1048576, max},
        {"own, small sizes stay", true, true, 512, 512},
        {"remote, kept as reported", false, false, 1048576, 1048576},
        {"remote, changed in place", false, true, 1048576, 1048576},
    };
    for (const Case& c : cases) {
        MIDI2DeviceInfo info;
        info.setOwn(c.own);
        LogCapture log;
        if (c.modify)
            info.modifyDiscoveryData([&](DiscoveryData& data) { data.receiveSize = c.size; });
        else {
            DiscoveryData data = wideIds();
            data.receiveSize = c.size;
            info.setDiscoveryData(data);
        }
        EXPECT_EQ(info.discoveryData().receiveSize, c.stored) << c.what;
        const std::string text = log.text();
        // A warning is expected exactly when the stored size differs from the one set.
        if (c.stored == c.size) {
            EXPECT_EQ(text.find(warning), std::string::npos) << c.what << "\n" << text;
        } else {
            EXPECT_NE(text.find(warning + std::to_string(c.size) + " bytes is more than the sequencer input takes in "
                                          "one piece; " + std::to_string(max) + " bytes are used"),
                      std::string::npos)
                << c.what << "\n" << text;
        }
    }
}
