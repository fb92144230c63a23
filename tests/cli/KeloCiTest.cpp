// kelo-ci in process, against a Responder of the engine on internal port pairs:
// the tool's device sends on "CliReq" (the Responder's input) and listens on
// "CliRep" (the Responder's output). Outputs, exit codes and what reached the
// Responder are checked; JSON documents are parsed back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cli/CliExit.h"
#include "cli/KeloCi.h"
#include "cli/MonitorCommand.h"
#include "cli/RespondCommand.h"
#include "foundation/json/KVar.h"
#include "foundation/log/KLog.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/internal/MidiInternalPortFactory.h"
#include "midici/MIDI2Factory.h"
#include "midici/ScriptedResponder.h"
#include "support/WaitUntil.h"

using namespace KeloCli;

namespace {

// Profile ID that SetUp gives to the engine Responder, available on channel 3 and not enabled. In
// the engine's lists channel 3 is index 2, as the checks of isEnabled(2) after --channel 3 and of
// isEnabled(4) for channel 5 show.
const Pk::MIDICIProfileId OnChannel3(0x7E, 0x01, 0x02, 0x03, 0x04);

// Result of one in-process run of the tool: the exit code, standard output and standard error. The
// code stays -1 only if run was never called.
struct ToolRun {
    int code = -1;
    std::string out, err;
    /** The output parsed; also written to KELO_CLI_JSON_OUT when set, for the schema check. */
    Kelo::KVar json() const
    {
        Kelo::KVar document;
        EXPECT_TRUE(document.parse(Kelo::KString(out.c_str())).ok()) << out;
        if (const char* dir = std::getenv("KELO_CLI_JSON_OUT")) {
            // One counter serves every call in the process, so each document written under the
            // directory gets a file of its own.
            static int number = 0;
            std::ofstream(std::string(dir) + "/test" + std::to_string(++number) + ".json") << out;
        }
        return document;
    }
};

// 5000 lowercase letters, so the text needs no escaping inside a JSON string and is many times the
// 256-byte receive size. The letter steps by 7 modulo 26: i = 0, 1, 2 give a, h, o, and since 7
// and 26 share no factor, all 26 letters recur.
std::string longText()
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text.push_back(static_cast<char>('a' + (i * 7) % 26));
    return text;
}

// Writes the content in binary under the gtest temporary directory and returns the path. A file of
// the same name is overwritten, so cases that reuse a name each see only their own content.
std::string tempFile(const std::string& name, const std::string& content)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

/**
 * A remote device written from the wire layout, on the tool's ports: it
 * answers Discovery (without Property Exchange) and a Profile Inquiry with a
 * reply per scripted channel, then, unless told not to, the port-wide reply.
 * Profile 7E 01 02 01 01 is on at channel 1; 7E 01 02 02 01 is off at channel 3.
 */
class ProfilePeer : public ScriptedResponder {
public:
    /** GoneAfterChannels: the channel replies, then the device invalidates its own MUID. */
    enum Answers { ChannelsAndPort, ChannelsOnly, NoProfileReplies, GoneAfterChannels };

    // Sends on CliRep, where the tool listens, and reads the tool's requests from CliReq.
    ProfilePeer(uint32_t muid, Answers answers)
        : ScriptedResponder(requests(), Pk::MIDIAliasManager::getInstance()->find("CliRep", Pk::MIDIAlias::Output, false),
                            muid,
                            // manufacturer 7D 00 00, family 1, model 2, version 1.0.0.0, Profile Configuration, 512 bytes
                            {0x7D, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                             0x00}),
          answers(answers)
    {
    }

    void processMessage(Pk::MIDIAlias* port, const Pk::MidiPacket& packet, int& flags) override
    {
        // The base class runs first, so Discovery is answered in every answers mode.
        ScriptedResponder::processMessage(port, packet, flags);
        const Bytes message(packet.data, packet.data + packet.length);
        // Only a Profile Inquiry that arrived on the request input and is addressed to this peer's
        // MUID is answered. The destination MUID is read at byte 10 and the sender at byte 6, as
        // in the Invalidate MUID layout tested below. Several peers can share the ports because
        // each one ignores inquiries meant for another MUID.
        if (!port || !port->isSamePort(requests()) || answers == NoProfileReplies || !isCIType(message, 0x20) || muidAt(message, 10) != muid())
            return;
        const uint32_t asker = muidAt(message, 6);
        // Reply to Profile Inquiry: enabled count, IDs, disabled count, IDs.
        send(reply(0x00, asker, {0x01, 0x00, 0x7E, 0x01, 0x02, 0x01, 0x01, 0x00, 0x00}));
        // The device ID byte picks the channel: 0x00 gives channel 1 and 0x02 channel 3. That is
        // why the profiles test expects "available 1  enabled 1" for the first ID and "available 3
        // enabled -" for the second.
        send(reply(0x02, asker, {0x00, 0x00, 0x01, 0x00, 0x7E, 0x01, 0x02, 0x02, 0x01}));
        // 0x7F is the port-wide reply, and its body has both counts at zero.
        if (answers == ChannelsAndPort)
            send(reply(0x7F, asker, {0x00, 0x00, 0x00, 0x00}));
        if (answers == GoneAfterChannels)
            send(ciMessage(0x7E, 0x01, muid(), 0x0FFFFFFF, muidBytes(muid())));
    }

private:
    /** The input where the tool's messages arrive. */
    static Pk::MIDIAlias* requests()
    {
        return Pk::MIDIAliasManager::getInstance()->find("CliReq", Pk::MIDIAlias::Input, false);
    }
    // Builds a reply from this peer to destination, then sets byte 2, the device ID, to choose a
    // channel or the whole port.
    Bytes reply(uint8_t deviceId, uint32_t destination, const Bytes& body) const
    {
        Bytes message = ciMessage(0x21, 0x01, muid(), destination, body);
        message[2] = deviceId;
        return message;
    }

    const Answers answers;
};

class KeloCiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty sink keeps engine trace lines out of the test output.
        Kelo::setTraceSink([](const Kelo::KString&) {});
        // Each pair provides an input and an output of that name, which is why "Cli" later matches
        // more than one input.
        Pk::MidiInternalPortFactory::getInstance()->addPortPair("CliReq");
        Pk::MidiInternalPortFactory::getInstance()->addPortPair("CliRep");
        // Unstopping and rescanning make the new internal ports known to the MIDI manager before
        // any alias is looked up.
        Pk::MidiManager::getInstance()->setStopped(false, false);
        Pk::MidiManager::getInstance()->rescan(true, true);
        // X-Text holds the long text as a JSON string and may not be set, while X-Set allows a
        // full set. The profile is added available at index 2, channel 3, and not enabled.
        responder = addResponder("Test Responder",
                                 R"({"ResourceList":[{"resource":"X-Text"},{"resource":"X-Set","canSet":"full"}],)"
                                 R"("DeviceInfo":{"manufacturer":"Kelo","model":"Box 21"},)"
                                 R"("X-Set":{"level":1},"X-Text":")"
                                     + longText() + "\"}",
                                 [](Pk::MIDI2Device& device) {
                                     device.identity().profiles().addOrUpdate(OnChannel3, 2, false);
                                 });
        ASSERT_TRUE(responder);
    }

    /**
     * A Responder of the engine on the tool's ports with those resources:
     * manufacturer 0x41, model 0x21, version bytes 01 02 03 04, receive size 256.
     * configure runs before it starts. Null when it does not open.
     */
    Pk::MIDI2Device* addResponder(const char* name, const std::string& properties,
                                  const std::function<void(Pk::MIDI2Device&)>& configure = nullptr)
    {
        Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
        auto* device = new Pk::MIDI2Device(name, aliases->find("CliReq", Pk::MIDIAlias::Input, false),
                                           aliases->find("CliRep", Pk::MIDIAlias::Output, false));
        // Kept disabled while its identity and properties are set, and enabled only after the
        // factory has started it, so it opens with them already in place.
        device->setEnabled(false);
        device->setType(Pk::MIDI2Device::Myself);
        // With no discovery of its own the responder only answers. Discovery on the wire comes
        // from the tool, or from discoverNow in the monitor test.
        device->setDiscoverOnOpen(false);
        device->setDiscoveryFollowUp(false);
        device->profileHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        device->propertyExchangeHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
        Pk::DiscoveryData data = device->identity().discoveryData();
        data.manufacturer = 0x410000;  // the one-byte ID 0x41
        data.model = 0x21;
        data.version = 0x04030201;  // the bytes 01 02 03 04, in the order they are sent
        data.receiveSize = 256;     // a long body comes in many chunks
        device->setDiscoveryData(data);
        Kelo::KVar parsed;
        EXPECT_TRUE(parsed.parse(Kelo::KString(properties.c_str())).ok()) << properties;
        device->identity().properties().replaceAll(parsed);
        if (configure)
            configure(*device);
        // The factory holds the device from here on; TearDown deletes the factory and never the
        // device directly.
        Pk::MIDI2Factory::getInstance()->addDevice(device);
        Pk::MIDI2Factory::getInstance()->startAll();
        device->setEnabled(true);
        // Null when the device does not open within waitUntil's limit; callers assert on the
        // result.
        return waitUntil([&] { return device->isOpen(); }) ? device : nullptr;
    }
    void TearDown() override
    {
        // The steps run back from SetUp: the device factory goes first, then the MIDI manager is
        // stopped and deleted, then the ports and the alias manager.
        delete Pk::MIDI2Factory::getInstance();
        Pk::MidiManager::getInstance()->setStopped(true, true);
        delete Pk::MidiManager::getInstance();
        Pk::MidiInternalPortFactory::getInstance()->removePorts("CliReq");
        Pk::MidiInternalPortFactory::getInstance()->removePorts("CliRep");
        delete Pk::MIDIAliasManager::getInstance();
        // Gives trace output back to the default sink for later tests.
        Kelo::setTraceSink(nullptr);
    }

    ToolRun run(std::vector<std::string> args, bool withPorts = true)
    {
        // Appends the tool's ports and a settings path that does not exist. Tests of port and
        // settings handling pass withPorts false and give their own.
        if (withPorts)
            for (const char* word : {"--in", "CliRep", "--out", "CliReq", "--settings", "/nonexistent/settings.pkts"})
                args.push_back(word);
        // Each run of the tool is a new process that knows no device yet.
        Pk::MIDI2Factory::getInstance()->clearRemotes();
        KeloCi::Options options;
        // Turned off so the tool does not demand a sequencer while it works on the internal ports.
        options.requireSequencer = false;
        KeloCi tool(options);
        std::ostringstream out, err;
        ToolRun result;
        // The tool runs on the calling thread and returns when the command ends, writing into the
        // string streams rather than the console.
        result.code = tool.run(args, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // Seven hex digits with leading zeros, the form the tool prints and accepts: the MUID
    // 0x123456, for example, gives "0x0123456".
    std::string responderMUID() const
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%07X", responder->getMUID());
        return text;
    }

    Pk::MIDI2Device* responder = nullptr;
};

}  // namespace

TEST_F(KeloCiTest, BadUsageEndsWithCodeThreeAndSaysWhy)
{
    // A file that exists but does not hold JSON, for the set case that must say so.
    const std::string body = tempFile("cli_not_json.txt", "not { json");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"discover", "--colour"}, "no option --colour"},
        {{"discover", "--timeout"}, "needs a value"},
        {{"discover", "--timeout", "soon"}, "is not a number"},
        {{"get", "Box"}, "needs 2 argument"},
        {{"profile-on", "Box", "7E 01 02 03 04"}, "either --channel"},
        {{"profile-on", "Box", "7E 01 02 03", "--channel", "3"}, "not a profile ID"},
        {{"profile-off", "Box", "7E 01 02 03 04", "--channel", "17"}, "not a number from 1 to 16"},
        {{"set", "Box", "X-Set", body}, "is not JSON"},
        {{"set", "Box", "X-Set", "/nonexistent/body.json"}, "cannot read"},
        {{"respond", "--identity", "/nonexistent/identity.json"}, "identity.json"},
    };
    // Without ports even a valid command would end in bad usage, so the text each case names is
    // what shows the reason.
    for (const Case& c : cases) {
        const ToolRun result = run(c.args, false);
        EXPECT_EQ(ExitBadUsage, result.code) << c.says;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
    }
    // With --json, bad usage still yields a JSON document that names the command.
    const ToolRun asJson = run({"get", "Box", "--json"}, false);
    EXPECT_EQ(ExitBadUsage, asJson.code);
    EXPECT_STREQ("get", asJson.json().memberText("command").c_str());
}

TEST_F(KeloCiTest, APortThatIsNotThereIsNotAvailableAndANameOfSeveralIsBadUsage)
{
    // A name that matches nothing gives ExitNoMidi, while one that matches several ports, or a
    // missing input, is bad usage. Matching is by part of the name and ignores case, so "Cli" and
    // "cli" each match both CliReq and CliRep.
    struct Case {
        std::vector<std::string> ports;
        int code;
        std::vector<const char*> says;
    } cases[] = {
        {{"--in", "NoSuchPort", "--out", "CliReq"}, ExitNoMidi, {"no MIDI input matches 'NoSuchPort'"}},
        {{"--in", "CliRep", "--out", "NoSuchPort"}, ExitNoMidi, {"no MIDI output matches 'NoSuchPort'"}},
        {{"--in", "Cli", "--out", "CliReq"}, ExitBadUsage,
         {"'Cli' matches more than one MIDI input: ", "'CliReq'", "'CliRep'"}},
        {{"--in", "CliRep", "--out", "cli"}, ExitBadUsage, {"'cli' matches more than one MIDI output: "}},
        {{"--out", "CliReq"}, ExitBadUsage, {"no MIDI input given"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"discover", "--settings", "/nonexistent/settings.pkts"};
        args.insert(args.end(), c.ports.begin(), c.ports.end());
        const ToolRun text = run(args, false);
        EXPECT_EQ(c.code, text.code) << c.says.front();
        // Every listed part must appear, such as both candidate port names after "matches more
        // than one".
        for (const char* part : c.says)
            EXPECT_NE(std::string::npos, text.err.find(part)) << text.err;
        args.push_back("--json");
        // The same run with --json reports the same code under exitCode.
        EXPECT_EQ(c.code, run(args, false).json().member("exitCode")->toInt()) << c.says.front();
    }
}

TEST_F(KeloCiTest, DiscoverListsTheResponderWithItsDetails)
{
    const ToolRun text = run({"discover"});
    ASSERT_EQ(ExitDone, text.code) << text.err;
    EXPECT_NE(std::string::npos, text.out.find(responderMUID())) << text.out;
    // Model 0x21 is shown as four hex digits, and the version bytes 01 02 03 04 as 1.2.3.4.
    EXPECT_NE(std::string::npos, text.out.find("model 0x0021  version 1.2.3.4")) << "as the window shows it: "
                                                                                   << text.out;

    const ToolRun details = run({"discover", "--details", "--json"});
    ASSERT_EQ(ExitDone, details.code) << details.err;
    const Kelo::KVar doc = details.json();
    EXPECT_STREQ("discover", doc.memberText("command").c_str());
    // Only the engine Responder answers, so exactly one device is listed.
    ASSERT_EQ(1, doc.member("devices")->count());
    const Kelo::KVar& device = doc.member("devices")->item(0);
    EXPECT_STREQ(responderMUID().c_str(), device.memberText("muid").c_str());
    EXPECT_EQ(256, device.member("receiveSize")->toInt());
    // The raw version is the four bytes packed lowest first, 0x04030201, beside the dotted text.
    EXPECT_EQ(0x04030201, device.member("version")->toInt());
    EXPECT_STREQ("1.2.3.4", device.memberText("versionText").c_str());
    EXPECT_STREQ("Roland", device.memberText("manufacturerName").c_str());
    EXPECT_STREQ("Box 21", device.member("deviceInfo")->memberText("model").c_str());
    const std::string resources = device.member("resources")->toText(Kelo::KVar::Compact).c_str();
    EXPECT_NE(std::string::npos, resources.find(R"({"resource":"X-Text"})")) << resources;
    EXPECT_NE(std::string::npos, resources.find(R"("resource":"X-Set")")) << resources;
    ASSERT_EQ(1, device.member("profiles")->count());
    EXPECT_STREQ("7E 01 02 03 04", device.member("profiles")->item(0).memberText("id").c_str());
    // The profile's available list holds 3, the channel number the tool shows for the engine's
    // index 2.
    EXPECT_EQ(3, device.member("profiles")->item(0).member("available")->item(0).toInt());
}

TEST_F(KeloCiTest, NothingAnsweringEndsWithCodeTwoAtTheTimeOut)
{
    // Once disabled, the responder no longer answers, so Discovery gets nothing back.
    responder->setEnabled(false);
    const uint32_t start = Kelo::wallMs();
    const ToolRun result = run({"discover", "--timeout", "400", "--json"});
    EXPECT_EQ(ExitNoAnswer, result.code);
    // The run must end close to its 400 ms timeout; 3000 ms is a loose upper bound.
    EXPECT_LT(Kelo::wallMs() - start, 3000u);
    EXPECT_NE(std::string::npos, result.err.find("no answer")) << result.err;
    EXPECT_EQ(2, result.json().member("exitCode")->toInt());
    // A get to an MUID nobody has also ends with no answer, after its 300 ms.
    EXPECT_EQ(ExitNoAnswer, run({"get", "0x0123456", "X-Text", "--timeout", "300"}).code);
}

TEST_F(KeloCiTest, DeviceIsNamedByMUIDOrAUniquePartOfItsName)
{
    EXPECT_EQ(ExitDone, run({"profiles", responderMUID()}).code);
    // The same MUID written in decimal is accepted as well as the hex form.
    EXPECT_EQ(ExitDone, run({"profiles", std::to_string(responder->getMUID())}).code);
    const ToolRun other = run({"profiles", "0x0000001", "--timeout", "500"});
    // An MUID that does not answer counts as no answer, not as bad usage like a name that matches
    // nothing below.
    EXPECT_EQ(ExitNoAnswer, other.code);
    EXPECT_NE(std::string::npos, other.err.find("no device with MUID 0x0000001")) << other.err;
}

TEST_F(KeloCiTest, DeviceNameIsExactThenAUniqueStartThenAUniquePart)
{
    // Beside "Box 21 Kelo" a device named "Box Kelo".
    Pk::MIDI2Device* box = addResponder("Second Responder", R"({"DeviceInfo":{"manufacturer":"Kelo","model":"Box"}})");
    ASSERT_TRUE(box);
    char boxMUID[16];
    std::snprintf(boxMUID, sizeof boxMUID, "0x%07X", box->getMUID());
    // "Box" picks the second device although it also begins "Box 21 Kelo", so a full match wins
    // over a start. " box " and "box kelo" show that surrounding spaces and case are ignored. "Box
    // 2" begins only the first name and "21 kelo" is part of only the first, while "Kelo" and "ox"
    // are parts of both.
    struct Case {
        const char* name;
        int code;
        std::string picks;  // the MUID, or a part of the error line
    } cases[] = {
        {"Box", ExitDone, boxMUID},  // although "Box 21" starts with it
        {" box ", ExitDone, boxMUID},
        {"box kelo", ExitDone, boxMUID},
        {"Box 2", ExitDone, responderMUID()},
        {"21 kelo", ExitDone, responderMUID()},  // digits alone would be a MUID
        {"Kelo", ExitBadUsage, "'Kelo' matches more than one device: "},
        {"ox", ExitBadUsage, "'ox' matches more than one device: "},
        {"Nobody", ExitBadUsage, "no device that answered matches 'Nobody'"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run({"profiles", c.name, "--json"});
        EXPECT_EQ(c.code, result.code) << c.name << ": " << result.err;
        if (c.code == ExitDone) {
            const Kelo::KVar doc = result.json();
            // A missing device member compares as an empty string, which fails the case.
            EXPECT_EQ(c.picks, doc.member("device") ? doc.member("device")->memberText("muid").c_str() : "") << c.name;
        } else {
            EXPECT_NE(std::string::npos, result.err.find(c.picks)) << c.name << ": " << result.err;
        }
    }
    // Each device that could be meant is named with its MUID.
    const ToolRun both = run({"profiles", "Kelo"});
    EXPECT_NE(std::string::npos, both.err.find(boxMUID)) << both.err;
    EXPECT_NE(std::string::npos, both.err.find(responderMUID())) << both.err;
}

TEST_F(KeloCiTest, ARemoteDeviceWithMUIDZeroIsAddressedLikeAnyOther)
{
    // A peer on the tool's ports with MUID 0 that sends every Profile Inquiry reply, port-wide one
    // included.
    ProfilePeer peer(0, ProfilePeer::ChannelsAndPort);
    const ToolRun listed = run({"discover"});
    ASSERT_EQ(ExitDone, listed.code) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find("0x0000000")) << listed.out;
    // Zero, in each written form, names this device rather than being taken as no device.
    for (const char* device : {"0x0", "0", "0x0000000"}) {
        const ToolRun result = run({"profiles", device, "--json"});
        ASSERT_EQ(ExitDone, result.code) << device << ": " << result.err;
        const Kelo::KVar doc = result.json();
        ASSERT_TRUE(doc.member("device") && doc.member("profiles") && doc.member("portReplyMissing")) << result.out;
        EXPECT_STREQ("0x0000000", doc.member("device")->memberText("muid").c_str()) << device;
        // The two channel replies give two profiles; the first, from device ID 0x00, is enabled on
        // channel 1.
        ASSERT_EQ(2, doc.member("profiles")->count()) << result.out;
        EXPECT_STREQ("7E 01 02 01 01", doc.member("profiles")->item(0).memberText("id").c_str());
        EXPECT_EQ(1, doc.member("profiles")->item(0).member("enabled")->item(0).toInt());
        // The port-wide reply did come, so nothing is marked missing.
        EXPECT_FALSE(doc.member("portReplyMissing")->toBool());
    }
}

TEST_F(KeloCiTest, ProfilesSettleForTheChannelRepliesWhenThePortWideReplyNeverComes)
{
    ProfilePeer channelsOnly(0x0123456, ProfilePeer::ChannelsOnly);
    // The tool waits out the 600 ms timeout for the port-wide reply, then reports what the channel
    // replies gave.
    const ToolRun text = run({"profiles", "0x0123456", "--timeout", "600"});
    ASSERT_EQ(ExitDone, text.code) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("profile 7E 01 02 01 01  available 1  enabled 1")) << text.out;
    // "-" marks a profile that is enabled on no channel.
    EXPECT_NE(std::string::npos, text.out.find("profile 7E 01 02 02 01  available 3  enabled -")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("no port-wide reply to the Profile Inquiry")) << text.out;
    const ToolRun json = run({"profiles", "0x0123456", "--timeout", "600", "--json"});
    ASSERT_EQ(ExitDone, json.code) << json.err;
    const Kelo::KVar doc = json.json();
    ASSERT_TRUE(doc.member("portReplyMissing") && doc.member("profiles")) << json.out;
    EXPECT_TRUE(doc.member("portReplyMissing")->toBool());
    EXPECT_EQ(2, doc.member("profiles")->count());

    // A device that sends no reply at all still ends with no answer.
    ProfilePeer silent(0x0234567, ProfilePeer::NoProfileReplies);
    // Earlier peers are still running, but each answers only inquiries addressed to its own MUID.
    const ToolRun nothing = run({"profiles", "0x0234567", "--timeout", "400"});
    EXPECT_EQ(ExitNoAnswer, nothing.code);
    // With no channel reply at all there is nothing to settle for.
    EXPECT_NE(std::string::npos, nothing.err.find("no reply to the Profile Inquiry")) << nothing.err;

    // The record of a device that leaves during the wait is gone: nothing of it is read after.
    ProfilePeer leaving(0x0345678, ProfilePeer::GoneAfterChannels);
    const ToolRun gone = run({"profiles", "0x0345678", "--timeout", "600"});
    // Ends as no answer even though channel replies arrived before the device left.
    EXPECT_EQ(ExitNoAnswer, gone.code) << gone.out;
    EXPECT_NE(std::string::npos, gone.err.find("the device went away")) << gone.err;
}

TEST_F(KeloCiTest, ProfilesAndSwitchingFollowTheDevicesReport)
{
    const ToolRun list = run({"profiles", responderMUID()});
    ASSERT_EQ(ExitDone, list.code) << list.err;
    EXPECT_NE(std::string::npos, list.out.find("profile 7E 01 02 03 04  available 3  enabled -")) << list.out;

    // Dots between the ID bytes are accepted as well as spaces.
    const ToolRun on = run({"profile-on", responderMUID(), "7E.01.02.03.04", "--channel", "3", "--json"});
    ASSERT_EQ(ExitDone, on.code) << on.err;
    EXPECT_TRUE(on.json().member("confirmed")->toBool());
    // The engine's own list then shows the profile enabled at index 2, channel 3.
    EXPECT_TRUE(responder->identity().profiles().find(OnChannel3)->isEnabled(2));

    const ToolRun off = run({"profile-off", responderMUID(), "7E 01 02 03 04", "--channel", "3"});
    ASSERT_EQ(ExitDone, off.code) << off.err;
    EXPECT_FALSE(responder->identity().profiles().find(OnChannel3)->isEnabled(2));

    // Not available on channel 5: the device does not switch it on.
    const ToolRun refused = run({"profile-on", responderMUID(), "7E 01 02 03 04", "--channel", "5", "--timeout", "1000"});
    EXPECT_EQ(ExitRefused, refused.code) << refused.err;
    EXPECT_FALSE(responder->identity().profiles().find(OnChannel3)->isEnabled(4));
}

TEST_F(KeloCiTest, GetDeliversTheBodyByteForByte)
{
    // X-Text is a JSON string, so its body carries the quotes: 5002 bytes in all.
    const std::string expected = "\"" + longText() + "\"";
    const ToolRun text = run({"get", responderMUID(), "X-Text"});
    ASSERT_EQ(ExitDone, text.code) << text.err;
    // Standard output holds the body exactly, with nothing added; progress goes to standard error.
    EXPECT_EQ(expected, text.out);
    EXPECT_NE(std::string::npos, text.err.find("receiving: ")) << "progress of a long body";

    const std::string path = ::testing::TempDir() + "cli_get_body.json";
    // Removed first, so the check below reads only what this run writes.
    std::remove(path.c_str());
    // The device is named here by part of its name, "Box 21", instead of its MUID.
    const ToolRun file = run({"get", "Box 21", "X-Text", "--file", path, "--json"});
    ASSERT_EQ(ExitDone, file.code) << file.err;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(expected, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // The reported size is the byte count written, 5000 letters plus the two quotes.
    EXPECT_EQ(static_cast<int>(expected.size()), file.json().member("size")->toInt());

    const ToolRun missing = run({"get", responderMUID(), "X-Missing", "--json"});
    EXPECT_EQ(ExitRefused, missing.code);
    // A resource the device does not have is refused with status 404.
    EXPECT_EQ(404, missing.json().member("status")->toInt());
}

TEST_F(KeloCiTest, SetSendsTheFileAndTheDeviceMayRefuse)
{
    // Spaces kept as they are, and long enough for many chunks of the responder's 256 bytes.
    const std::string body = R"({"level": 7,  "name":")" + longText() + "\"}";
    const ToolRun set = run({"set", responderMUID(), "X-Set", tempFile("cli_set.json", body)});
    ASSERT_EQ(ExitDone, set.code) << set.err;
    // The responder stores the body parsed, so the level is read back as a number.
    EXPECT_EQ(7, responder->identity().properties().resource("X-Set").member("level")->toInt());
    EXPECT_NE(std::string::npos, set.err.find("sending: ")) << "progress of a long body: " << set.err;
    const ToolRun back = run({"get", responderMUID(), "X-Set"});
    ASSERT_EQ(ExitDone, back.code) << back.err;
    // Read back in compact form, with the extra spaces of the file gone.
    EXPECT_EQ(R"({"level":7,"name":")" + longText() + "\"}", back.out) << "the responder keeps it as JSON";

    // X-Text has no canSet in the resource list, so the device refuses with status 405.
    const ToolRun refused = run({"set", responderMUID(), "X-Text", tempFile("cli_set2.json", "\"new\""), "--json"});
    EXPECT_EQ(ExitRefused, refused.code) << refused.out;
    EXPECT_EQ(405, refused.json().member("status")->toInt());
}

TEST_F(KeloCiTest, PortsListsTheInternalPorts)
{
    // The settings path is given here because withPorts false adds nothing.
    const ToolRun ports = run({"ports", "--json", "--settings", "/nonexistent/settings.pkts"}, false);
    ASSERT_EQ(ExitDone, ports.code) << ports.err;
    const Kelo::KVar doc = ports.json();
    bool seen = false;
    for (int i = 0; i < doc.member("inputs")->count(); ++i)
        seen = seen || doc.member("inputs")->item(i).memberText("name") == "CliRep";
    EXPECT_TRUE(seen) << ports.out;
}

TEST_F(KeloCiTest, AliasesOfTheSettingsFileNamePortsAndTheFileStaysAsItWas)
{
    // An alias section naming the two internal ports. The file is compared at the end to show the
    // tool leaves it as written.
    const std::string settings = "[MIDI.alias]\nName0=Synth Reply\nDevice0=1:CliRep\nName1=Synth Request\n"
                                 "Device1=2:CliReq\n";
    const std::string path = tempFile("cli_settings.pkts", settings);
    const ToolRun ports = run({"ports", "--settings", path}, false);
    ASSERT_EQ(ExitDone, ports.code) << ports.err;
    EXPECT_NE(std::string::npos, ports.out.find("alias Synth Reply -> CliRep")) << ports.out;
    // Alias names match by part, as port names do: "Synth Rep" and "Synth Req" each pick one
    // alias.
    const ToolRun found = run({"discover", "--in", "Synth Rep", "--out", "Synth Req", "--settings", path}, false);
    EXPECT_EQ(ExitDone, found.code) << found.err;
    EXPECT_NE(std::string::npos, found.out.find(responderMUID())) << found.out;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(settings, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

TEST_F(KeloCiTest, MonitorPrintsTheMessagesThatArrive)
{
    ToolRun result;
    KeloCi::Options options;
    options.requireSequencer = false;
    KeloCi tool(options);
    std::ostringstream out, err;
    // The monitor runs on its own thread for 3000 ms while the main thread makes the traffic.
    std::thread monitor([&] {
        result.code = tool.run({"monitor", "--in", "CliRep", "--hex", "--duration", "3000", "--settings",
                                "/nonexistent/s.pkts"},
                               out, err);
    });
    const int index = Pk::MidiManager::getInstance()->findPort("CliRep", 1);
    // Waits until the port the monitor listens on is open, so the message sent next can reach it.
    ASSERT_TRUE(waitUntil([&] { return Pk::MidiManager::getInstance()->isPresentAndOpen(index, 1); }));
    // One Discovery from the responder while the monitor runs. The device counts
    // a message before it is written, so the monitor ends by its duration rather
    // than by an interrupt that could come before the delivery.
    responder->discoverNow(true);
    ASSERT_TRUE(waitUntil([&] { return responder->sentMessageCount() > 0; }));
    // The join waits out the monitor's full duration.
    monitor.join();
    EXPECT_EQ(ExitDone, result.code) << err.str();
    EXPECT_NE(std::string::npos, out.str().find("RX: Discovery from " + responderMUID() + " to broadcast, port"))
        << out.str();
    // The hex line begins with the bytes of the Discovery message that was received.
    EXPECT_NE(std::string::npos, out.str().find("RX: F0 7E 7F 0D 70")) << out.str();
}

TEST_F(KeloCiTest, RespondShowsTheEngineErrorLinesOnStandardError)
{
    ToolRun result;
    KeloCi::Options options;
    options.requireSequencer = false;
    KeloCi tool(options);
    std::ostringstream out, err;
    // Counts the registered error callbacks before the run, so the wait below can tell when the
    // tool has added its two.
    const int before = Kelo::ErrorMessageCallback::registeredCount();
    std::thread respond([&] {
        result.code = tool.run({"respond", "--in", "CliRep", "--out", "CliReq", "--settings", "/nonexistent/s.pkts"},
                               out, err);
    });
    // Listening once it answers: the tool's hidden engine lines and the Responder's error lines.
    const bool listening = waitUntil([&] { return Kelo::ErrorMessageCallback::registeredCount() == before + 2; });
    // The sequencer backend reports an overflow on its own thread, in these words.
    const std::string overflow = "MIDI SEQ: input overflow on \"CliRep\": the sequencer discarded queued incoming "
                                 "MIDI 3 time(s) in this burst; data from this port were lost";
    // Reported from a fresh thread, like the backend's own report, and the text must still reach
    // the tool's standard error.
    std::thread([&] { Kelo::reportErrorText(Kelo::KString(overflow.c_str())); }).join();
    // An ordinary message, logged while respond runs, that must not appear on standard error.
    Kelo::printMessage("RX Profile Inquiry from a test");  // an ordinary engine line stays hidden
    // interrupt makes respond return, so the join below can finish.
    tool.interrupt();
    respond.join();
    // Checked only after the join, so a failed wait cannot leave the thread joinable when the test
    // returns.
    ASSERT_TRUE(listening);
    EXPECT_EQ(ExitDone, result.code) << err.str();
    // The listening line comes first, then the overflow text, each on a line of its own.
    EXPECT_NE(std::string::npos, err.str().find("answers on CliRep / CliReq until interrupted\n" + overflow + "\n"))
        << err.str();
    EXPECT_EQ(std::string::npos, err.str().find("RX Profile Inquiry")) << err.str();
}

TEST(MonitorCommand, DescribesMIDICIMessagesOnly)
{
    // F0 7E 7F 0D 7E 02 source destination target F7: Invalidate MUID
    const uint8_t invalidate[] = {0xF0, 0x7E, 0x7F, 0x0D, 0x7E, 0x02, 0x01, 0x02, 0x03, 0x04,
                                  0x7F, 0x7F, 0x7F, 0x7F, 0x05, 0x06, 0x07, 0x08, 0xF7};
    // The source MUID 0x080C101 is the bytes 01 02 03 04 taken as 7-bit groups, lowest first: 1 +
    // 2·128 + 3·128² + 4·128³. The destination 7F 7F 7F 7F is shown as broadcast, and 19 is the
    // message length.
    EXPECT_EQ("Invalidate MUID from 0x080C101 to broadcast, port, version 2, 19 bytes",
              MonitorCommand::describe(invalidate, sizeof invalidate));
    const uint8_t identityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    // A message that is not MIDI-CI gives an empty description.
    EXPECT_EQ("", MonitorCommand::describe(identityRequest, sizeof identityRequest));
    // The same message cut to 10 bytes also gives an empty description.
    EXPECT_EQ("", MonitorCommand::describe(invalidate, 10));
}

TEST(RespondCommand, RejectsBrokenIdentityAndProfileFiles)
{
    struct Case {
        const char* identity;
        const char* says;
    } identities[] = {
        {"[1]", "not a JSON object"},
        {R"({"model": "big"})", "\"model\" is not a number"},
        {R"({"family": 70000})", "\"family\" is out of range"},
        {R"({"receiveSize": 64})", "below 128"},
    };
    // Each case writes a broken identity file under the same name and expects the error to say
    // why.
    for (const Case& c : identities) {
        Pk::DiscoveryData data;
        std::string name, error;
        EXPECT_FALSE(RespondCommand::readIdentity(tempFile("cli_identity.json", c.identity), data, name, error));
        EXPECT_NE(std::string::npos, error.find(c.says)) << error;
    }
    Pk::DiscoveryData data;
    std::string name, error;
    // A valid file may give only some fields; those it does give are read into data and name.
    ASSERT_TRUE(RespondCommand::readIdentity(
        tempFile("cli_identity.json", R"({"name":"Synth","manufacturer":8264,"model":2,"receiveSize":4096})"), data,
        name, error))
        << error;
    EXPECT_EQ("Synth", name);
    EXPECT_EQ(8264u, data.manufacturer);
    EXPECT_EQ(4096u, data.receiveSize);

    Pk::MIDICIProfileList list;
    // A profile ID of four bytes is rejected, while five bytes are accepted below.
    EXPECT_FALSE(RespondCommand::readProfiles(tempFile("cli_p.json", R"([{"id":[126,1,2,3]}])"), list, error));
    // A channel of 16 is rejected, while 0 and 127 are accepted below; the test expects 127 to
    // give the port-wide entry.
    EXPECT_FALSE(RespondCommand::readProfiles(
        tempFile("cli_p.json", R"([{"id":[126,1,2,3,4],"availableChannels":[16]}])"), list, error));
    ASSERT_TRUE(RespondCommand::readProfiles(
        tempFile("cli_p.json", R"([{"id":[126,1,2,3,4],"availableChannels":[0,127],"enabledChannels":[0]}])"), list,
        error))
        << error;
    const auto state = list.find(Pk::MIDICIProfileId(0x7E, 1, 2, 3, 4));
    ASSERT_TRUE(state);
    // The enabled list's 0 shows up as index 0.
    EXPECT_TRUE(state->isEnabled(0));
    EXPECT_TRUE(state->isAvailable(Pk::MIDICIChannels::Port));
}
