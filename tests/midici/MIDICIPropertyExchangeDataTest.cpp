// The Property Exchange resource store: special resources, "ResourceList"
// pruning and entries, "DeviceInfo" texts and identity numbers, batched
// notifications, the properties file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "../foundation/IoScratchDirectory.h"
#include "MIDICITestSupport.h"
#include "midici/DiscoveryData.h"
#include "midici/MIDICIPropertyExchangeData.h"

using namespace Pk;
using Kelo::KString;
using Kelo::KVar;

namespace {

// Parses JSON for a test case. A parse failure fails the test and shows the text, but the value is
// still returned so the test goes on to its later checks.
KVar parsed(const char* json)
{
    KVar value;
    EXPECT_TRUE(value.parse(json).ok()) << json;
    return value;
}

// Returns single-line JSON text, so expectations compare whole structures, key order included.
std::string compact(const KVar& value)
{
    return value.toText(KVar::Compact).c_str();
}

// Joins names with commas and no trailing separator, e.g. {"A","B"} gives "A,B"; an empty list
// gives "".
std::string namesOf(const Kelo::KStringList& names)
{
    std::string all;
    for (const KString& name : names)
        all += (all.empty() ? "" : ",") + std::string(name.c_str());
    return all;
}

/** Records notifications as "<tag>:caps", "<tag>:list", "<tag>:info", "<tag>:destroyed". */
class RecordingListener : public MIDICIPropertyExchangeData::Listener {
public:
    // Several recorders can share one log, so the order of their tagged entries shows the order in
    // which the data called its listeners.
    RecordingListener(std::string* sharedLog, const char* name) : log(sharedLog), tag(name) {}
    void capabilitiesChanged(MIDICIPropertyExchangeData&) override { add("caps"); }
    void resourceListChanged(MIDICIPropertyExchangeData& data) override
    {
        // The entry is logged before the hook runs, so anything the hook triggers is recorded
        // after this "list".
        add("list");
        if (onList)
            onList(data);
    }
    void deviceInfoChanged(MIDICIPropertyExchangeData&) override { add("info"); }
    void dataDestroyed(MIDICIPropertyExchangeData&) override { add("destroyed"); }

    // Optional hook run on each resource-list notification; tests use it to change the data or its
    // listeners from inside a notification.
    std::function<void(MIDICIPropertyExchangeData&)> onList;

private:
    // Entries are separated by single spaces, e.g. "a:list a:info".
    void add(const char* what) { *log += (log->empty() ? "" : " ") + tag + ":" + what; }
    std::string* log;
    std::string tag;
};

class PropertyData : public ::testing::Test {
protected:
    void SetUp() override { data.addListener(&listener); }
    // Members are destroyed in reverse order, so the listener goes before the data. Removing it
    // here keeps the data's destructor from sending "destroyed" to a listener that no longer
    // exists.
    void TearDown() override { data.removeListener(&listener); }

    MIDICIPropertyExchangeData data;
    // Declared before the listener, which keeps a pointer to it and writes every notification into
    // it.
    std::string events;
    RecordingListener listener{&events, "a"};
};

}  // namespace

TEST_F(PropertyData, RemovingDeviceInfoDoesNothingAndRemovingAnotherResourceNotifies)
{
    data.setResource("DeviceInfo", parsed(R"({"model":"M"})"));
    data.setResource("ChannelList", parsed("[]"));
    // Clearing here leaves only the removals below to be checked, not the notifications from the
    // setup.
    events.clear();

    // DeviceInfo cannot be removed directly and stays stored. An absent name also gives false.
    // Neither call notifies anyone.
    EXPECT_FALSE(data.removeResource("DeviceInfo"));
    EXPECT_TRUE(data.hasResource("DeviceInfo", false));
    EXPECT_FALSE(data.removeResource("NotThere"));
    EXPECT_EQ(events, "");

    // A real removal returns true and sends exactly one resource-list notification.
    EXPECT_TRUE(data.removeResource("ChannelList"));
    EXPECT_FALSE(data.hasResource("ChannelList", false));
    EXPECT_EQ(events, "a:list");
}

TEST_F(PropertyData, DeviceInfoGetsUnknownForEveryMissingEmptyOrNonTextName)
{
    // Setting DeviceInfo sends the list notification, then the info one. In the stored value the
    // empty "family" and the numeric "model" become "(unknown)", text fields keep their places,
    // and the missing "manufacturer" is added at the end.
    data.setResource("DeviceInfo", parsed(R"({"serialNumber":"42","family":"","model":7,"version":"1.0"})"));
    EXPECT_EQ(events, "a:list a:info");
    EXPECT_EQ(compact(data.resource("DeviceInfo")),
              R"J({"serialNumber":"42","family":"(unknown)","model":"(unknown)","version":"1.0","manufacturer":"(unknown)"})J");
    // An absent resource reads as an undefined value.
    EXPECT_EQ(data.resource("Missing").kind(), KVar::KindUndefined);
}

TEST_F(PropertyData, SettingAResourceReplacesItInPlace)
{
    data.setResource("A", 1);
    data.setResource("B", 2);
    // Replacing "A" keeps it in its first position, so the names stay "A,B". Every set, the
    // replacement included, notifies once.
    data.setResource("A", 3);
    EXPECT_EQ(namesOf(data.resourceNames(false)), "A,B");
    EXPECT_EQ(data.resource("A").toInt(), 3);
    EXPECT_EQ(events, "a:list a:list a:list");
}

TEST_F(PropertyData, ARemoteResourceListPrunesWhatItNoLongerNames)
{
    // Each case starts from a fresh data holding DeviceInfo, ChannelList and X, then sets
    // ResourceList on it.
    struct {
        const char* description;
        const char* list;
        const char* remaining;
        const char* events;
    } cases[] = {
        {"names everything", R"([{"resource":"DeviceInfo"},{"resource":"ChannelList"},{"resource":"X"}])",
         "DeviceInfo,ChannelList,X,ResourceList", "a:list"},
        {"drops X", R"([{"resource":"DeviceInfo"},{"resource":"ChannelList"}])", "DeviceInfo,ChannelList,ResourceList",
         "a:list"},
        {"drops DeviceInfo too", R"([{"resource":"ChannelList"}, "X", 5])", "ChannelList,ResourceList",
         "a:list a:info"},
        {"not an array: nothing pruned", R"({"resource":"none"})", "DeviceInfo,ChannelList,X,ResourceList", "a:list"},
    };
    for (const auto& c : cases) {
        MIDICIPropertyExchangeData remote;
        remote.setResource("DeviceInfo", parsed(R"({"model":"M"})"));
        remote.setResource("ChannelList", parsed("[]"));
        remote.setResource("X", "x");
        std::string log;
        RecordingListener recorder(&log, "a");
        remote.addListener(&recorder);
        // Stored resources the list no longer names are removed, but ResourceList itself is kept
        // and goes last. In the third case the text "X" and the number 5 are not entries, so X is
        // dropped too, and losing DeviceInfo adds an info notification. A list that is not an
        // array prunes nothing.
        remote.setResource("ResourceList", parsed(c.list));
        EXPECT_EQ(namesOf(remote.resourceNames(false)), c.remaining) << c.description;
        EXPECT_EQ(log, c.events) << c.description;
        // The recorder was declared after remote and is destroyed first, so it is removed before
        // remote's destructor could notify it.
        remote.removeListener(&recorder);
    }
}

TEST_F(PropertyData, ResourceListEntriesExtendNamesAndLookups)
{
    data.setResource("DeviceInfo", parsed("{}"));
    // The entry 7 is not an object and adds no name.
    data.setResource("ResourceList",
                     parsed(R"([{"resource":"DeviceInfo"},{"resource":"ProgramList","canSet":"full"},7])"));
    data.setResource("X-FriendlyName", "Left Synth");

    // Without entries, only stored resources are listed, in the order they were set.
    EXPECT_EQ(namesOf(data.resourceNames(false)), "DeviceInfo,ResourceList,X-FriendlyName");
    // With entries, the entry names are inserted right after ResourceList. Duplicates are kept
    // (DeviceInfo appears twice) and the non-object entry is skipped.
    EXPECT_EQ(namesOf(data.resourceNames(true)), "DeviceInfo,ResourceList,DeviceInfo,ProgramList,X-FriendlyName");
    EXPECT_FALSE(data.hasResource("ProgramList", false));
    // ProgramList is only named by an entry, so it counts only when entries are included.
    EXPECT_TRUE(data.hasResource("ProgramList", true));
    EXPECT_FALSE(data.hasResource("Other", true));
    // The whole entry object comes back, with keys such as canSet. A name with no entry gives an
    // undefined value.
    EXPECT_EQ(compact(data.resourceListEntry("ProgramList")), R"({"resource":"ProgramList","canSet":"full"})");
    EXPECT_EQ(data.resourceListEntry("Other").kind(), KVar::KindUndefined);
    // friendlyName returns the stored "X-FriendlyName" text.
    EXPECT_STREQ(data.friendlyName().c_str(), "Left Synth");
    // Per these expectations, a name ending in "List" counts as a list resource and one that only
    // starts with "List" does not.
    EXPECT_TRUE(MIDICIPropertyExchangeData::isListResource("ProgramList"));
    EXPECT_FALSE(MIDICIPropertyExchangeData::isListResource("ListOfThings"));
}

TEST(PropertyDataEntries, EntryReadersFallBackOnMissingOrWrongKinds)
{
    struct {
        const char* entry;
        bool canGet;        // default true
        bool canSubscribe;  // default false
        MIDICIPropertyExchangeData::CanSet canSet;
    } cases[] = {
        {R"({"resource":"A"})", true, false, MIDICIPropertyExchangeData::CanSetNone},
        {R"({"resource":"A","canGet":false,"canSubscribe":true,"canSet":"partial"})", false, true,
         MIDICIPropertyExchangeData::CanSetPartial},
        {R"({"resource":"A","canSet":"full"})", true, false, MIDICIPropertyExchangeData::CanSetFull},
        {R"({"resource":"A","canGet":0,"canSubscribe":"yes","canSet":"FULL"})", true, false,
         MIDICIPropertyExchangeData::CanSetNone},
        {R"({"resource":"A","canSet":1})", true, false, MIDICIPropertyExchangeData::CanSetNone},
    };
    // entryFlag returns the given default unless the key holds a boolean, so 0 and "yes" fall
    // back. entryCanSet accepts only the exact lowercase texts "partial" and "full"; "FULL", the
    // number 1 or a missing key give CanSetNone.
    for (const auto& c : cases) {
        KVar entry = parsed(c.entry);
        EXPECT_EQ(MIDICIPropertyExchangeData::entryFlag(entry, "canGet", true), c.canGet) << c.entry;
        EXPECT_EQ(MIDICIPropertyExchangeData::entryFlag(entry, "canSubscribe", false), c.canSubscribe) << c.entry;
        EXPECT_EQ(MIDICIPropertyExchangeData::entryCanSet(entry), c.canSet) << c.entry;
        EXPECT_STREQ(MIDICIPropertyExchangeData::entryName(entry).c_str(), "A");
    }
    // A non-text "resource" value gives an empty name.
    EXPECT_STREQ(MIDICIPropertyExchangeData::entryName(parsed(R"({"resource":5})")).c_str(), "");
}

TEST(PropertyDataIds, IdentityNumbersAreReadOnlyFromCompleteSevenBitArrays)
{
    // Every field gets a distinct value, so each case shows which fields were overwritten.
    // Categories and receiveSize must never change.
    DiscoveryData before;
    before.manufacturer = 0x7D0000;
    before.family = 0x1111;
    before.model = 0x2222;
    before.version = 0x33333333;
    before.categories = 0x0C;
    before.receiveSize = 4096;
    struct {
        const char* description;
        const char* deviceInfo;
        uint32_t manufacturer;
        uint16_t family;
        uint16_t model;
        // manufacturerId lists its numbers most significant first: [0,33,9] gives 0x00,0x21,0x09,
        // i.e. 0x002109. familyId, modelId and versionId list the least significant first:
        // [4,3,2,1] gives 0x01020304. A field changes only if its array has enough numbers
        // (versionId needs four) and each is a whole number from 0 to 127. Extra numbers are
        // ignored; anything else keeps the old value.
        uint32_t version;
    } cases[] = {
        {"all four", R"({"manufacturerId":[0,33,9],"familyId":[2,1],"modelId":[4,3],"versionId":[4,3,2,1]})",
         0x002109, 0x0102, 0x0304, 0x01020304},
        {"longer arrays use their first numbers", R"({"familyId":[2,1,99],"versionId":[1,2,3,4,5]})", 0x7D0000,
         0x0102, 0x2222, 0x04030201},
        {"versionId with three numbers keeps the version", R"({"versionId":[1,2,3]})", 0x7D0000, 0x1111, 0x2222,
         0x33333333},
        {"a number above 127 keeps the value", R"({"modelId":[128,0]})", 0x7D0000, 0x1111, 0x2222, 0x33333333},
        {"a negative number keeps the value", R"({"modelId":[-1,0]})", 0x7D0000, 0x1111, 0x2222, 0x33333333},
        {"a text keeps the value", R"({"familyId":["2",1]})", 0x7D0000, 0x1111, 0x2222, 0x33333333},
        {"a fraction keeps the value", R"({"familyId":[2.5,1]})", 0x7D0000, 0x1111, 0x2222, 0x33333333},
        {"whole doubles count as numbers", R"({"familyId":[2.0,1.0]})", 0x7D0000, 0x0102, 0x2222, 0x33333333},
        {"not an array", R"({"manufacturerId":65})", 0x7D0000, 0x1111, 0x2222, 0x33333333},
    };
    for (const auto& c : cases) {
        MIDICIPropertyExchangeData data;
        data.setResource("DeviceInfo", parsed(c.deviceInfo));
        DiscoveryData read = before;
        // readDiscoveryIds only overwrites the fields it can read, so it works on a copy preloaded
        // with before.
        data.readDiscoveryIds(read);
        EXPECT_EQ(read.manufacturer, c.manufacturer) << c.description;
        EXPECT_EQ(read.family, c.family) << c.description;
        EXPECT_EQ(read.model, c.model) << c.description;
        EXPECT_EQ(read.version, c.version) << c.description;
        EXPECT_EQ(read.categories, 0x0C) << c.description;
        EXPECT_EQ(read.receiveSize, 4096u) << c.description;
    }
}

TEST_F(PropertyData, IdentityNumbersAreWrittenMaskedAndOnlyIntoAnExistingDeviceInfo)
{
    DiscoveryData ids;
    ids.manufacturer = 0x00A1B2;  // lanes above 7 bits are cut
    ids.family = 0x0102;
    ids.model = 0x0304;
    ids.version = 0x01020384;
    // Without a DeviceInfo nothing is created, false is returned and no one is notified.
    EXPECT_FALSE(data.writeDiscoveryIds(ids));
    EXPECT_FALSE(data.hasResource("DeviceInfo", false));
    EXPECT_EQ(events, "");

    data.setResource("DeviceInfo", parsed(R"({"manufacturer":"K","family":"F","model":"M","version":"V"})"));
    events.clear();
    // Each byte lane is masked to seven bits: 0xA1 gives 33, 0xB2 gives 50, and the version's low
    // byte 0x84 gives 4. The four arrays are added after the existing keys in the order
    // manufacturer, family, model, version. The call returns true and notifies list, then info.
    EXPECT_TRUE(data.writeDiscoveryIds(ids));
    EXPECT_EQ(compact(data.resource("DeviceInfo")),
              R"({"manufacturer":"K","family":"F","model":"M","version":"V","manufacturerId":[0,33,50],)"
              R"("familyId":[2,1],"modelId":[4,3],"versionId":[4,3,2,1]})");
    EXPECT_EQ(events, "a:list a:info");

    events.clear();
    EXPECT_FALSE(data.writeDiscoveryIds(ids)) << "the same numbers again change nothing";
    EXPECT_EQ(events, "");
}

TEST_F(PropertyData, TextSettersCreateDeviceInfoAndRefuseANonObject)
{
    // Each text setter creates DeviceInfo when it is missing and notifies list, then info, on
    // every call. serialNumber, which no setter touched, reads as "".
    EXPECT_TRUE(data.setModelText("Kelo Tessarin"));
    EXPECT_TRUE(data.setManufacturerText("Kelo Works"));
    EXPECT_STREQ(data.modelText().c_str(), "Kelo Tessarin");
    EXPECT_STREQ(data.manufacturerText().c_str(), "Kelo Works");
    EXPECT_STREQ(data.serialNumber().c_str(), "");
    EXPECT_EQ(events, "a:list a:info a:list a:info");

    MIDICIPropertyExchangeData broken;
    // DeviceInfo is a text here, not an object.
    broken.setResource("DeviceInfo", "not an object");
    // Created after the setup, so only the setter's refusal is captured: a single kind-2 line,
    // with the stored value left as it was.
    LogCapture log;
    EXPECT_FALSE(broken.setFamilyText("F"));
    EXPECT_EQ(log.text(), "2: MIDI 2.0 info: cannot store device info.\n");
    EXPECT_EQ(compact(broken.resource("DeviceInfo")), R"("not an object")");
}

TEST_F(PropertyData, CapabilitiesChangeOnlyWhenTheMaximumChanges)
{
    // The default maximum is 1. Setting the same value sends nothing; a new value sends exactly
    // one capabilities notification.
    EXPECT_EQ(data.maxSimultaneousRequests(), 1);
    data.setMaxSimultaneousRequests(1);
    EXPECT_EQ(events, "");
    data.setMaxSimultaneousRequests(4);
    EXPECT_EQ(data.maxSimultaneousRequests(), 4);
    EXPECT_EQ(events, "a:caps");
}

TEST_F(PropertyData, BatchedChangesNotifyOnceEachInFixedOrderAtTheOutermostEnd)
{
    // Changes inside nested begin/end pairs, including those made after the inner end, are held
    // until the outermost end. Then each kind is sent once in the order caps, list, info, whatever
    // order the changes came in (DeviceInfo was set first, the maximum last).
    data.beginUpdate();
    data.setResource("DeviceInfo", parsed("{}"));
    data.beginUpdate();
    data.setResource("A", 1);
    data.setMaxSimultaneousRequests(3);
    data.endUpdate();
    data.setResource("B", 2);
    EXPECT_EQ(events, "") << "held back while an update is open";
    data.endUpdate();
    EXPECT_EQ(events, "a:caps a:list a:info");

    events.clear();
    data.endUpdate();  // unbalanced: must not leave the data stuck in an update
    data.setResource("C", 3);
    // After the unbalanced end, a single change notifies at once again.
    EXPECT_EQ(events, "a:list");
}

TEST_F(PropertyData, AListenerThatChangesTheDataGetsItsOwnNotification)
{
    // The hook adds Echo only once; without the check, each notification would set Echo again,
    // endlessly. The change made inside the notification produces the second "a:list".
    listener.onList = [](MIDICIPropertyExchangeData& changed) {
        if (!changed.hasResource("Echo", false))
            changed.setResource("Echo", 1);
    };
    data.setResource("A", 1);
    EXPECT_EQ(events, "a:list a:list");
    EXPECT_TRUE(data.hasResource("Echo", false));
}

TEST_F(PropertyData, ListenersHearLastRegisteredFirstThenTheAllDataListener)
{
    std::string order;
    RecordingListener first(&order, "first");
    RecordingListener second(&order, "second");
    RecordingListener all(&order, "all");
    // The all-data listener hears every MIDICIPropertyExchangeData, after its own listeners. It is
    // registered for all instances, so it is removed at the end before 'all' goes out of scope.
    MIDICIPropertyExchangeData::addAllDataListener(&all);
    {
        MIDICIPropertyExchangeData fresh;
        fresh.addListener(&first);
        fresh.addListener(&second);
        fresh.addListener(&second);  // once only
        fresh.setResource("A", 1);
        // The last registered listener is called first, and the second add of 'second' is ignored.
        EXPECT_EQ(order, "second:list first:list all:list");

        order.clear();
        // 'second' runs first and removes 'first' while the notification is being delivered.
        second.onList = [&](MIDICIPropertyExchangeData& changed) { changed.removeListener(&first); };
        fresh.setResource("B", 1);
        EXPECT_EQ(order, "second:list all:list") << "a listener removed during a notification is not called";
        order.clear();
    }
    // Destroying fresh at the end of the scope sends "destroyed" to its remaining listener, then
    // to the all-data listener; 'first', already removed, hears nothing.
    EXPECT_EQ(order, "second:destroyed all:destroyed");
    MIDICIPropertyExchangeData::removeAllDataListener(&all);
}

TEST_F(PropertyData, SavingWritesEveryResourceButTheResourceList)
{
    IoScratchDirectory dir;
    data.setResource("DeviceInfo", parsed(R"({"model":"M"})"));
    data.setResource("ResourceList", parsed(R"([{"resource":"DeviceInfo"},{"resource":"ProgramList"}])"));
    data.setResource("ProgramList", parsed(R"([{"title":"Piano"}])"));
    std::string path = dir / "own.json";
    ASSERT_TRUE(data.saveFile(path.c_str()));

    KVar written;
    ASSERT_TRUE(written.loadFile(path.c_str()).ok());
    // The file is one object keyed by resource name, with ResourceList left out. DeviceInfo is
    // written with its missing fields filled as "(unknown)".
    EXPECT_EQ(compact(written),
              R"J({"DeviceInfo":{"model":"M","manufacturer":"(unknown)","family":"(unknown)","version":"(unknown)"},)J"
              R"("ProgramList":[{"title":"Piano"}]})");
    // The layout uses CRLF line breaks.
    EXPECT_NE(ioReadFile(path).find("\r\n"), std::string::npos) << "readable layout";

    LogCapture log;
    // Writing into a missing subdirectory fails and logs one kind-0 line naming the path.
    EXPECT_FALSE(data.saveFile((dir / "missing/own.json").c_str()));
    EXPECT_EQ(log.text(), "0: error writing file: " + (dir / "missing/own.json") + "\n");
}

TEST_F(PropertyData, LoadingReplacesAllResourcesAndKeepsDeviceInfoWhenTheFileHasNone)
{
    IoScratchDirectory dir;
    data.setResource("DeviceInfo", parsed(R"({"model":"Old"})"));
    data.setResource("Stale", 1);
    ASSERT_TRUE(ioWriteFile(dir / "noinfo.json", R"({"ProgramList":[1,2],"X-FriendlyName":"Box"})"));
    ASSERT_TRUE(ioWriteFile(dir / "info.json", R"({"DeviceInfo":{"model":"New"}})"));
    events.clear();

    // The file has no DeviceInfo, so the current one is kept, in first place, while every other
    // resource (Stale included) is replaced. Only a list notification is sent because DeviceInfo
    // did not change.
    ASSERT_TRUE(data.loadFile((dir / "noinfo.json").c_str()));
    EXPECT_EQ(namesOf(data.resourceNames(false)), "DeviceInfo,ProgramList,X-FriendlyName");
    EXPECT_STREQ(data.modelText().c_str(), "Old");
    EXPECT_EQ(events, "a:list");

    events.clear();
    // A file with DeviceInfo replaces it, filling its missing fields with "(unknown)", and drops
    // the resources of the previous load; both list and info are notified.
    ASSERT_TRUE(data.loadFile((dir / "info.json").c_str()));
    EXPECT_EQ(namesOf(data.resourceNames(false)), "DeviceInfo");
    EXPECT_STREQ(data.modelText().c_str(), "New");
    EXPECT_STREQ(data.familyText().c_str(), "(unknown)");
    EXPECT_EQ(events, "a:list a:info");
}

TEST_F(PropertyData, FilesThatAreNotAJSONObjectAreReportedAndChangeNothing)
{
    IoScratchDirectory dir;
    data.setResource("Kept", 1);
    // A truncated object, a top-level array and an empty file must all be refused, just like an
    // absent file.
    ASSERT_TRUE(ioWriteFile(dir / "broken.json", R"({"A":)"));
    ASSERT_TRUE(ioWriteFile(dir / "array.json", "[1,2]"));
    ASSERT_TRUE(ioWriteFile(dir / "empty.json", ""));
    struct {
        const char* name;
        const char* logStart;
    } cases[] = {
        {"broken.json", "0: "},
        {"array.json", "0: "},
        {"empty.json", "0: "},
        {"absent.json", "0: error reading file: "},
    };
    // Each failure logs exactly one kind-0 line, leaves only "Kept" stored and sends no
    // notification. The absent file's line starts with "error reading file: ".
    for (const auto& c : cases) {
        events.clear();
        LogCapture log;
        EXPECT_FALSE(data.loadFile((dir / c.name).c_str())) << c.name;
        std::string lines = log.text();
        EXPECT_EQ(lines.rfind(c.logStart, 0), 0u) << c.name << ": " << lines;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << c.name << ": one line";
        EXPECT_EQ(namesOf(data.resourceNames(false)), "Kept") << c.name;
        EXPECT_EQ(events, "") << c.name;
    }
}

// Two writers set 200 distinct names each while a reader reads; all 400 names must remain. The
// test allows notifications to be coalesced, so it checks only bounds: at least one, at most one
// per set.
TEST(PropertyDataThreads, ConcurrentWritersAndReadersKeepEveryResource)
{
    MIDICIPropertyExchangeData data;
    std::string ignored;
    std::atomic<int> notifications{0};
    struct Counter : MIDICIPropertyExchangeData::Listener {
        explicit Counter(std::atomic<int>& n) : count(n) {}
        void resourceListChanged(MIDICIPropertyExchangeData&) override { ++count; }
        std::atomic<int>& count;
    } counter(notifications);
    data.addListener(&counter);

    constexpr int perWriter = 200;
    auto writer = [&](const char* prefix) {
        for (int i = 0; i < perWriter; ++i)
            data.setResource(KString(prefix) + KString::fromInt(i), i);
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    std::thread reader([&] {
        for (int i = 0; i < perWriter; ++i) {
            data.resourceNames(true);
            data.resource("DeviceInfo");
            data.friendlyName();
        }
    });
    a.join();
    b.join();
    reader.join();
    // The counter was declared after data and is destroyed first, so it is removed before then.
    data.removeListener(&counter);
    EXPECT_EQ(data.resourceNames(false).size(), 2 * perWriter);
    EXPECT_GE(notifications.load(), 1);
    EXPECT_LE(notifications.load(), 2 * perWriter);
}
