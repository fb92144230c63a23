/*
 * Tests MidiManager against fake backend ports. It covers how entries appear, vanish, go pending
 * and reopen across rescans, and how aliases and requesters decide which ports are open and what
 * state a port reports. It also covers how incoming and outgoing data reach listeners, thru
 * targets and backends, and how settings are saved and loaded. MidiManagerPorts, MidiManagerData
 * and MidiManagerSettings group these tests, and MidiManagerData opens one input and one output
 * before each test. The fixture's start, request, rescan and index helpers drive the manager.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MidiTestSupport.h"
#include "foundation/io/KIniFile.h"

using Pk::MIDIAlias;
using Pk::MidiManager;
using PkTest::Bytes;
using PkTest::MidiManagerFixture;
using PkTest::RecordingListener;

namespace {

class NoticeRecorder : public Pk::MidiManagerDeviceControlListener {
public:
    // Stores notices under a lock because the manager may report from another thread, which is why
    // a test polls has through waitUntil.
    void portNotice(int index, int isInput, const Kelo::KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.emplace_back(text.c_str());
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }
    // Scans the copy returned by all, so the lock is not held while comparing.
    bool has(const std::string& text)
    {
        for (const std::string& n : all())
            if (n == text)
                return true;
        return false;
    }

private:
    std::mutex mutex;
    std::vector<std::string> notices;
};

Pk::MidiPacket packetOf(const Bytes& b)
{
    // The byte count is narrowed to int32_t because MidiPacket takes its length in that type.
    return Pk::MidiPacket(b.data(), static_cast<int32_t>(b.size()));
}

}  // namespace

class MidiManagerPorts : public MidiManagerFixture {};

TEST_F(MidiManagerPorts, RequestedAbsentPortIsPendingAndOpensWhenItAppears)
{
    NoticeRecorder notices;
    manager->addControlListener(&notices);
    start();
    aliases->assign("Keys", "USB Keyboard", MIDIAlias::Input);
    MIDIAlias* keys = alias("Keys", MIDIAlias::Input);
    // The alias targets a port that is not listed, so requesting it creates a pending entry. When
    // the port appears on rescan, it takes the same index and opens.
    request(keys);

    int i = index("USB Keyboard", 1);
    ASSERT_GE(i, 0);
    EXPECT_TRUE(manager->isPending(i, 1));
    EXPECT_EQ(manager->getPortState(keys), MidiManager::StatePending);
    ASSERT_TRUE(waitUntil([&] { return notices.has("MIDI INPUT 'USB Keyboard' does not exist. It is set to 'pending'."); }));

    fake->addPort({"USB Keyboard", true, "00200000", "20:0"});
    rescan();
    // The appearing port reuses the pending entry's index instead of getting a new entry.
    EXPECT_EQ(index("USB Keyboard", 1), i);
    EXPECT_TRUE(manager->isOpen(i, 1));
    EXPECT_EQ(manager->getPortState(keys), MidiManager::StateOpenRequested);
    EXPECT_TRUE(notices.has("MIDI INPUT 'USB Keyboard' now successfully opened."));
    manager->removeControlListener(&notices);
}

TEST_F(MidiManagerPorts, UnpluggedInputBecomesPendingAndReopensWhenPluggedIn)
{
    fake->addPort({"Keys", true, "00200000", "20:0"});
    start();
    request(alias("Keys", MIDIAlias::Input));
    int i = index("Keys", 1);
    ASSERT_TRUE(manager->isOpen(i, 1));

    fake->removePort("Keys", true);
    rescan();
    // Report counts are cumulative over the test: Discovered is 2 after the first start plus the
    // replug.
    EXPECT_EQ(reports.count("Vanished MIDI INPUT   : Keys"), 1);
    EXPECT_FALSE(manager->isOpen(i, 1));
    EXPECT_TRUE(manager->isPending(i, 1));
    EXPECT_EQ(manager->getStatusText(i, 1), "MIDI INPUT 'Keys' unplugged. It is set to 'pending'.");

    fake->addPort({"Keys", true, "00200000", "20:0"});
    rescan();
    EXPECT_EQ(reports.count("Discovered MIDI INPUT : Keys"), 2);
    EXPECT_EQ(index("Keys", 1), i);
    EXPECT_TRUE(manager->isOpen(i, 1));
}

TEST_F(MidiManagerPorts, LostPortIsPendingAndRetriedWhileItIsListed)
{
    fake->addPort({"Synth", false, "00300000", "30:0"});
    // A short retry interval lets the retry after deviceLost finish within waitUntil's wait.
    manager->setRetryInterval(50);
    start();
    request(alias("Synth", MIDIAlias::Output));
    int i = index("Synth", 0);
    ASSERT_TRUE(manager->isOpen(i, 0));
    // deviceLost is called from a thread other than the test's, as a backend would call it.
    std::thread backend([&] { outputObject("Synth")->deviceLost(); });
    backend.join();
    EXPECT_TRUE(manager->isPending(i, 0));
    EXPECT_EQ(manager->getStatusText(i, 0), "MIDI OUTPUT 'Synth' unexpectedly closed. It is set to 'pending'.");
    // The port is still listed: the rescan the manager asks for starts the retries.
    EXPECT_TRUE(waitUntil([&] { return manager->isOpen(i, 0); }));
}

TEST_F(MidiManagerPorts, RetargetingAnAliasMovesItsRequestersToTheNewPort)
{
    fake->setPorts({{"Synth A", false, "1", "1:0"}, {"Synth B", false, "2", "2:0"}});
    start();
    aliases->assign("Out", "Synth A", MIDIAlias::Output);
    request(alias("Out", MIDIAlias::Output));
    int a = index("Synth A", 0), b = index("Synth B", 0);
    EXPECT_TRUE(manager->isOpen(a, 0));
    EXPECT_FALSE(manager->isOpen(b, 0));

    // retarget returns 1 here and moves the open port from Synth A to Synth B at once.
    EXPECT_EQ(aliases->retarget("Out", MIDIAlias::Output, "", "Synth B", false), 1);
    EXPECT_FALSE(manager->isOpen(a, 0));
    EXPECT_TRUE(manager->isOpen(b, 0));

    requesters.clear();  // the last requester going away closes the port
    EXPECT_FALSE(manager->isOpen(b, 0));
}

TEST_F(MidiManagerPorts, ThePortStateFollowsAliasTargetAndRequesters)
{
    fake->setPorts({{"Synth", false, "1", "1:0"}});
    start();
    MIDIAlias* synth = alias("Synth", MIDIAlias::Output);
    // With true as the last argument, find yields an alias even for an unknown name; it has no
    // target, as its state below shows.
    MIDIAlias* unbound = aliases->find("Nothing", MIDIAlias::Output, true);
    // States in order: no alias for null, an alias without a target, a target with no requester
    // (closed), requested and open, and requested but without a target.
    EXPECT_EQ(manager->getPortState(nullptr), MidiManager::StateNoAlias);
    EXPECT_EQ(manager->getPortState(unbound), MidiManager::StateNoTarget);
    EXPECT_EQ(manager->getPortState(synth), MidiManager::StateClosed);
    request(synth);
    EXPECT_EQ(manager->getPortState(synth), MidiManager::StateOpenRequested);
    request(unbound);
    EXPECT_EQ(manager->getPortState(unbound), MidiManager::StateNoTargetRequested);
}

TEST_F(MidiManagerPorts, PortsMovedBetweenSequencerAddressesKeepTheirEntries)
{
    fake->setPorts({{"Synth", false, "0020", "20:0"}, {"Keys", false, "0024", "24:0"}});
    start();
    request(alias("Synth", MIDIAlias::Output));
    int synth = index("Synth", 0), keys = index("Keys", 0);
    // The two ports swap sequencer addresses. Entries follow the name, so indexes stay and the
    // open Synth reports the new interface id 24:0.
    fake->setPorts({{"Synth", false, "0024", "24:0"}, {"Keys", false, "0020", "20:0"}});
    rescan();
    EXPECT_EQ(index("Synth", 0), synth);
    EXPECT_EQ(index("Keys", 0), keys);
    EXPECT_TRUE(manager->isOpen(synth, 0));
    auto descriptor = manager->getPort(synth, 0);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->interfaceId, "24:0");
}

TEST_F(MidiManagerPorts, TheRememberedCounterpartFollowsNewAndChangedPorts)
{
    // Different names: only the shared interface makes them a pair.
    fake->setPorts({{"Alpha", true, "1", "1:0"}, {"Keys", false, "3", "3:0"}});
    start();
    const int in = index("Alpha", 1);
    ASSERT_GE(in, 0);
    // Alpha is alone on interface 1:0, so it has no counterpart and the call returns -1.
    EXPECT_EQ(manager->findCounterpart(in, 1), -1);

    // Beta's fourth field puts it on interface 1:0 too, which makes it Alpha's counterpart from
    // both sides.
    fake->addPort({"Beta", false, "2", "1:0"});
    rescan();
    const int out = index("Beta", 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(manager->findCounterpart(in, 1), out);
    EXPECT_EQ(manager->findCounterpart(out, 0), in);
    EXPECT_EQ(manager->findCounterpart(in, 1), out);  // asked again: the same answer

    // The output moves to another interface and keeps its entry: no longer a pair.
    fake->setPorts({{"Alpha", true, "1", "1:0"}, {"Keys", false, "3", "3:0"}, {"Beta", false, "2", "7:0"}});
    rescan();
    ASSERT_EQ(index("Beta", 0), out);
    EXPECT_EQ(manager->findCounterpart(in, 1), -1);
    EXPECT_EQ(manager->findCounterpart(out, 0), -1);
}

class MidiManagerData : public MidiManagerFixture {
protected:
    // Adds two ports, requests both and requires their backend objects to exist. A fatal failure
    // inside SetUp keeps the test body from running.
    void SetUp() override
    {
        MidiManagerFixture::SetUp();
        fake->setPorts({{"Keys", true, "1", "1:0"}, {"Synth", false, "2", "2:0"}});
        start();
        keys = alias("Keys", MIDIAlias::Input);
        synth = alias("Synth", MIDIAlias::Output);
        request(keys);
        request(synth);
        ASSERT_TRUE(inputObject("Keys") && outputObject("Synth"));
    }
    MIDIAlias* keys = nullptr;
    MIDIAlias* synth = nullptr;
};

TEST_F(MidiManagerData, ListenersReceiveInAscendingPriorityAndCanStopTheDelivery)
{
    std::vector<std::string> order;
    // Listeners are added out of priority order. Delivery still goes 10, 50, 90, and the second
    // add of middle is ignored, so middle appears only once.
    RecordingListener late(90, &order, "late"), early(10, &order, "early"), middle(50, &order, "middle");
    manager->addIncomingListener(&late);
    manager->addIncomingListener(&early);
    manager->addIncomingListener(&middle);
    manager->addIncomingListener(&middle);  // no duplicates

    inputObject("Keys")->inject({0x90, 0x3C, 0x40});
    EXPECT_EQ(order, std::vector<std::string>({"early", "middle", "late"}));
    ASSERT_EQ(early.receivedPorts().size(), 1u);
    EXPECT_EQ(early.receivedPorts()[0], keys);

    // A listener with stop set ends delivery after itself, so late is skipped.
    middle.stop = true;
    order.clear();
    inputObject("Keys")->inject({0x80, 0x3C, 0x00});
    EXPECT_EQ(order, std::vector<std::string>({"early", "middle"}));

    manager->removeIncomingListener(&late);
    manager->removeIncomingListener(&early);
    manager->removeIncomingListener(&middle);
}

TEST_F(MidiManagerData, TrafficMonitorsSeeBothDirections)
{
    RecordingListener incoming, outgoing;
    manager->addIncomingListener(&incoming);
    manager->addOutgoingListener(&outgoing);
    // Incoming listeners must see only the injected program change. Outgoing listeners and the
    // backend must each see only the sent note, once.
    inputObject("Keys")->inject({0xC0, 0x05});
    EXPECT_EQ(manager->sendToAlias(synth, packetOf({0x90, 0x40, 0x7F})), 1);
    EXPECT_EQ(incoming.received(), std::vector<Bytes>({{0xC0, 0x05}}));
    EXPECT_EQ(outgoing.received(), std::vector<Bytes>({{0x90, 0x40, 0x7F}}));
    EXPECT_EQ(outputObject("Synth")->sentMessages(), std::vector<Bytes>({{0x90, 0x40, 0x7F}}));
    manager->removeIncomingListener(&incoming);
    manager->removeOutgoingListener(&outgoing);
}

TEST_F(MidiManagerData, ASendTheBackendRefusesIsReportedAsAFailure)
{
    outputObject("Synth")->refuse = true;
    // A send returns 0 when the backend refuses it, when the alias has no target, and when
    // dropping all requesters has closed the port; it returns 1 otherwise.
    EXPECT_EQ(manager->sendToAlias(synth, packetOf({0xF8})), 0);
    outputObject("Synth")->refuse = false;
    EXPECT_EQ(manager->sendToAlias(synth, packetOf({0xF8})), 1);

    MIDIAlias* unbound = aliases->find("Nowhere", MIDIAlias::Output, true);
    EXPECT_EQ(manager->sendToAlias(unbound, packetOf({0xF8})), 0);
    requesters.clear();  // ports close
    EXPECT_EQ(manager->sendToAlias(synth, packetOf({0xF8})), 0);
}

TEST_F(MidiManagerData, LongSysExReachesListenersAsOneMessage)
{
    RecordingListener listener;
    manager->addIncomingListener(&listener);
    Bytes sysex(5000, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    // Chunks start at 0, 700, ..., 4900, so the last chunk is 100 bytes. The listener must still
    // get a single 5000-byte message.
    for (size_t at = 0; at < sysex.size(); at += 700)  // the way a sequencer splits it
        inputObject("Keys")->inject(Bytes(sysex.begin() + static_cast<long>(at),
                                          sysex.begin() + static_cast<long>(std::min(sysex.size(), at + 700))));
    EXPECT_EQ(listener.received(), std::vector<Bytes>({sysex}));

    // A SysEx cut off by a note is dropped whole; the note still arrives.
    Bytes cut(3000, 0x33);
    cut.front() = 0xF0;
    // cut has no F7, so the note that follows ends the SysEx. The SysEx is dropped with a report
    // naming its 3000 bytes, and only the note is added.
    inputObject("Keys")->inject(cut);
    inputObject("Keys")->inject({0x90, 0x3C, 0x40});
    std::vector<Bytes> got = listener.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], Bytes({0x90, 0x3C, 0x40}));
    EXPECT_EQ(reports.count("MIDI INPUT 'Keys': incomplete SysEx of 3000 bytes dropped"), 1);
    manager->removeIncomingListener(&listener);
}

TEST_F(MidiManagerData, PortListenersHearOnlyTheirPort)
{
    fake->addPort({"Pads", true, "3", "3:0"});
    rescan();
    request(alias("Pads", MIDIAlias::Input));
    RecordingListener padsOnly;
    // Registered for Pads' index only, so the Keys note must not reach it.
    manager->addPortListener(index("Pads", 1), 1, &padsOnly);
    inputObject("Keys")->inject({0x90, 0x3C, 0x40});
    inputObject("Pads")->inject({0x99, 0x24, 0x7F});
    EXPECT_EQ(padsOnly.received(), std::vector<Bytes>({{0x99, 0x24, 0x7F}}));
    manager->removePortListener(index("Pads", 1), 1, &padsOnly);
}

TEST_F(MidiManagerData, ThruTargetsGetACopyOfTheInput)
{
    // The callback fills the list of outputs for an input; here only Keys' bound index gets Synth,
    // so the controller message is copied there.
    manager->setThruTargetSource([this](int index, int isInput, Pk::MIDIAliasList& list) {
        if (isInput && index == keys->getBoundIndex())
            list.add(synth);
    });
    inputObject("Keys")->inject({0xB0, 0x07, 0x64});
    EXPECT_EQ(outputObject("Synth")->sentMessages(), std::vector<Bytes>({{0xB0, 0x07, 0x64}}));
    // Reset to null, so no later delivery calls a lambda that captures this fixture.
    manager->setThruTargetSource(nullptr);
}

TEST_F(MidiManagerData, RemovedListenerIsNeverCalledAgainWhileABackendThreadDelivers)
{
    std::atomic<bool> running{true};
    // Injects notes without pause, so each add and remove below races with a delivery in progress.
    std::thread backend([&] {
        while (running.load())
            inputObject("Keys")->inject({0x90, 0x3C, 0x40});
    });
    RecordingListener staying;  // shows that deliveries go on after each removal
    manager->addIncomingListener(&staying);
    for (int round = 0; round < 20; ++round) {
        RecordingListener listener;
        manager->addIncomingListener(&listener);
        ASSERT_TRUE(listener.arrivals.waitFor(1));
        manager->removeIncomingListener(&listener);
        size_t seen = listener.received().size();
        // Waiting for two more arrivals at the staying listener gives any delivery that was under
        // way at the removal time to finish. The removed listener's count must not change after
        // that.
        ASSERT_TRUE(staying.arrivals.waitFor(staying.arrivals.value() + 2));
        EXPECT_EQ(listener.received().size(), seen);
    }  // each listener dies right after its removal: a late call would be a use after free
    manager->removeIncomingListener(&staying);
    running = false;
    backend.join();
}

class MidiManagerSettings : public MidiManagerFixture {};

TEST_F(MidiManagerSettings, SavingWritesOpenPortsAndRemovesKeysOfEarlierSaves)
{
    fake->setPorts({{"Keys", true, "1", "1:0"}, {"Pads", true, "2", "2:0"}, {"Idle", true, "3", "3:0"}});
    start();
    // Only Keys and Pads are requested, so they are saved as Name0 and Name1. Idle is not open and
    // is not written, and the Name2/Options2 keys from an earlier save must be removed.
    request(alias("Keys", MIDIAlias::Input));
    request(alias("Pads", MIDIAlias::Input));
    Kelo::KIniFile ini;
    ini.setString("MIDI.in", "Name2", "Old");
    ini.setString("MIDI.in", "Options2", "FTFF4944494DT");
    manager->saveSettings(ini);
    EXPECT_EQ(ini.getString("MIDI.in", "Name0"), "Keys");
    EXPECT_EQ(ini.getString("MIDI.in", "Options0"), "FTFF41536571T");
    EXPECT_EQ(ini.getString("MIDI.in", "Name1"), "Pads");
    EXPECT_FALSE(ini.hasKey("MIDI.in", "Name2"));
    EXPECT_FALSE(ini.hasKey("MIDI.in", "Options2"));
}

TEST_F(MidiManagerSettings, LoadingReadsBackendAndInputOptions)
{
    // Each case loads one entry under a fresh name and checks the backend type chosen from its
    // options. It then saves again: entries with default options are left out, and the others are
    // written back with the options shown.
    struct Case {
        const char* options;
        uint32_t type;
        const char* savedBack;  // options of the entry when saved again ("" when not kept)
    } cases[] = {
        {"FT", 0x4944494D, ""},                        // defaults: not kept
        {"TF", 0x4944494D, "TFFF4944494DF"},           // active sensing on, clock off
        {"FTTF", 0x44494D4B, ""},                      // the foreign backend by its flag
        {"FTFT", 0x4D746E49, ""},                      // internal ports by their flag
        {"TTFF41536571", 0x41536571, "TTFF41536571F"}, // hex digits decide
    };
    start();
    int n = 0;
    for (const Case& c : cases) {
        // A fresh name per case, so entries loaded by earlier cases never match.
        Kelo::KString name = Kelo::KString::formatted("Port %d", n++);
        Kelo::KIniFile ini;
        ini.setString("MIDI.in", "Name0", name);
        ini.setString("MIDI.in", "Options0", c.options);
        manager->loadSettings(ini);
        int i = manager->findPort(name, 1);
        ASSERT_GE(i, 0) << c.options;
        EXPECT_EQ(manager->getEntryTypeCode(i, 1), c.type) << c.options;
        EXPECT_FALSE(manager->isPresent(i, 1));
        Kelo::KIniFile saved;
        manager->saveSettings(saved);
        bool kept = false;
        // Walks Name0, Name1, ... until a key is missing, to find the entry written for this case.
        for (int k = 0; saved.hasKey("MIDI.in", "Name" + Kelo::KString::fromInt(k)); ++k)
            if (saved.getString("MIDI.in", "Name" + Kelo::KString::fromInt(k)) == name) {
                kept = true;
                EXPECT_EQ(saved.getString("MIDI.in", "Options" + Kelo::KString::fromInt(k)), c.savedBack);
            }
        EXPECT_EQ(kept, std::string(c.savedBack) != "") << c.options;
    }
}

TEST_F(MidiManagerSettings, PortNamesWithLineBreaksCannotInjectSettingsKeys)
{
    // A port name containing line breaks must appear with them turned into spaces, both as the
    // alias name and as the saved value. No line reading [Current] and no Current section may
    // appear in the settings text.
    fake->setPorts({{"Evil\n[Current]\nFirstTime=0", false, "1", "1:0"}});
    start();
    MIDIAlias* evil = alias("Evil [Current] FirstTime=0", MIDIAlias::Output);
    ASSERT_NE(evil, nullptr);
    request(evil);
    aliases->assign("Out", "Evil [Current] FirstTime=0", MIDIAlias::Output);
    Kelo::KIniFile ini;
    manager->saveSettings(ini);
    aliases->saveSettings(ini);
    EXPECT_EQ(ini.getString("MIDI.out", "Name0"), "Evil [Current] FirstTime=0");
    Kelo::KStringList lines;
    ini.toLines(lines, true);
    for (const Kelo::KString& line : lines)
        EXPECT_NE(line, "[Current]");
    EXPECT_FALSE(ini.hasSection("Current"));
}

TEST_F(MidiManagerSettings, NoPortsAtAllIsAWorkingState)
{
    // With no ports the manager still runs: both port counts are 0, a send to all outputs returns
    // 1, and stopping is reported once.
    start();
    EXPECT_FALSE(manager->isStopped());
    EXPECT_EQ(manager->getPortCount(1), 0);
    EXPECT_EQ(manager->getPortCount(0), 0);
    RecordingListener listener;
    manager->addIncomingListener(&listener);
    EXPECT_EQ(manager->sendToAllOutputs(packetOf({0xF8})), 1);
    manager->setStopped(true, true);
    EXPECT_EQ(reports.count("MIDIManager stopped."), 1);
    manager->removeIncomingListener(&listener);
}
