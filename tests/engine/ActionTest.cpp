// Actions: text forms both ways, descriptions, matching and execution.
#include "EngineTestSupport.h"
#include "engine/actions/PKA_MIDIPort.h"
#include "engine/actions/PKA_MIDIRouter.h"
#include "engine/actions/PKA_Preset.h"
#include "engine/actions/PKA_Project.h"
#include "foundation/log/TLogListener.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIRouter.h"

using namespace enginetest;

namespace {

// Shares the engine fixture's loaded project, engine and error collector; the tests that do not
// load a project build their actions directly and run them against the engine context.
class ActionTest : public EngineFixture {};

TEST_F(ActionTest, TextFormsLoadAndWriteBack)
{
    // Each case is one serialized action, the direction it is created for and the text describe()
    // must give. In every case the four digits before a name equal its length: "Keys" 4, "Synth"
    // 5, "Verse Two" 9.
    struct Case {
        const char* text;
        bool incoming;
        const char* description;
    };
    const Case cases[] = {
        {"None", true, "(none)"},
        {"MIPo00i0004Keys", true, "Plugged in MIDI INPUT \"Keys\""},
        {"MIPo04o0005Synth", true, "Open Error: MIDI OUTPUT \"Synth\""},
        {"MIPo01i0004Keys", false, "Unassign MIDI INPUT alias \"Keys\""},
        {"MIPo02i0000", false, "Restart MIDI port \"(none)\""},
        {"Pres020009Verse Two", false, "activate only preset \"Verse Two\""},
        {"Pres03-4", false, "activate only preset number -4"},
        {"Pres07xx", true, "deactivate preset number xx"},
        {"Pres080000", true, "on activation of this preset"},
        {"Pres090000", false, "deactivate this preset"},
        {"EnDi00", false, "Project Disable"},
        {"EnDi03", true, "Project Closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The action class is picked from the text alone; the incoming flag is passed through, and
        // the clone must keep it (checked below).
        std::unique_ptr<Pk::TTransAction> action(Pk::createAction(c.text, c.incoming));
        ASSERT_NE(action, nullptr);
        Pk::TMessageCollector errs;
        // A successful load returns a positive count and reports nothing; toText() must then give
        // back the exact text it read, so the form is lossless both ways.
        EXPECT_GT(action->load(c.text, &errs), 0);
        EXPECT_TRUE(errs.messages.empty());
        EXPECT_EQ(action->toText(), c.text);
        EXPECT_EQ(action->describe(), c.description);
        // The clone is compared by its text and direction only, showing that it carries the loaded
        // state and not just the class.
        std::unique_ptr<Pk::TTransAction> copy(action->clone());
        EXPECT_EQ(copy->toText(), c.text);
        EXPECT_EQ(copy->isIncoming(), c.incoming);
    }
}

TEST_F(ActionTest, CorruptTextsAreReported)
{
    // Each case is a text whose prefix is known but whose body is rejected, with the one message
    // the load must report; a null message means createAction itself returns no object.
    struct Case {
        const char* text;
        bool incoming;
        const char* message;
    };
    // The operation is valid or not per direction: "MIPo03i" is corrupt when outgoing, yet the
    // port tracker test below loads it as an incoming action. "Pres03" fails because the number
    // after the operation is missing.
    const Case cases[] = {
        {"Nope", true, nullptr},  // no such code
        {"MIPo05i0004Keys", true, "corrupt MIDI port action"},
        {"MIPo03i0004Keys", false, "corrupt MIDI port action"},
        {"MIPo00x0004Keys", true, "corrupt MIDI port action"},
        {"MIPo00o00000003Out", false, "port to be assigned is empty"},
        {"Pres0A0000", false, "corrupt preset action"},
        {"Pres03", false, "corrupt preset action"},
        {"EnDi04", false, "corrupt project action"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<Pk::TTransAction> action(Pk::createAction(c.text, c.incoming));
        if (!c.message) {
            EXPECT_EQ(action, nullptr);
            continue;
        }
        ASSERT_NE(action, nullptr);
        Pk::TMessageCollector errs;
        // A rejected load returns 0 and reports exactly one message, whose text sits in the pair's
        // second member.
        EXPECT_EQ(action->load(c.text, &errs), 0);
        ASSERT_EQ(errs.messages.size(), 1u);
        EXPECT_EQ(errs.messages[0].second, c.message);
    }
}

TEST_F(ActionTest, PresetNumberFromAVariable)
{
    // Only preset A starts active; its translator runs "Pres05gb" on each 0x90 message, naming the
    // preset through a variable instead of a number.
    load(project(preset(0, "A", true, {{"", "TMid90", "Pres05gb", ""}}) + preset(1, "B", false, {}) +
                 preset(2, "C", false, {})));
    // The value 2 written here is what "Pres05gb" must read at execution time; the test expects
    // preset 2 to become active.
    engine->getContext().setVariable(11, 2, nullptr);
    Recorder::get().clear();
    midi({0x90, 1, 1});  // preset actions leave the MIDI thread
    settle();
    EXPECT_TRUE(engine->getHandler().getPreset(2)->isActive());
    // Unlike the "activate only" operation, this action leaves preset A active and preset B
    // untouched.
    EXPECT_TRUE(engine->getHandler().getPreset(0)->isActive());
    EXPECT_FALSE(engine->getHandler().getPreset(1)->isActive());
}

TEST_F(ActionTest, PortAssignChangesTheAliasOnceAndRefusesDeviceAliases)
{
    // The outgoing action retargets output alias "Monitor" to "Speaker" when a 0x90 message
    // arrives.
    load(project(preset(0, "A", true, {{"", "TMid90", "MIPo00o0007Monitor0007Speaker", ""}})));
    Pk::MIDIAlias* alias = Pk::MIDIAliasManager::getInstance()->find("Monitor", Pk::MIDIAlias::Output);
    ASSERT_NE(alias, nullptr);
    midi({0x90, 1, 1});
    settle();
    EXPECT_EQ(alias->getTarget(), "Speaker");

    // A second action with the same text is run by hand after the MIDI-triggered one already moved
    // the alias, so it finds nothing to change.
    Pk::PKA_MIDIPort assign(false);
    ASSERT_GT(assign.load("MIPo00o0007Monitor0007Speaker", nullptr), 0);
    Pk::TRuntimeEvent event;
    event.context = &engine->getContext();
    EXPECT_FALSE(assign.executeOutgoing(event));  // already there: nothing changed

    Pk::PKA_MIDIPort device(false);
    ASSERT_GT(device.load("MIPo00o0006Device0005Other", nullptr), 0);
    // After this retarget the alias reports itself as a device alias, and the action must neither
    // succeed nor move its target.
    Pk::MIDIAliasManager::getInstance()->retarget("Device", Pk::MIDIAlias::Output, "Device", "Device", false);
    ASSERT_TRUE(device.alias->isDeviceAlias());
    EXPECT_FALSE(device.executeOutgoing(event));
    EXPECT_EQ(device.alias->getTarget(), "Device");
}

TEST_F(ActionTest, PortEventsMatchByDirectionOperationAndBoundIndex)
{
    // Loading an incoming port action is expected to register it with the shared tracker, which
    // then holds one entry and is subscribed to port notices.
    Pk::PKA_MIDIPort plugged(true);
    ASSERT_GT(plugged.load("MIPo00i0004Keys", nullptr), 0);
    EXPECT_EQ(Pk::PKA_MIDIPortTracker::instance().trackedCount(), 1);
    EXPECT_TRUE(Pk::PKA_MIDIPortTracker::instance().isSubscribed());
    // Matching compares the event index with the index the alias is bound to, so the alias is
    // bound to 3 first and unbound at the end to leave the shared alias clean.
    plugged.alias->bindTo(3, 0x1234);
    Pk::TRuntimeEvent event;
    event.type = Pk::EventMidiPort;
    event.index = 3;
    // The event code holds the direction shifted above bit 16 and the operation in the low bits.
    // Only direction Input, operation 0 and index 3 match this action; each following change
    // breaks exactly one of the three.
    event.code = (Pk::MIDIAlias::Input << 16) | 0;
    EXPECT_TRUE(plugged.matchIncoming(event));
    event.code = (Pk::MIDIAlias::Output << 16) | 0;
    EXPECT_FALSE(plugged.matchIncoming(event));
    event.code = (Pk::MIDIAlias::Input << 16) | 1;
    EXPECT_FALSE(plugged.matchIncoming(event));
    event.code = (Pk::MIDIAlias::Input << 16) | 0;
    event.index = 4;
    EXPECT_FALSE(plugged.matchIncoming(event));
    plugged.alias->unbind();
}

}  // namespace

namespace {

// Captures log lines under a mutex, since the engine may log from other threads.
class LogLines : public Pk::TDefaultLogListener {
public:
    void log(const Kelo::KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text.c_str());
    }
    // Swapping with an empty vector hands back the lines so far and leaves none behind, so each
    // step compares only its own output.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(ActionTest, RouterActionsChangeRoutesAndSayWhatWasThereAlready)
{
    LogLines log;
    // The step checks below depend on this listener receiving every line; logging is switched off
    // again before the listener leaves scope.
    engine->getContext().setLogging(&log, true);
    Pk::TRuntimeEvent event;
    event.context = &engine->getContext();
    // Preset 0 and translator 1 appear as "00.01" in every expected line.
    event.presetIndex = 0;
    event.translatorIndex = 1;
    struct Step {
        const char* text;
        bool result;
        const char* line;
    };
    // Steps run in order against shared route state: a repeated add, enable, disable or remove
    // still returns true but logs what was there already. Enabling a route that was never added
    // returns false and logs an error.
    const Step steps[] = {
        {"MRte00i0004Keyso0005Synth", true, "OUT  00.01: Add MIDI Route: IN Keys --> OUT Synth"},
        {"MRte00i0004Keyso0005Synth", true, "OUT  00.01: Add MIDI Route: IN Keys --> OUT Synth (route already existed)"},
        {"MRte02i0004Keyso0005Synth", true,
         "OUT  00.01: Enable MIDI Route: IN Keys --> OUT Synth (was already enabled)"},
        {"MRte03i0004Keyso0005Synth", true, "OUT  00.01: Disable MIDI Route: IN Keys --> OUT Synth"},
        {"MRte03i0004Keyso0005Synth", true,
         "OUT  00.01: Disable MIDI Route: IN Keys --> OUT Synth (was already disabled)"},
        {"MRte01i0004Keyso0005Synth", true, "OUT  00.01: Remove MIDI Route: IN Keys --> OUT Synth"},
        {"MRte01i0004Keyso0005Synth", true,
         "OUT  00.01: Remove MIDI Route: IN Keys --> OUT Synth (route did not exist)"},
        {"MRte02i0004Keyso0003Pad", false,
         "OUT  00.01: ERROR: Enable MIDI Route: IN Keys --> OUT Pad: route does not exist"},
        {"MRte00xo0005Synth", false, "OUT  00.01: ERROR: no MIDI ports set."},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        Pk::PKA_MIDIRouter action(false);
        ASSERT_GT(action.load(s.text, nullptr), 0);
        EXPECT_EQ(action.executeOutgoing(event), s.result);
        EXPECT_EQ(log.take(), std::vector<std::string>({s.line}));
    }
    engine->getContext().setLogging(nullptr, false);
    Pk::PKA_MIDIRouter unset(false);
    ASSERT_GT(unset.load("MRte00xo0005Synth", nullptr), 0);
    // A missing input port is written back as an empty name ("i0000"), so the loaded text
    // "MRte00xo0005Synth" does not round-trip.
    EXPECT_EQ(unset.toText(), "MRte00i0000o0005Synth");
}

}  // namespace

namespace {

TEST_F(ActionTest, PortTrackerTurnsPortNoticesIntoEngineEvents)
{
    // Three incoming port actions: plugged and closed on input "Keys", and plugged on an output
    // with the same name, which no input notice may fire.
    load(project(preset(0, "A", true,
                        {{"", "MIPo00i0004Keys", rec("keys plugged"), ""},
                         {"", "MIPo03i0004Keys", rec("keys closed"), ""},
                         {"", "MIPo00o0004Keys", rec("output plugged"), ""}})));
    Pk::MIDIAlias* keys = Pk::MIDIAliasManager::getInstance()->find("Keys", Pk::MIDIAlias::Input);
    ASSERT_NE(keys, nullptr);
    // Notices are matched by index, so only port 5 is tied to "Keys"; the notice for port 6 fires
    // nothing.
    keys->bindTo(5, 0x1234);
    Pk::PKA_MIDIPortTracker& tracker = Pk::PKA_MIDIPortTracker::instance();
    EXPECT_TRUE(tracker.isSubscribed());
    tracker.portAppeared(nullptr, 5, 1);
    tracker.portAppeared(nullptr, 6, 1);  // another port
    tracker.portClosed(5, 1);
    settle();
    EXPECT_EQ(Recorder::get().labels(), std::vector<std::string>({"keys plugged", "keys closed"}));
    keys->unbind();
    // Clearing the project removes the incoming port actions, and the tracker is expected to
    // unsubscribe when none is left.
    engine->getHandler().clear();
    EXPECT_FALSE(tracker.isSubscribed());  // the last incoming port action went with the project
}

}  // namespace
