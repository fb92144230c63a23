/*
 * Tests of the MIDI router on the fake backend and on internal port pairs. They cover forwarding
 * along routes from inputs and from outputs, thru-target lookup, and which routes are blocked so
 * that no cycle carries data. They also cover enabling and disabling routes and its effect on port
 * requests, how an existing route is merged, what happens when aliases are removed, and batched
 * change reports with no layer lock held. Further tests cover saving routes in settings and
 * projects, and forwarding while routes change on another thread. Each test gets the router
 * singleton in SetUp, and TearDown deletes it before the fixture tears down.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "MidiTestSupport.h"
#include "foundation/io/KIniFile.h"
#include "midi/MIDIRouter.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiMasterLink.h"
#include "midi/internal/MidiInternalPortFactory.h"

using Pk::MIDIAlias;
using Pk::MIDIRoute;
using Pk::MIDIRouter;
using Pk::MidiManager;
using PkTest::Bytes;
using PkTest::MidiManagerFixture;
using PkTest::RecordingListener;

namespace {

// The packet points into b and holds no copy, so b must outlive every use of the packet.
Pk::MidiPacket packetOf(const Bytes& b)
{
    return Pk::MidiPacket(b.data(), static_cast<int32_t>(b.size()));
}

/** Counts the router's change reports and checks that no lock of the device layer is held meanwhile. */
class ChangeCounter : public MIDIRouter::Listener {
public:
    // Counts every change report and the ones delivered while the calling thread holds the device
    // layer's mutex; tests expect the second count to stay 0.
    void routesChanged() override
    {
        ++calls;
        if (Pk::midiLayerMutex().isLockedByCaller())
            ++callsUnderLock;
    }
    int calls = 0;
    int callsUnderLock = 0;
};

}  // namespace

class MIDIRouterTest : public MidiManagerFixture {
protected:
    void SetUp() override
    {
        MidiManagerFixture::SetUp();
        router = MIDIRouter::getInstance();
    }
    // The router is deleted before the fixture's own teardown; both pair names are removed on
    // every run, even in tests that never added them.
    void TearDown() override
    {
        delete MIDIRouter::getInstance();
        for (const char* pair : {"Pair A", "Pair B"})
            Pk::MidiInternalPortFactory::getInstance()->removePorts(pair);
        MidiManagerFixture::TearDown();
    }

    // With the third argument true, an alias is returned even for names no port or assign made
    // before, such as "Nowhere"; the tests rely on this for routes between aliases without ports.
    MIDIAlias* in(const char* name) { return aliases->find(name, MIDIAlias::Input, true); }
    MIDIAlias* out(const char* name) { return aliases->find(name, MIDIAlias::Output, true); }
    MIDIRoute* route(int index) { return router->getRoute(index); }
    /** Keys (input) and Synth (output) as listed ports of the fake backend, manager started. */
    void keysAndSynth()
    {
        fake->setPorts({{"Keys", true, "1", "1:0"}, {"Synth", false, "2", "2:0"}});
        start();
    }
    // An empty list when no Synth output object exists, so a check against an empty list also
    // holds when the port was never opened.
    std::vector<Bytes> sentToSynth()
    {
        PkTest::FakeMidiOutput* synth = outputObject("Synth");
        return synth ? synth->sentMessages() : std::vector<Bytes>();
    }

    MIDIRouter* router = nullptr;
};

// ---------------------------------------------------------------- forwarding

TEST_F(MIDIRouterTest, InternalPortDataFollowsTheRoutesFromInputsAndFromOutputs)
{
    auto* internal = Pk::MidiInternalPortFactory::getInstance();
    internal->addPortPair("Pair A");
    internal->addPortPair("Pair B");
    start();
    // The route opens its two ends; the test opens the other end of each pair.
    ASSERT_GE(router->addRoute(alias("Pair A", MIDIAlias::Input), alias("Pair B", MIDIAlias::Output)), 0);
    EXPECT_TRUE(manager->isOpen(index("Pair A", 1), 1));
    EXPECT_TRUE(manager->isOpen(index("Pair B", 0), 0));
    // The test opens the other ends itself: Pair A's output to send into the pair, and Pair B's
    // input to listen.
    request(alias("Pair A", MIDIAlias::Output));
    request(alias("Pair B", MIDIAlias::Input));
    RecordingListener atB;
    manager->addPortListener(index("Pair B", 1), 1, &atB);

    // Out A -> (pair) -> in A -> (route) -> out B -> (pair) -> in B.
    const Bytes note{0x90, 0x3C, 0x40};
    EXPECT_EQ(manager->sendToAlias(alias("Pair A", MIDIAlias::Output), packetOf(note)), 1);
    EXPECT_EQ(atB.received(), std::vector<Bytes>({note}));

    // A route from an output: what is sent to out A also goes to out B.
    MIDIAlias* virtualOut = out("Copy To B");
    aliases->assign("Copy To B", "Pair B", MIDIAlias::Output);
    ASSERT_GE(router->addRoute(alias("Pair A", MIDIAlias::Output), virtualOut), 0);
    const Bytes cc{0xB0, 0x07, 0x64};
    manager->sendToAlias(alias("Pair A", MIDIAlias::Output), packetOf(cc));
    // Through both routes: the input route and the output route.
    EXPECT_EQ(atB.received(), std::vector<Bytes>({note, cc, cc}));
    manager->removePortListener(index("Pair B", 1), 1, &atB);
}

// The lookup lists the destinations of active routes from Keys' input in route order. The disabled
// third route and its unbound "Nowhere" are left out.
TEST_F(MIDIRouterTest, ThruTargetsAreTheDestinationsOfActiveRoutesBoundToTheEntry)
{
    keysAndSynth();
    aliases->assign("Other", "Synth", MIDIAlias::Output);
    router->addRoute(alias("Keys", MIDIAlias::Input), alias("Synth", MIDIAlias::Output));
    router->addRoute(alias("Keys", MIDIAlias::Input), out("Other"));
    router->addRoute(alias("Keys", MIDIAlias::Input), out("Nowhere"));
    router->setFlag(route(2), MIDIRoute::Disabled, true);

    Pk::MIDIAliasList targets;
    router->getThruTargets(index("Keys", 1), 1, targets);
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(targets[0], alias("Synth", MIDIAlias::Output));
    EXPECT_EQ(targets[1], out("Other"));
    // Direction 0 asks about the output with Keys' index, which no route starts from, so the list
    // comes back empty.
    router->getThruTargets(index("Keys", 1), 0, targets);  // the output of that index has no routes
    EXPECT_TRUE(targets.isEmpty());

    inputObject("Keys")->inject({0xC0, 0x05});
    // Both aliases name the Synth port: it gets the message once per route.
    EXPECT_EQ(sentToSynth(), std::vector<Bytes>({{0xC0, 0x05}, {0xC0, 0x05}}));
}

// ---------------------------------------------------------------- loops

namespace {

// Each case lists routes by the letters of output aliases; blocked holds the expected indexes of
// blocked routes in ascending order.
struct LoopCase {
    const char* what;
    std::vector<std::pair<char, char>> routes;  // output aliases named by one letter
    std::vector<int> blocked;                   // indexes of the routes that end up blocked
};

}  // namespace

// The cases show that in a cycle the earliest-listed route is blocked. In the closed diamond, two
// cycles run A-B-D-A and A-C-D-A; blocking A->B alone leaves the second cycle, so A->C is blocked
// too and D->A stays active.
TEST_F(MIDIRouterTest, ExactlyTheRoutesThatCloseACycleAreBlocked)
{
    const std::vector<LoopCase> cases = {
        {"a route to itself", {{'A', 'A'}}, {0}},
        {"direct: the first listed is blocked", {{'A', 'B'}, {'B', 'A'}}, {0}},
        {"through two routes", {{'A', 'B'}, {'B', 'C'}, {'C', 'A'}}, {0}},
        {"a chain is no loop", {{'A', 'B'}, {'B', 'C'}, {'C', 'D'}}, {}},
        {"a diamond is no loop", {{'A', 'B'}, {'A', 'C'}, {'B', 'D'}, {'C', 'D'}}, {}},
        {"a diamond closed at its foot", {{'A', 'B'}, {'A', 'C'}, {'B', 'D'}, {'C', 'D'}, {'D', 'A'}}, {0, 1}},
        // Blocking C->D breaks both cycles; A->B need not be blocked as well.
        {"two cycles sharing routes", {{'A', 'B'}, {'C', 'D'}, {'B', 'C'}, {'D', 'A'}, {'D', 'C'}}, {1}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The router is emptied before each case, so indexes start at 0 again and no earlier route
        // joins a cycle.
        router->clear();
        for (auto [from, to] : c.routes)
            ASSERT_GE(router->addRoute(out(std::string(1, from).c_str()), out(std::string(1, to).c_str())), 0);
        std::vector<int> blocked;
        for (int i = 0; i < router->getCount(); ++i) {
            if (route(i)->isBlocked())
                blocked.push_back(i);
            // No route here is disabled, so each route is active exactly when it is not blocked.
            EXPECT_EQ(route(i)->isActive(), !route(i)->isBlocked());
        }
        EXPECT_EQ(blocked, c.blocked);
    }
}

TEST_F(MIDIRouterTest, RemovingOrDisablingTheOtherRouteOfALoopUnblocksTheFirst)
{
    ChangeCounter changes;
    router->addListener(&changes);
    MIDIAlias *a = out("A"), *b = out("B");
    router->addRoute(a, b);
    router->addRoute(b, a);
    ASSERT_TRUE(route(0)->isBlocked());
    // A reaches B, but nothing reaches C, so a is not reachable to C. B reaches A through the
    // second route, which is not blocked.
    EXPECT_FALSE(router->isReachable(a, out("C")));
    EXPECT_TRUE(router->isReachable(b, a));

    // Disabling the other route removes the cycle, so the first route is unblocked; enabling it
    // again restores the block.
    router->setFlag(route(1), MIDIRoute::Disabled, true);
    EXPECT_FALSE(route(0)->isBlocked());
    router->setFlag(route(1), MIDIRoute::Disabled, false);
    EXPECT_TRUE(route(0)->isBlocked());

    int before = changes.calls;
    // removeRoute returns 1 and sends one change report, with no lock held. The emptied route
    // keeps its index, so the count stays 2, and removing it again by index returns 0.
    EXPECT_EQ(router->removeRoute(b, a), 1);
    EXPECT_FALSE(route(0)->isBlocked());
    EXPECT_TRUE(route(0)->isActive());
    EXPECT_EQ(router->getCount(), 2);  // the emptied route keeps its place
    EXPECT_FALSE(route(1)->isComplete());
    EXPECT_EQ(changes.calls, before + 1);
    EXPECT_EQ(changes.callsUnderLock, 0);
    EXPECT_EQ(router->removeRoute(1), 0);  // already empty
    router->removeListener(&changes);
}

// Both aliases name the Synth port, so a route between them is a loop even though the alias names
// differ. A send reaches the port only once.
TEST_F(MIDIRouterTest, TwoAliasesOfOnePortAreOnePortForTheLoopCheck)
{
    keysAndSynth();
    aliases->assign("My Synth", "Synth", MIDIAlias::Output);
    request(alias("Synth", MIDIAlias::Output));
    // Synth -> My Synth sends the port's data back to the same port.
    router->addRoute(alias("Synth", MIDIAlias::Output), out("My Synth"));
    EXPECT_TRUE(route(0)->isBlocked());
    EXPECT_EQ(manager->sendToAlias(alias("Synth", MIDIAlias::Output), packetOf({0xF8})), 1);
    EXPECT_EQ(sentToSynth(), std::vector<Bytes>({{0xF8}}));

    // Pointed elsewhere, My Synth is another port and the route carries data.
    fake->addPort({"Expander", false, "3", "3:0"});
    rescan();
    aliases->assign("My Synth", "Expander", MIDIAlias::Output);
    EXPECT_FALSE(route(0)->isBlocked());
    manager->sendToAlias(alias("Synth", MIDIAlias::Output), packetOf({0xFA}));
    EXPECT_EQ(outputObject("Expander")->sentMessages(), std::vector<Bytes>({{0xFA}}));
}

TEST_F(MIDIRouterTest, ALoopThatSlipsPastTheRouterIsCutInTheDataPath)
{
    keysAndSynth();
    aliases->assign("My Synth", "Synth", MIDIAlias::Output);
    request(alias("Synth", MIDIAlias::Output));
    // A lookup that ignores the router's blocking: Synth's data goes back to Synth.
    manager->setThruTargetSource([this](int i, int isInput, Pk::MIDIAliasList& list) {
        if (!isInput && i == index("Synth", 0))
            list.add(out("My Synth"));
    });
    manager->sendToAlias(alias("Synth", MIDIAlias::Output), packetOf({0xFE}));
    EXPECT_EQ(sentToSynth().size(), static_cast<size_t>(MidiManager::maxThruDepth + 1));
    EXPECT_GE(reports.count("MIDI OUTPUT 'Synth': MIDI routes form a loop (data lost)"), 1);
    // Unset so later tests use the router's own lookup again.
    manager->setThruTargetSource(nullptr);
}

// ---------------------------------------------------------------- enabling, ports, aliases

TEST_F(MIDIRouterTest, DisablingStopsForwardingAndLetsThePortsCloseWhileTheyStayWatched)
{
    // An active route requests both of its ports. Disabling it releases the requests and closes
    // the ports, but the route stays a watcher of both aliases; enabling it requests them again
    // and drops it as a watcher.
    keysAndSynth();
    MIDIAlias *keys = alias("Keys", MIDIAlias::Input), *synth = alias("Synth", MIDIAlias::Output);
    ASSERT_EQ(router->addRoute(keys, synth), 0);
    EXPECT_EQ(manager->getPortState(keys), MidiManager::StateOpenRequested);
    EXPECT_EQ(manager->getPortState(synth), MidiManager::StateOpenRequested);
    inputObject("Keys")->inject({0x90, 0x40, 0x7F});
    EXPECT_EQ(sentToSynth().size(), 1u);

    router->setFlag(route(0), MIDIRoute::Disabled, true);
    for (MIDIAlias* a : {keys, synth}) {
        EXPECT_EQ(manager->getPortState(a), MidiManager::StateClosed);
        EXPECT_TRUE(a->getWatchers().contains(route(0)));
        EXPECT_FALSE(a->hasRequesters());
    }
    // Synth is opened by the test's own request; the disabled route still forwards nothing.
    request(synth);  // the output open for another reason: still nothing goes through
    const size_t sentBefore = sentToSynth().size();
    inputObject("Keys")->inject({0x90, 0x41, 0x7F});
    EXPECT_EQ(sentToSynth().size(), sentBefore);

    router->setFlag(route(0), MIDIRoute::Disabled, false);
    EXPECT_EQ(manager->getPortState(keys), MidiManager::StateOpenRequested);
    EXPECT_FALSE(keys->getWatchers().contains(route(0)));
    inputObject("Keys")->inject({0x90, 0x42, 0x7F});
    ASSERT_EQ(sentToSynth().size(), sentBefore + 1);
    EXPECT_EQ(sentToSynth().back(), Bytes({0x90, 0x42, 0x7F}));
}

// insert with false leaves an existing route's flags as they were. With true, Hidden and Disabled
// are taken from the new route while Registered stays, so Registered|Disabled becomes
// Registered|Hidden. addRoute clears both flags. A route without a destination gives -1 and is not
// added.
TEST_F(MIDIRouterTest, AddingAnExistingRouteReturnsItsIndexAndOnlyMergesHiddenAndDisabled)
{
    MIDIAlias *keys = in("Keys"), *synth = out("Synth");
    ASSERT_EQ(router->addRoute(keys, synth), 0);
    router->setFlags(route(0), MIDIRoute::Registered | MIDIRoute::Disabled);
    EXPECT_EQ(router->insert(new MIDIRoute(keys, synth, MIDIRoute::Hidden | MIDIRoute::Disabled), false), 0);
    EXPECT_EQ(route(0)->getFlags(), MIDIRoute::Registered | MIDIRoute::Disabled);
    EXPECT_EQ(router->insert(new MIDIRoute(keys, synth, MIDIRoute::Hidden), true), 0);
    EXPECT_EQ(route(0)->getFlags(), MIDIRoute::Registered | MIDIRoute::Hidden);
    EXPECT_EQ(router->addRoute(keys, synth), 0);  // shown and enabled again
    EXPECT_EQ(route(0)->getFlags(), MIDIRoute::Registered);
    EXPECT_EQ(router->getCount(), 1);
    EXPECT_EQ(router->addRoute(keys, nullptr), -1);
    EXPECT_EQ(router->insert(new MIDIRoute(keys, nullptr), true), -1);
    EXPECT_EQ(router->getCount(), 1);
}

TEST_F(MIDIRouterTest, RemovingAnAliasEmptiesEveryRouteThatUsesItUnlessBlockersHoldIt)
{
    keysAndSynth();
    MIDIAlias *keys = alias("Keys", MIDIAlias::Input), *synth = alias("Synth", MIDIAlias::Output);
    router->addRoute(keys, synth);
    router->addRoute(in("Pads"), synth);
    router->addRoute(in("Pads"), out("Drums"));
    MIDIRoute::Blocker held;
    route(2)->addBlocker(&held);
    // A route with a blocker is not removed by index: removeRoute returns 0 and the route stays
    // complete.
    EXPECT_EQ(router->removeRoute(2), 0);
    EXPECT_TRUE(router->hasUserRoutes());

    ChangeCounter changes;
    router->addListener(&changes);
    // Both removals sit inside one alias update, so the router reports a single change at
    // endUpdate.
    aliases->beginUpdate();
    aliases->remove(synth);
    aliases->remove(out("Drums"));
    aliases->endUpdate();
    EXPECT_EQ(changes.calls, 1);
    // Routes using a removed alias are emptied. Keys loses its only remaining route, so it has no
    // requesters or watchers, its port is closed, and an injected message goes nowhere.
    EXPECT_FALSE(route(0)->isComplete());
    EXPECT_FALSE(route(1)->isComplete());
    EXPECT_TRUE(route(2)->isComplete());  // held by its blocker
    EXPECT_FALSE(router->hasUserRoutes());
    EXPECT_FALSE(keys->hasRequestersOrWatchers());
    EXPECT_EQ(manager->getPortState(keys), MidiManager::StateClosed);
    inputObject("Keys")->inject({0x80, 0x40, 0x00});
    EXPECT_TRUE(sentToSynth().empty());

    // With the second argument true, the route held by its blocker is removed anyway, and 1 is
    // returned.
    EXPECT_EQ(router->removeRoute(2, true), 1);
    router->removeListener(&changes);
}

// Changes between beginUpdate and endUpdate are reported once, at endUpdate. Setting a flag to its
// current value reports nothing, and clear reports once.
TEST_F(MIDIRouterTest, ChangesInsideAnUpdateAreReportedOnceWithNoLockHeld)
{
    ChangeCounter changes;
    router->addListener(&changes);
    router->beginUpdate();
    router->addRoute(in("Keys"), out("Synth"));
    router->addRoute(in("Pads"), out("Synth"));
    router->setFlag(route(1), MIDIRoute::Hidden, true);
    EXPECT_EQ(changes.calls, 0);
    router->endUpdate();
    EXPECT_EQ(changes.calls, 1);
    router->setFlag(route(1), MIDIRoute::Hidden, true);  // no change, no report
    EXPECT_EQ(changes.calls, 1);
    router->clear();
    EXPECT_EQ(router->getCount(), 0);
    EXPECT_EQ(changes.calls, 2);
    EXPECT_EQ(changes.callsUnderLock, 0);
    router->removeListener(&changes);
}

// ---------------------------------------------------------------- settings and project files

namespace {

/** "Keys>Synth", with " disabled" and " hidden", for every complete route in list order. */
std::vector<std::string> describeRoutes(MIDIRouter* router)
{
    // Routes that are not complete are skipped, so routes emptied by a removal do not show in the
    // list.
    std::vector<std::string> lines;
    for (int i = 0; i < router->getCount(); ++i) {
        MIDIRoute* r = router->getRoute(i);
        if (!r->isComplete())
            continue;
        std::string line = std::string(r->getFrom()->getName().c_str()) + ">" + r->getTo()->getName().c_str();
        if (r->isDisabled())
            line += " disabled";
        if (r->isHidden())
            line += " hidden";
        lines.push_back(line);
    }
    return lines;
}

std::string tempSettingsPath()
{
    // The process id keeps runs that happen at the same time from sharing one file.
    return std::string(::testing::TempDir()) + "kelo_router_settings_" + std::to_string(::getpid()) + ".pkts";
}

}  // namespace

TEST_F(MIDIRouterTest, RoutesAreSavedBesideTheAliasesAndComeBackFromTheSettingsFile)
{
    keysAndSynth();
    // The alias name holds double quotes, <, > and &, so the saved XML must escape and restore
    // them.
    const char* player = "Player \"1\" <&>";  // every character XML escapes
    aliases->assign(player, "Keys", MIDIAlias::Input);
    router->addRoute(in(player), alias("Synth", MIDIAlias::Output));
    router->addRoute(alias("Keys", MIDIAlias::Input), out("Later"));
    // Route 1 is saved with its Disabled and Hidden flags. Its destination "Later" has no target,
    // and must come back without one.
    router->setFlags(route(1), MIDIRoute::Registered | MIDIRoute::Disabled | MIDIRoute::Hidden);
    // Not kept: a route to a temporary alias, and one that a blocker owns.
    router->addRoute(in("Keys"), aliases->find("Scratch", MIDIAlias::Output, true, MIDIAlias::Temporary));
    router->addRoute(in("Owned"), out("Later"));
    MIDIRoute::Blocker owner;
    route(3)->addBlocker(&owner);

    const std::string path = tempSettingsPath();
    {
        Kelo::KIniFile ini(path.c_str());
        // A list-form key from an older file must be dropped when the routes are saved in XML
        // form.
        ini.setString(MIDIRouter::routesSection, "In0", "left from an older file");
        Pk::MidiMasterLink::saveMidiSettings(ini);
        ASSERT_TRUE(ini.save());
        EXPECT_FALSE(ini.hasKey(MIDIRouter::routesSection, "In0"));
        std::string xml = ini.getString(MIDIRouter::routesSection, MIDIRouter::routesKey).c_str();
        EXPECT_EQ(xml.rfind("<MIDIRoutes><Route>", 0), 0u) << xml;
        // The route to the Temporary alias and the route held by a blocker are not written.
        EXPECT_EQ(xml.find("Scratch"), std::string::npos);
        EXPECT_EQ(xml.find("Owned"), std::string::npos);
    }
    // The blocker is taken off before the router is deleted and read back from the file.
    route(3)->removeBlocker(&owner);

    // A fresh start of the device layer reads the file.
    delete MIDIRouter::getInstance();
    delete MidiManager::getInstance();
    delete Pk::MIDIAliasManager::getInstance();
    manager = MidiManager::getInstance();
    aliases = Pk::MIDIAliasManager::getInstance();
    manager->addFactory(fake.get(), false);
    start();
    Kelo::KIniFile ini(path.c_str());
    ASSERT_TRUE(ini.load());
    Pk::MidiMasterLink::loadMidiSettings(ini);
    // Loading the routes creates the router again, so the pointer is fetched anew.
    ASSERT_TRUE(MIDIRouter::exists());
    router = MIDIRouter::getInstance();

    // Only the two kept routes come back, in their saved order, with the flags of the second.
    EXPECT_EQ(describeRoutes(router), std::vector<std::string>({std::string(player) + ">Synth", "Keys>Later disabled hidden"}));
    EXPECT_EQ(route(0)->getFrom()->getTarget(), "Keys");
    EXPECT_TRUE(route(0)->getTo()->isDeviceAlias());
    EXPECT_FALSE(route(1)->getTo()->hasTarget());
    inputObject("Keys")->inject({0x90, 0x30, 0x60});
    EXPECT_EQ(sentToSynth(), std::vector<Bytes>({{0x90, 0x30, 0x60}}));

    // Saved again without routes, the section goes.
    router->clear();
    Pk::MidiMasterLink::saveMidiSettings(ini);
    EXPECT_FALSE(ini.hasSection(MIDIRouter::routesSection));
    std::remove(path.c_str());
}

namespace {

// keys are written into the project's routes section; routes is the expected describeRoutes
// output; errors are the expected messages in order.
struct ProjectCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> keys;  // of the section "MIDI.routes"
    std::vector<std::string> routes;
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(MIDIRouterTest, AProjectSectionReplacesTheRoutesInEitherForm)
{
    // The second Route has no To and the third has an input with an unknown Type, so only the
    // first can be read. Its Device attribute gives Synth the target "Synth 2".
    const std::string twoRoutes =
        "<MIDIRoutes><Route Disabled=\"Y\"><From Name=\"Keys\" Type=\"in\"/>"
        "<To Name=\"Synth\" Type=\"out\" Device=\"Synth 2\"/></Route>"
        "<Route Hidden=\"1\"><From Name=\"Keys\" Type=\"in\"/></Route>"
        "<Route><From Name=\"Pads\" Type=\"sideways\"/><To Name=\"Synth\" Type=\"out\"/></Route></MIDIRoutes>";
    // The list form reads In0/Out0, In1/Out1, and so on, and stops at the first empty name; a pair
    // whose name holds a double quote is skipped, and reading goes on. Each failed XML route adds
    // "invalid route definition.", after any alias error, so the third route gives two messages.
    const std::vector<ProjectCase> cases = {
        {"list form; a name with a double quote is dropped",
         {{"In0", "Keys"}, {"Out0", "Synth"}, {"In1", "Pads"}, {"Out1", "Bad\"Name"}, {"In2", "Pads"}, {"Out2", "Drums"}},
         {"Keys>Synth", "Pads>Drums"},
         {}},
        {"list form ends at the first empty name", {{"In0", "Keys"}, {"Out0", ""}, {"In1", "Pads"}, {"Out1", "Drums"}}, {}, {}},
        {"the list form wins over the XML form", {{"In0", "Keys"}, {"Out0", "Drums"}, {"Routes", twoRoutes.c_str()}}, {"Keys>Drums"}, {}},
        {"XML form", {{"Routes", twoRoutes.c_str()}}, {"Keys>Synth disabled"},
         {"invalid route definition.", "Alias Pads: does not define alias type in XML.", "invalid route definition."}},
        {"XML of another kind", {{"Routes", "<Presets><Route/></Presets>"}}, {},
         {"MIDI routes: the document is a \"Presets\", not \"MIDIRoutes\"."}},
        {"no XML at all", {{"Routes", "<MIDIRoutes"}}, {}, {"MIDI routes cannot be read: unmatched tags"}},
        {"an empty section", {}, {}, {}},
    };
    for (const ProjectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A "Before" route is added before each case; describeRoutes shows whether the project
        // replaced all routes, even for an empty section.
        router->addRoute(in("Before"), out("Before"));
        Kelo::KIniFile project;
        for (auto [key, value] : c.keys)
            project.setString(MIDIRouter::routesSection, key, value);
        Kelo::KStringList errors;
        router->loadFromProject(project, &errors);
        EXPECT_EQ(describeRoutes(router), c.routes);
        std::vector<std::string> got;
        for (const Kelo::KString& e : errors)
            got.emplace_back(e.c_str());
        EXPECT_EQ(got, c.errors);
    }
    // The list form made its aliases without targets; the XML form gave Synth one.
    EXPECT_FALSE(alias("Keys", MIDIAlias::Input)->hasTarget());
    EXPECT_FALSE(alias("Drums", MIDIAlias::Output)->hasTarget());
    EXPECT_EQ(alias("Synth", MIDIAlias::Output)->getTarget(), "Synth 2");
}

// ---------------------------------------------------------------- threads

TEST_F(MIDIRouterTest, ForwardingGoesOnWhileTheRoutesChangeOnAnotherThread)
{
    keysAndSynth();
    MIDIAlias *keys = alias("Keys", MIDIAlias::Input), *synth = alias("Synth", MIDIAlias::Output);
    request(keys);
    request(synth);
    aliases->assign("Other", "Synth", MIDIAlias::Output);
    router->addRoute(keys, synth);
    // Holding the shared_ptr keeps the input object alive while the backend thread injects into
    // it.
    std::shared_ptr<Pk::MidiDeviceBase> keysPort = manager->getDevice(index("Keys", 1), 1);
    auto* input = dynamic_cast<PkTest::FakeMidiInput*>(keysPort.get());
    ASSERT_NE(input, nullptr);

    std::atomic<bool> running{true};
    // This thread injects note-ons without pause, playing the backend, while the main thread
    // changes routes and aliases.
    std::thread backend([&] {
        while (running.load())
            input->inject({0x90, 0x3C, 0x40});
    });
    for (int round = 0; round < 200; ++round) {
        // Route 0 is disabled on even rounds. A route to "Other" is added every third round and
        // removed otherwise. Every fifth round "Other" is retargeted: to "Nowhere" on multiples of
        // ten, otherwise to Synth.
        router->setFlag(route(0), MIDIRoute::Disabled, round % 2 == 0);
        if (round % 3 == 0)
            router->addRoute(keys, out("Other"));
        else
            router->removeRoute(keys, out("Other"));
        if (round % 5 == 0)
            aliases->assign("Other", round % 10 == 0 ? "Nowhere" : "Synth", MIDIAlias::Output);
    }
    router->setFlag(route(0), MIDIRoute::Disabled, false);
    const size_t sent = sentToSynth().size();
    // With route 0 enabled again, forwarding must still work: more than ten further messages have
    // to reach Synth within waitUntil.
    EXPECT_TRUE(waitUntil([&] { return sentToSynth().size() > sent + 10; }));
    // The loop flag is cleared before join, so the backend thread ends.
    running.store(false);
    backend.join();
}
