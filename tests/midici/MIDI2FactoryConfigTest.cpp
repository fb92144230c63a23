// The device configuration in the settings file: a round trip through the
// settings hooks, the persist switch, the two spellings of the UMP key, and
// damaged configuration texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MIDICITestSupport.h"
#include "foundation/io/KIniFile.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDI2FactoryConfig.h"

using namespace Pk;

namespace {

class MIDI2FactoryConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Trace output is discarded for the whole test; TearDown hands the sink back with nullptr,
        // so a restart installs this silent sink again.
        Kelo::setTraceSink([](const Kelo::KString&) {});
        aliases = MIDIAliasManager::getInstance();
        factory = MIDI2Factory::getInstance();
        // Persist has to be on here, and again after every restart, because with persist off
        // savingSettings writes nothing and loadingSettings reads nothing (see
        // NothingIsReadOrWrittenWhilePersistIsOff).
        factory->setPersist(true);
        // Clearing the capture here means the expectations on log.text() see only lines written
        // after setup.
        log.clear();
    }
    void TearDown() override
    {
        // Deleting the singletons lets the next getInstance build a fresh factory and alias
        // manager. MidiManager is deleted only if it exists, so teardown never creates one just to
        // delete it.
        delete MIDI2Factory::getInstance();
        if (MidiManager::exists())
            delete MidiManager::getInstance();
        delete MIDIAliasManager::getInstance();
        Kelo::setTraceSink(nullptr);
    }
    /** A fresh factory (and alias manager), as at the next start of the program. */
    void restart()
    {
        // TearDown runs before SetUp, so the old factory is gone before the new one is made. A
        // KIniFile held by the test is a local, so it survives the restart and can be loaded into
        // the new factory.
        TearDown();
        SetUp();
    }

    MIDI2Device* add(const char* name, int type, bool enabled = true)
    {
        // The ports are crossed: the device's input takes the name "<name> Out" and its output
        // "<name> In". The round trip checks this ("Synth Out" on the input).
        auto* device = new MIDI2Device(name, KStr(name) + " Out", KStr(name) + " In");
        // The type is set and the device is added while it is disabled. The requested enabled
        // state is applied only as the last step.
        device->setEnabled(false);
        device->setType(type);
        factory->addDevice(device);
        device->setEnabled(enabled);
        return device;
    }
    static Kelo::KString KStr(const char* text) { return Kelo::KString(text); }

    void loadDevices(const char* text)
    {
        Kelo::KIniFile ini("");
        // The text goes under the same section and key that savingSettings writes the device list
        // to ("MIDI2", "Devices").
        ini.setString("MIDI2", "Devices", text);
        factory->loadingSettings(ini);
    }

    // Names come back in the factory's index order, so a comparison with a vector also checks the
    // order of the devices.
    std::vector<std::string> deviceNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < factory->getDeviceCount(); ++i)
            names.emplace_back(factory->getDevice(i)->getName().c_str());
        return names;
    }

    MIDIAliasManager* aliases = nullptr;
    MIDI2Factory* factory = nullptr;
    LogCapture log;
};

/** Every field of a device's configuration, for a comparison that names what differs. */
std::string describe(const MIDI2DeviceConfig& c)
{
    // For the round trip's ids the numbers read "ids=410000/102/304/1020304 mode=…", well inside
    // 128 bytes; snprintf would cut anything longer.
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "ids=%X/%X/%X/%X mode=%d", c.manufacturerId, c.familyId, c.modelId,
                  c.versionId, c.peAutoCatMode);
    // Every field goes into one string, so a failed EXPECT_EQ shows both descriptions and the
    // field that differs.
    return std::string(c.name.c_str()) + " type=" + std::to_string(c.type) + " en=" + std::to_string(c.enabled) +
           " resp=" + std::to_string(c.isResponder) + " init=" + std::to_string(c.isInitiator) +
           " regular=" + std::to_string(c.sendRegularDiscovery) + " all=" + std::to_string(c.allMIDIPorts) + " " +
           numbers + " props=" + c.propertiesFile.c_str() + " tr=" + std::to_string(c.translationAvailable) +
           std::to_string(c.translationForced) + " info=" + c.deviceInfo.toText(Kelo::KVar::Compact).c_str();
}

}  // namespace

TEST_F(MIDI2FactoryConfigTest, ProxyDevicesSurviveASaveAndALoadWithEveryAttribute)
{
    // Synth is saved disabled, so the "en=0" in its description also has to survive the trip.
    MIDI2Device* synth = add("Synth", MIDI2Device::Proxy, false);
    synth->setIsResponder(false);
    synth->setIsInitiator(true);
    synth->setSendRegularDiscovery(true);
    synth->setAllMIDIPorts(true);
    synth->setTranslationAvailable(true);
    synth->setTranslationForced(true);
    synth->propertyExchangeHandler().setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStarted);
    // The quotes, angle brackets and ampersand need escaping in the written configuration and must
    // read back unchanged.
    synth->identity().properties().setManufacturerText("Acme <&> \"Co\"");
    synth->identity().properties().setModelText("K1");
    DiscoveryData data = synth->identity().discoveryData();
    data.manufacturer = 0x410000;
    data.family = 0x0102;
    data.model = 0x0304;
    // Each byte of 0x01020304 is below 0x80, so the version is stored as given. A value such as
    // 0xFFFFFFFF would be masked, as the damaged-configuration cases show.
    data.version = 0x01020304;
    synth->setDiscoveryData(data);
    add("Plain Proxy", MIDI2Device::Proxy);
    // A Myself device must not appear in the written text, and on load it is kept rather than
    // replaced.
    add("Host Initiator", MIDI2Device::Myself);
    factory->setAutoStart(true);
    factory->setUMPEnabled(true);

    Kelo::KIniFile ini("");
    // The older key is set before saving; after the save only MIDI2_UMP_Protocol may remain.
    ini.setBool("MIDI2", "MIDI2_UMP_Enabled", false);  // an older spelling in the file
    factory->savingSettings(ini);
    Kelo::KString written = ini.getString("MIDI2", "Devices");
    ASSERT_TRUE(written.isNotEmpty());
    EXPECT_EQ(Kelo::KString(written).indexOf("Host Initiator"), -1) << "only proxies are kept: " << written.c_str();
    EXPECT_EQ(ini.getString("MIDI2", "MIDI2_UMP_Protocol"), Kelo::KString("1"));
    EXPECT_FALSE(ini.hasKey("MIDI2", "MIDI2_UMP_Enabled")) << "one key for the switch";
    // The description is taken now because restart deletes this device.
    const std::string before = describe(MIDI2Config::configOf(*synth));

    restart();
    MIDI2Device* own = add("Host Initiator", MIDI2Device::Myself);
    // The stale proxy is in the factory only to show that loading replaces every proxy, while the
    // Myself device keeps its place at the front.
    add("Stale", MIDI2Device::Proxy);
    factory->loadingSettings(ini);

    EXPECT_EQ(deviceNames(), (std::vector<std::string>{"Host Initiator", "Synth", "Plain Proxy"}))
        << "the proxies are replaced, the initiator stays";
    // The pointer is the same one, so the initiator was kept, not rebuilt from the file.
    EXPECT_EQ(factory->findDeviceByName("Host Initiator"), own);
    MIDI2Device* loaded = factory->findDeviceByName("Synth");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(describe(MIDI2Config::configOf(*loaded)), before);
    ASSERT_NE(loaded->getInput(), nullptr);
    EXPECT_STREQ(loaded->getInput()->getName().c_str(), "Synth Out");
    EXPECT_STREQ(loaded->getOutput()->getName().c_str(), "Synth In");
    EXPECT_TRUE(factory->findDeviceByName("Plain Proxy")->isEnabled());
    EXPECT_TRUE(factory->isAutoStart());
    EXPECT_TRUE(factory->isUMPEnabled());
    EXPECT_TRUE(log.text().empty()) << log.text();

    Kelo::KIniFile again("");
    factory->savingSettings(again);
    // Writing the loaded state again must give the identical text, so the saved form is stable.
    EXPECT_STREQ(again.getString("MIDI2", "Devices").c_str(), written.c_str()) << "a second save writes the same";
}

TEST_F(MIDI2FactoryConfigTest, NothingIsReadOrWrittenWhilePersistIsOff)
{
    add("Synth", MIDI2Device::Proxy);
    factory->setPersist(false);
    Kelo::KIniFile ini("");
    factory->savingSettings(ini);
    EXPECT_FALSE(ini.hasSection("MIDI2"));

    ini.setString("MIDI2", "Devices", "<MIDI2 Enabled=\"Y\"><Device Name=\"Other\" Type=\"Proxy\"/></MIDI2>");
    // The file asks for UMP, but with persist off the switch stays false.
    ini.setBool("MIDI2", "MIDI2_UMP_Protocol", true);
    factory->loadingSettings(ini);
    EXPECT_EQ(deviceNames(), std::vector<std::string>{"Synth"});
    EXPECT_FALSE(factory->isAutoStart());
    EXPECT_FALSE(factory->isUMPEnabled());
}

TEST_F(MIDI2FactoryConfigTest, TheUMPSwitchIsReadUnderEitherSpelling)
{
    struct Case {
        const char* protocol;  // null: key absent
        const char* enabled;
        bool expected;
    };
    // The case {"0","1"} gives false, so MIDI2_UMP_Protocol wins when both keys are present. The
    // case {"Y","0"} gives true, so "Y" reads as true.
    const Case cases[] = {
        {"1", nullptr, true}, {nullptr, "1", true}, {"0", "1", false}, {nullptr, nullptr, false}, {"Y", "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("protocol=") + (c.protocol ? c.protocol : "-") + " enabled=" +
                     (c.enabled ? c.enabled : "-"));
        // The flag starts as the opposite of the expected value, so a load that leaves it
        // untouched fails the check.
        factory->setUMPEnabled(!c.expected);
        Kelo::KIniFile ini("");
        if (c.protocol)
            ini.setString("MIDI2", "MIDI2_UMP_Protocol", c.protocol);
        if (c.enabled)
            ini.setString("MIDI2", "MIDI2_UMP_Enabled", c.enabled);
        factory->loadingSettings(ini);
        EXPECT_EQ(factory->isUMPEnabled(), c.expected);
    }
}

TEST_F(MIDI2FactoryConfigTest, DamagedConfigurationsLoadNothingOrSkipTheBadDevices)
{
    struct Case {
        const char* label;
        const char* text;
        std::vector<std::string> devices;  // after loading over a factory that holds the proxy "Keep"
        bool autoStart;
        std::vector<std::string> warnings;
    };
    // "Enabled" on the MIDI2 element sets auto start only when the load succeeds. A lowercase
    // "proxy" is accepted, a blank name counts as no name, and names are compared without case
    // ("A" and "a"). In "Pad&#1;Two&#10;" both control bytes become blanks and the trailing one is
    // not kept.
    const std::vector<Case> cases = {
        {"not XML", "MIDI2 Enabled=Y", {"Keep"}, false,
         {"MIDI 2.0 configuration: the device configuration cannot be read; nothing loaded."}},
        {"no MIDI2 element", "<Other Enabled=\"Y\"><Device Name=\"A\" Type=\"Proxy\"/></Other>", {"Keep"}, false,
         {"MIDI 2.0 configuration: the device configuration cannot be read; nothing loaded."}},
        {"unterminated quote", "<MIDI2 Enabled=\"Y><Device Name=\"A\" Type=\"Proxy\"/></MIDI2>", {"Keep"}, false,
         {"MIDI 2.0 configuration: the device configuration cannot be read; nothing loaded."}},
        {"MIDI2 as the first child of another root",
         "<Settings><MIDI2 Enabled=\"Y\"><Device Name=\"A\" Type=\"Proxy\"/></MIDI2></Settings>", {"A"}, true, {}},
        {"empty name and unknown type are skipped",
         "<MIDI2 Enabled=\"Y\"><Device Name=\" \" Type=\"Proxy\"/><Device Name=\"A\" Type=\"Robot\"/>"
         "<Device Name=\"B\" Type=\"proxy\"/><Device Type=\"Proxy\"/></MIDI2>",
         {"B"}, true,
         {"MIDI 2.0 configuration: a Device element without a name is skipped.",
          "MIDI 2.0 configuration: device 'A' has the unknown type 'Robot' and is skipped.",
          "MIDI 2.0 configuration: a Device element without a name is skipped."}},
        {"a Myself device is not kept", "<MIDI2><Device Name=\"Me\" Type=\"Myself\"/></MIDI2>", {}, false, {}},
        {"a name given twice", "<MIDI2><Device Name=\"A\" Type=\"Proxy\"/><Device Name=\"a\" Type=\"Proxy\"/></MIDI2>",
         {"A"}, false,
         {"MIDI 2.0 configuration: device 'a' is defined twice; the second definition is skipped."}},
        {"control bytes in names become blanks",
         "<MIDI2><Device Name=\"Pad&#1;Two&#10;\" Type=\"Proxy\"><Input Name=\"In&#7;X\"/></Device></MIDI2>",
         {"Pad Two"}, false, {}},
        {"a version beyond the 7-bit lanes is masked",
         "<MIDI2><Device Name=\"A\" Type=\"Proxy\" versionId=\"-1\"/></MIDI2>", {"A"}, false,
         {"cannot set version to 0xFFFFFFFF. Masked to 0x7F7F7F7F."}},
        {"a DeviceInfo that does not parse is left out",
         "<MIDI2><Device Name=\"A\" Type=\"Proxy\"><DeviceInfo>{\"model\": </DeviceInfo></Device></MIDI2>", {"A"},
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a fresh factory, so auto start and the device list from the
        // previous case do not carry over.
        restart();
        // "Keep" tells the two outcomes apart: it stays when nothing is loaded and disappears when
        // the proxies are replaced.
        add("Keep", MIDI2Device::Proxy);
        // The log is cleared after the add, so only the lines written while loading are compared.
        log.clear();
        loadDevices(c.text);
        EXPECT_EQ(deviceNames(), c.devices);
        EXPECT_EQ(factory->isAutoStart(), c.autoStart);
        std::string expected;
        // Each expected warning is given the "1: " prefix and the trailing newline that appear in
        // the captured text.
        for (const std::string& line : c.warnings)
            expected += "1: " + line + "\n";
        EXPECT_EQ(log.text(), expected);
    }
    // The control bytes of a port name are cleaned as well.
    restart();
    // With no Output element the device gets no output, and the control byte in the input name
    // becomes a blank.
    loadDevices("<MIDI2><Device Name=\"A\" Type=\"Proxy\"><Input Name=\"In&#7;X\"/></Device></MIDI2>");
    ASSERT_NE(factory->findDeviceByName("A"), nullptr);
    ASSERT_NE(factory->findDeviceByName("A")->getInput(), nullptr);
    EXPECT_STREQ(factory->findDeviceByName("A")->getInput()->getName().c_str(), "In X");
    EXPECT_EQ(factory->findDeviceByName("A")->getOutput(), nullptr);
    // The masked version is what the device holds.
    loadDevices("<MIDI2><Device Name=\"A\" Type=\"Proxy\" versionId=\"-1\"/></MIDI2>");
    // The attribute "-1" is 0xFFFFFFFF as 32 bits. Each byte is cut to 7 bits, which leaves
    // 0x7F7F7F7F.
    EXPECT_EQ(factory->findDeviceByName("A")->identity().discoveryData().version, 0x7F7F7F7Fu);
}

TEST_F(MIDI2FactoryConfigTest, AnExistingAliasKeepsItsTargetWhenAConfigurationNamesIt)
{
    // The alias "Keys" and its target exist before any configuration is loaded.
    MIDIAlias* keys = aliases->getAlias(aliases->assign("Keys", "USB Keyboard", MIDIAlias::Input));
    ASSERT_NE(keys, nullptr);
    // The empty Device on the input must not overwrite the existing alias target. "Pads" has no
    // alias yet, so one is created with "USB Pads".
    loadDevices("<MIDI2><Device Name=\"A\" Type=\"Proxy\"><Input Name=\"Keys\" Device=\"\"/>"
                "<Output Name=\"Pads\" Device=\"USB Pads\"/></Device></MIDI2>");
    MIDI2Device* device = factory->findDeviceByName("A");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getInput(), keys);
    EXPECT_STREQ(keys->getTarget().c_str(), "USB Keyboard") << "the alias settings own the target";
    ASSERT_NE(device->getOutput(), nullptr);
    EXPECT_STREQ(device->getOutput()->getTarget().c_str(), "USB Pads") << "a new alias takes the written target";
}
