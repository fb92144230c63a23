// The "midi2" commands of the command line: matching, arguments, the error
// lines and what each command changes, as one table of command lines run
// against the same two devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "MIDICITestSupport.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"

using namespace Pk;

namespace {

/** The error lines (kind 0) of a capture, without their kind prefix. */
std::vector<std::string> errorLines(const LogCapture& log)
{
    // Splits the captured text at each '\n' and keeps only the lines of kind 0, so trace lines of
    // other kinds, such as "2: 'Dev' TX ...", never reach the comparison with a case's expected
    // errors.
    std::vector<std::string> lines;
    std::string all = log.text();
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        std::string line = all.substr(start, end - start);
        // rfind with start position 0 can only match at the very start, so this is a prefix test;
        // "0: cannot add ..." becomes "cannot add ..." once the three prefix characters are cut
        // off.
        if (line.rfind("0: ", 0) == 0)
            lines.push_back(line.substr(3));
        start = end + 1;
    }
    return lines;
}

// Each test starts with two devices: "Synth", enabled, and "Second", disabled. Both take "Synth
// Out" as their input, so a command that enables one device can show its effect on the other.
class MIDI2FactoryCommandsTest : public ::testing::Test {
public:  // the case table's checks read the fixture
    void SetUp() override
    {
        // Installs a trace sink that discards every text it is given.
        Kelo::setTraceSink([](const Kelo::KString&) {});
        // The singletons come from getInstance; TearDown deletes them, so each SetUp after a
        // TearDown works on fresh instances that carry no devices from an earlier case.
        aliases = MIDIAliasManager::getInstance();
        factory = MIDI2Factory::getInstance();
        // "Synth" is enabled on "Synth Out" / "Synth In"; "Second" shares its input and is disabled.
        synth = addDevice("Synth", "Synth Out", "Synth In", true);
        second = addDevice("Second", "Synth Out", "Second In", false);
        log.clear();  // a re-created singleton's trace
    }
    void TearDown() override
    {
        // The factory, which holds the devices added by addDevice, is deleted first, then the MIDI
        // manager and the alias manager.
        delete MIDI2Factory::getInstance();
        // Calls getInstance only when exists() reports a MIDI manager, so it is not called when no
        // manager is there.
        if (MidiManager::exists())
            delete MidiManager::getInstance();
        delete MIDIAliasManager::getInstance();
        // Clears the trace sink set in SetUp, so the discarding sink does not outlive the fixture.
        Kelo::setTraceSink(nullptr);
    }

    // Creates a device from port names given as text, hands it to the factory, then sets its
    // enabled state; the fixture never deletes it itself, the factory deletion in TearDown ends
    // it.
    MIDI2Device* addDevice(const char* name, const char* input, const char* output, bool enabled)
    {
        auto* device = new MIDI2Device(name, input, output);
        factory->addDevice(device);
        device->setEnabled(enabled);
        return device;
    }

    /** Runs the command hook on the words; returns the words it left. */
    std::vector<std::string> run(const std::vector<std::string>& words)
    {
        // parametersStarting edits the list in place, removing each command it recognises together
        // with the arguments it takes; the rest is copied back, e.g. {"-verbose", "-midi2Start",
        // "-other"} leaves {"-verbose", "-other"}.
        Kelo::KStringList list;
        for (const std::string& word : words)
            list.add(Kelo::KString(word.c_str()));
        factory->parametersStarting(list);
        std::vector<std::string> left;
        for (const Kelo::KString& word : list)
            left.emplace_back(word.c_str());
        return left;
    }

    // Lookup by name through the factory; the checks rely on nullptr for a name no device has, to
    // show removals and refused additions.
    MIDI2Device* device(const char* name) { return factory->findDeviceByName(name); }

    MIDIAliasManager* aliases = nullptr;
    MIDI2Factory* factory = nullptr;
    MIDI2Device* synth = nullptr;
    MIDI2Device* second = nullptr;
    LogCapture log;
};

using Check = std::function<void(MIDI2FactoryCommandsTest&)>;

// One row of the command table: label names it in the failure trace, words is the command line
// given to run, errors the exact kind 0 lines expected in order, left the words the hook must
// leave, and check an optional test of the resulting state, skipped when nullptr.
struct CommandCase {
    const char* label;
    std::vector<std::string> words;
    std::vector<std::string> errors;
    std::vector<std::string> left;
    Check check;
};

// Shared by both port-taking commands, so a missing or blank port argument gives the same line for
// either of them.
const char* const PortsUsage = "The 'midi2AddProxy' and 'midi2SetPorts' commands require name, input, output parameters.";

}  // namespace

TEST_F(MIDI2FactoryCommandsTest, CommandsCarryOutTheirEffectOrReportTheirErrorText)
{
    // Every case runs against fresh devices (see the loop below), so no case depends on what an
    // earlier one changed.
    const std::vector<CommandCase> cases = {
        {"add a proxy, names with blanks",
         {"-midi2AddProxy", "Keys", "Keys Out", "Keys In"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // The first port word becomes the device's input alias and the second its output
             // alias, the same order SetUp's devices use.
             MIDI2Device* keys = t.device("Keys");
             ASSERT_NE(keys, nullptr);
             EXPECT_EQ(keys->getType(), MIDI2Device::Proxy);
             EXPECT_TRUE(keys->isEnabled());
             ASSERT_NE(keys->getInput(), nullptr);
             EXPECT_STREQ(keys->getInput()->getName().c_str(), "Keys Out");
             EXPECT_TRUE(keys->getInput()->isInput());
             EXPECT_STREQ(keys->getOutput()->getName().c_str(), "Keys In");
         }},
        {"command matched with '/' and any letter case",
         {"/MIDI2addPROXY", "Keys", "a", "b"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_NE(t.device("Keys"), nullptr); }},
        {"too few arguments: reported, nothing added, the arguments it had are taken",
         {"-midi2AddProxy", "Keys", "Keys Out"},
         {PortsUsage},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_EQ(t.factory->getDeviceCount(), 2); }},
        {"an empty port name is a missing argument",
         {"-midi2AddProxy", "Keys", " ", "Keys In"},
         {PortsUsage},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_EQ(t.device("Keys"), nullptr); }},
        {"a name that exists",
         {"-midi2AddProxy", "synth", "x", "y"},
         {"cannot add the given MIDI 2.0 proxy: already exists."},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             EXPECT_EQ(t.factory->getDeviceCount(), 2);
             EXPECT_EQ(t.aliases->find("x", MIDIAlias::Input, false), nullptr) << "a refused command leaves no alias";
         }},
        {"output used by an enabled device: added, disabled",
         {"-midi2AddProxy", "Keys", "Keys Out", "Synth In"},
         {"cannot add the given MIDI 2.0 proxy: output MIDI device already in use by a MIDI 2.0 device."},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // A port clash is reported as an error, yet the device is still added, only left
             // disabled, while Synth, which holds the port, stays enabled.
             ASSERT_NE(t.device("Keys"), nullptr);
             EXPECT_FALSE(t.device("Keys")->isEnabled());
             EXPECT_TRUE(t.synth->isEnabled());
         }},
        {"input used by an enabled device: added, disabled",
         {"-midi2AddProxy", "Keys", "Synth Out", "Keys In"},
         {"cannot add the given MIDI 2.0 proxy: input MIDI device already in use by a MIDI 2.0 device."},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             ASSERT_NE(t.device("Keys"), nullptr);
             EXPECT_FALSE(t.device("Keys")->isEnabled());
         }},
        {"control bytes in a name become blanks, outer blanks go",
         {"-midi2AddProxy", " Pad\x01Two\t", "Pad Out", "Pad In"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_NE(t.device("Pad Two"), nullptr); }},
        {"words of no command stay, commands need their leading character",
         {"midi2Start", "-verbose", "-midi2Bogus", "-midi2StartNow"},
         {},
         {"midi2Start", "-verbose", "-midi2Bogus", "-midi2StartNow"},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_FALSE(t.factory->isAutoStart()); }},
        {"start before the engine runs: autostart",
         {"-verbose", "-midi2Start", "-other"},
         {},
         {"-verbose", "-other"},
         [](MIDI2FactoryCommandsTest& t) {
             // Before the engine runs, the start command only records autostart and does not start
             // the factory.
             EXPECT_TRUE(t.factory->isAutoStart());
             EXPECT_FALSE(t.factory->isRunning());
         }},
        {"remove",
         {"-midi2Remove", "SYNTH"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // "SYNTH" removed the device named "Synth", so the name matches regardless of letter
             // case; two devices become one.
             EXPECT_EQ(t.device("Synth"), nullptr);
             EXPECT_EQ(t.factory->getDeviceCount(), 1);
         }},
        {"remove an unknown device",
         {"-midi2Remove", "Nobody"},
         {"remove MIDI 2.0 device: the given MIDI 2.0 definition 'Nobody' does not exist."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_EQ(t.factory->getDeviceCount(), 2); }},
        {"remove without a device", {"-midi2Remove"}, {"The 'midi2Remove' parameter requires a device parameter."}, {}, nullptr},
        {"set ports of an unknown device",
         {"-midi2SetPorts", "Ghost", "a", "b"},
         {"cannot edit the given MIDI 2.0 device: does not exist."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_EQ(t.aliases->find("b", MIDIAlias::Output, false), nullptr); }},
        {"set ports",
         {"-midi2SetPorts", "Second", "New Out", "New In"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // Second's ports change from "Synth Out" and "Second In" to the new names, in the
             // same input-then-output order as the add command.
             EXPECT_STREQ(t.second->getInput()->getName().c_str(), "New Out");
             EXPECT_STREQ(t.second->getOutput()->getName().c_str(), "New In");
         }},
        {"rename",
         {"-midi2SetName", "Synth", "Lead"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // Renaming keeps the same device object under the new name, and the old name no
             // longer finds it.
             EXPECT_EQ(t.device("Lead"), t.synth);
             EXPECT_EQ(t.device("Synth"), nullptr);
         }},
        {"rename to the name of another device",
         {"-midi2SetName", "Synth", "second"},
         {"rename MIDI 2.0 device: the name 'second' is already used by another MIDI 2.0 device."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_STREQ(t.synth->getName().c_str(), "Synth"); }},
        {"rename with one argument", {"-midi2SetName", "Synth"}, {"The 'midi2SetName' parameter requires two parameters."}, {}, nullptr},
        {"identity numbers, masked to 7-bit lanes",
         {"-midi2SetCiIds", "Synth", "0x002A1C", "0x0102", "515", "0x7F7F7FFF"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // Each number keeps seven bits per byte: "515" is decimal, 2 × 256 + 3 = 0x0203,
             // unchanged since both bytes are below 0x80; the version 0x7F7F7FFF keeps 0x7F of its
             // low byte 0xFF and becomes 0x7F7F7F7F.
             DiscoveryData data = t.synth->identity().discoveryData();
             EXPECT_EQ(data.manufacturer, 0x002A1Cu);
             EXPECT_EQ(data.family, 0x0102u);
             EXPECT_EQ(data.model, 0x0203u) << "515 = 0x0203";
             EXPECT_EQ(data.version, 0x7F7F7F7Fu);
         }},
        {"identity numbers of an unknown device",
         {"-midi2SetCiIds", "Ghost", "1", "2", "3", "4"},
         {"cannot set IDs of the given MIDI 2.0 device: does not exist."},
         {},
         nullptr},
        {"identity numbers that are not numbers change nothing",
         {"-midi2SetCiIds", "Synth", "1", "two", "3", "4"},
         {"The 'midi2SetCiIds' parameter requires name, mfg, family, model, version parameters. Not a number: 'two'"},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_EQ(t.synth->identity().discoveryData().manufacturer, 0u); }},
        {"identity numbers, too few",
         {"-midi2SetCiIds", "Synth", "1", "2"},
         {"The 'midi2SetCiIds' parameter requires name, mfg, family, model, version parameters."},
         {},
         nullptr},
        {"enable disables the enabled device on the same input",
         {"-midi2Enable", "Second"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // Second shares Synth's input "Synth Out", so enabling it turns Synth off.
             EXPECT_TRUE(t.second->isEnabled());
             EXPECT_FALSE(t.synth->isEnabled());
         }},
        {"disable",
         {"-midi2Disable", "Synth"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_FALSE(t.synth->isEnabled()); }},
        {"enable without a device", {"-midi2Disable"}, {"The 'midi2Enable/Disable' parameter requires a device parameter."}, {}, nullptr},
        {"enable an unknown device",
         {"-midi2Enable", "Ghost"},
         {"enable/disable MIDI 2.0 device: the given MIDI 2.0 definition 'Ghost' does not exist."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_TRUE(t.synth->isEnabled()); }},
        {"enable Property Exchange",
         {"-midi2EnablePropertyExchange", "Synth"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // Enabling Property Exchange shows up as the handler's automatic category mode, not
             // as a category bit set at once.
             EXPECT_EQ(t.synth->propertyExchangeHandler().autoCategoryMode(),
                       MIDICIHandlerBase::AutoCategoryWhenStartedAndHasData);
         }},
        {"disable Property Exchange clears the category bit",
         {"-midi2DisablePropertyExchange", "Second"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // The loop sets bits 0x08 and 0x04 on Second before every case; the disable command
             // clears only 0x08 and switches the handler's automatic mode off.
             EXPECT_EQ(t.second->propertyExchangeHandler().autoCategoryMode(), MIDICIHandlerBase::AutoCategoryNone);
             EXPECT_EQ(t.second->identity().discoveryData().categories & 0x08, 0);
             EXPECT_EQ(t.second->identity().discoveryData().categories & 0x04, 0x04) << "other bits stay";
         }},
        {"Property Exchange without a device",
         {"-midi2EnablePropertyExchange"},
         {"The 'midi2EnablePropertyExchange/DisablePropertyExchange' parameter requires a device parameter."},
         {},
         nullptr},
        {"set type, letter case ignored",
         {"-midi2SetType", "Synth", "MYSELF"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // Changing the type to Myself also sets the identity's manufacturer to
             // OwnManufacturerID.
             EXPECT_EQ(t.synth->getType(), MIDI2Device::Myself);
             EXPECT_EQ(t.synth->identity().discoveryData().manufacturer, MIDI2Device::OwnManufacturerID);
         }},
        {"set an unknown type",
         {"-midi2SetType", "Synth", "Robot"},
         {"The MIDI 2.0 device type does not exist."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_EQ(t.synth->getType(), MIDI2Device::Proxy); }},
        {"set type without the type",
         {"-midi2SetType", "Synth"},
         {"The 'midi2SetType' parameter requires a device and a type parameter"},
         {},
         nullptr},
        {"properties file that does not exist",
         {"-midi2SetProperties", "Synth", "/nonexistent/props.json"},
         {"MIDI 2.0 device set properties file '/nonexistent/props.json': The properties filename does not exist."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_TRUE(t.synth->getPropertiesFile().isEmpty()); }},
        {"properties file that is a directory",
         {"-midi2SetProperties", "Synth", "/tmp"},
         {"MIDI 2.0 device set properties file '/tmp': the properties file cannot be read."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_TRUE(t.synth->getPropertiesFile().isEmpty()); }},
        {"properties without a file",
         {"-midi2SetProperties", "Synth"},
         {"The 'midi2SetProperties' parameter requires a device and a file name parameter"},
         {},
         nullptr},
        {"profiles file that does not exist",
         {"-midi2SetProfiles", "Synth", "/nonexistent/profiles.json"},
         {"MIDI 2.0 device set profiles file '/nonexistent/profiles.json': The profiles filename does not exist."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_EQ(t.synth->identity().profiles().count(), 0); }},
        {"profiles file that is a directory",
         {"/MIDI2SETPROFILES", "Synth", "/tmp"},
         {"MIDI 2.0 device set profiles file '/tmp': the profiles file cannot be read."},
         {},
         nullptr},
        {"profiles without a file",
         {"-midi2SetProfiles", "Synth"},
         {"The 'midi2SetProfiles' parameter requires a device and a file name parameter"},
         {},
         nullptr},
        {"profiles of an unknown device",
         {"-midi2SetProfiles", "Ghost", "/tmp"},
         {"MIDI 2.0 device set profiles file: the given MIDI 2.0 definition 'Ghost' does not exist."},
         {},
         nullptr},
        {"Device Info texts",
         {"-midi2SetDeviceInfo", "Synth", "Acme", "Keys", "K 1", "1.0", "SN5"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // The five words after the device name fill, in order, the manufacturer, family,
             // model and version texts and the serial number.
             MIDICIPropertyExchangeData& p = t.synth->identity().properties();
             EXPECT_STREQ(p.manufacturerText().c_str(), "Acme");
             EXPECT_STREQ(p.familyText().c_str(), "Keys");
             EXPECT_STREQ(p.modelText().c_str(), "K 1");
             EXPECT_STREQ(p.versionText().c_str(), "1.0");
             EXPECT_STREQ(p.serialNumber().c_str(), "SN5");
         }},
        {"Device Info of an unknown device",
         {"-midi2SetDeviceInfo", "Ghost", "a", "b", "c", "d", "e"},
         {"cannot set DeviceInfo of the given MIDI 2.0 device: does not exist."},
         {},
         nullptr},
        {"Device Info, too few",
         {"-midi2SetDeviceInfo", "Synth", "a", "b", "c", "d"},
         {"The 'midi2SetDeviceInfo' parameter requires name, mfg, family, model, version, and serial number "
          "parameters."},
         {},
         [](MIDI2FactoryCommandsTest& t) { EXPECT_TRUE(t.synth->identity().properties().serialNumber().isEmpty()); }},
        {"UMP on, then translation switches",
         {"-midi2MasterEnableUMP", "-midi2EnableTranslation", "Synth", "-midi2ForceTranslation", "Synth"},
         {},
         {},
         [](MIDI2FactoryCommandsTest& t) {
             // One run handles several commands in sequence, each taking its own device argument,
             // and no words are left over.
             EXPECT_TRUE(t.factory->isUMPEnabled());
             EXPECT_TRUE(t.synth->isTranslationAvailable());
             EXPECT_TRUE(t.synth->isTranslationForced());
         }},
        {"translation command without a device names the command as typed",
         {"-MIDI2unforceTranslation"},
         {"The 'MIDI2unforceTranslation' parameter requires a device parameter"},
         {},
         nullptr},
        {"translation of an unknown device",
         {"-midi2DisableTranslation", "Ghost"},
         {"MIDI 2.0 device enable/disable translation: the given MIDI 2.0 definition 'Ghost' does not exist."},
         {},
         nullptr},
    };
    // Tearing down and setting up again for each case replaces the devices and singletons,
    // beginning with those from the test's own SetUp; after the last case, the fresh set left
    // behind is what the framework's TearDown removes.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        // Gives Second both category bits, so the Property Exchange case can show one cleared and
        // the other kept.
        second->setCategoryBit(0x08 | 0x04, true);
        // Drops whatever SetUp and the bit change logged, so the error lines compared below come
        // only from the command.
        log.clear();
        std::vector<std::string> left = run(c.words);
        // An exact comparison: a missing, extra or reordered error line fails the case, and a case
        // with no errors expects none at all.
        EXPECT_EQ(errorLines(log), c.errors);
        EXPECT_EQ(left, c.left);
        if (c.check)
            c.check(*this);
    }
}

TEST_F(MIDI2FactoryCommandsTest, APropertiesFileIsLoadedOnlyWhenItHoldsAJSONObject)
{
    // mkstemp replaces the trailing XXXXXX in place, so afterwards path names the created file.
    char path[] = "/tmp/kelo-props-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    // Valid JSON, but an array, so the command must refuse it for not being an object.
    std::fputs("[1, 2]", file);
    std::fclose(file);

    run({"-midi2SetProperties", "Synth", path});
    ASSERT_EQ(errorLines(log).size(), 1u) << log.text();
    EXPECT_NE(errorLines(log)[0].find(path), std::string::npos) << "the line names the file";
    // A refused file leaves the device without a recorded properties file.
    EXPECT_TRUE(synth->getPropertiesFile().isEmpty()) << "nothing changed";

    // Reopening with "w" truncates the file, so it now holds only the object.
    file = std::fopen(path, "w");
    std::fputs("{\"X-Patch\": {\"name\": \"Pad\"}}", file);
    std::fclose(file);
    log.clear();
    run({"-midi2SetProperties", "Synth", path});
    EXPECT_TRUE(errorLines(log).empty()) << log.text();
    EXPECT_STREQ(synth->getPropertiesFile().c_str(), path);
    // The object's top-level key becomes a resource of the device's properties.
    EXPECT_TRUE(synth->identity().properties().hasResource("X-Patch", false));
    // Removes the temporary file created by mkstemp.
    unlink(path);
}

TEST_F(MIDI2FactoryCommandsTest, AProfilesFileReplacesTheOwnProfilesOnlyWhenAllOfItIsRight)
{
    char path[] = "/tmp/kelo-profiles-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed here; the write helper reopens the file with "w" each time, which
    // truncates it before writing.
    close(fd);
    auto write = [&](const char* text) {
        FILE* file = std::fopen(path, "w");
        std::fputs(text, file);
        std::fclose(file);
    };
    // A reference, so every check below reads Synth's live profile list after each command.
    MIDICIProfileList& list = synth->identity().profiles();
    // A profile enabled on channel 3 serves as a marker: after every refused file it must still be
    // the only entry and still be enabled.
    const MIDICIProfileId kept(0x7E, 0x05, 0x05, 0x05, 0x01);
    ASSERT_NE(list.addOrUpdate(kept, 3, true), nullptr);

    // Each text is paired with the start of the single error line it must cause; profiles are
    // counted from 1, and a parse failure adds the parser's own detail after the prefix.
    struct Refused {
        const char* text;
        const char* problem;
    } refused[] = {
        {"[{\"id\": [126, 1, 2,", "the profiles file does not hold a JSON array: "},
        {"{\"id\": [126, 1, 2, 3, 4]}", "the profiles file does not hold a JSON array."},
        {"[{\"id\": [126, 1, 2, 3]}]", "profile 1: \"id\" is not five numbers from 0 to 127 naming a profile."},
        {"[{\"id\": [126, 1, 2, 3, 4]}, {\"id\": [0, 0, 0, 1, 2]}]",
         "profile 2: \"id\" is not five numbers from 0 to 127 naming a profile."},
        {"[{\"id\": [126, 1, 2, 3, 200]}]", "profile 1: \"id\" is not five numbers from 0 to 127 naming a profile."},
        {"[{\"id\": [126, 1, 2, 3, 4], \"availableChannels\": [0, 16]}]",
         "profile 1: \"availableChannels\" holds 16, not a channel (0 to 15 or 127)."},
        {"[{\"id\": [126, 1, 2, 3, 4], \"enabledChannels\": \"1\"}]", "profile 1: \"enabledChannels\" is not an array."},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.text);
        write(c.text);
        log.clear();
        run({"-midi2SetProfiles", "Synth", path});
        ASSERT_EQ(errorLines(log).size(), 1u) << log.text();
        const std::string expected =
            std::string("MIDI 2.0 device set profiles file '") + path + "': " + c.problem;
        // Only the prefix is compared, so the parser's detail after the file name and problem is
        // not pinned down.
        EXPECT_EQ(errorLines(log)[0].substr(0, expected.size()), expected);
        // Nothing changed.
        EXPECT_EQ(list.count(), 1);
        ASSERT_NE(list.get(kept), nullptr);
        EXPECT_TRUE(list.get(kept)->isEnabled(3));
    }

    // The array the program saves replaces the profiles.
    write("[\n  {\"id\": [126, 1, 2, 3, 4], \"name\": \"Lead\", \"availableChannels\": [0, 1], "
          "\"enabledChannels\": [0]},\n  {\"id\": [126, 9, 8, 7, 6], \"availableChannels\": [127]}\n]");
    log.clear();
    run({"-midi2SetProfiles", "Synth", path});
    EXPECT_TRUE(errorLines(log).empty()) << log.text();
    // The accepted file replaces the list rather than merging into it, so the marker profile is
    // gone.
    EXPECT_EQ(list.get(kept), nullptr);
    ASSERT_EQ(list.count(), 2);
    MIDICIProfileList::StatePtr lead = list.get(MIDICIProfileId(0x7E, 1, 2, 3, 4));
    ASSERT_NE(lead, nullptr);
    EXPECT_STREQ(lead->name().c_str(), "Lead");
    // Channels are bits of the mask: available [0, 1] gives 0b11 = 0x3, enabled [0] gives 0x1.
    EXPECT_EQ(lead->availableMask(), 0x3u);
    EXPECT_EQ(lead->enabledMask(), 0x1u);
    MIDICIProfileList::StatePtr port = list.get(MIDICIProfileId(0x7E, 9, 8, 7, 6));
    ASSERT_NE(port, nullptr);
    // 127 in a channel array stands for the whole port, MIDICIChannels::Port; listed only as
    // available, it is not enabled.
    EXPECT_TRUE(port->isAvailable(MIDICIChannels::Port));
    EXPECT_FALSE(port->isEnabled(MIDICIChannels::Port));
    // What the program saves reads back the same.
    const Kelo::KString saved = list.toJSON().toText(Kelo::KVar::Compact);
    write(saved.c_str());
    run({"-midi2SetProfiles", "Synth", path});
    EXPECT_STREQ(list.toJSON().toText(Kelo::KVar::Compact).c_str(), saved.c_str());
    // Second's list stays empty, so the command touches only the device it names.
    EXPECT_TRUE(second->identity().profiles().count() == 0) << "only the named device";
    unlink(path);
}
