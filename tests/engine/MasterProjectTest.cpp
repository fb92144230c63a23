// The engine master's side of the project, with the real engine: what the
// master's listeners hear when a project is loaded, replaced, refused and
// closed, "Project closed." in the engine's log, a project that an action
// closes on the runtime dispatcher, and the "plugged in" events that the MIDI
// port actions of a project get when it starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "app/PKMasterListener.h"
#include "app/TPKMaster.h"
#include "engine/EngineContext.h"
#include "engine/EngineMasterLink.h"
#include "engine/TTransEngine.h"
#include "foundation/log/TLogListener.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/internal/MidiInternalPortFactory.h"

using Kelo::KString;
using Pk::TPKMaster;
using namespace enginetest;

namespace {

using Calls = std::vector<std::string>;

// The project notifications a master listener hears, with the file name.
class ProjectCalls : public Pk::PKMasterListener {
public:
    // Each callback records only the file name, so expectations do not depend on the temporary
    // directory.
    void projectLoading(const KString& path) override { add("loading " + name(path)); }
    void projectLoaded(const KString& path) override { add("loaded " + name(path)); }
    void projectActivated(const KString& path) override { add("activated " + name(path)); }
    void projectAboutToChange() override { add("about to change"); }
    void projectClosed() override { add("closed"); }
    // Swaps the list out under the lock: the caller gets everything since the last take, and the
    // list is left empty.
    Calls take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Calls taken;
        taken.swap(calls);
        return taken;
    }

private:
    static std::string name(const KString& path) { return path.fileName().c_str(); }
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
    Calls calls;
};

// The engine's log lines, written on the engine's threads.
class EngineLog : public Pk::TDefaultLogListener {
public:
    // Called on engine threads, hence the mutex.
    void log(const KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text.c_str());
    }
    // Counts lines that equal text exactly, not lines that contain it.
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines)
            n += line == text ? 1 : 0;
        return n;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// "TClo": an outgoing action that unloads the project it belongs to. It needs
// event level 3, so it runs on the runtime dispatcher.
class CloseProjectAction : public Pk::TTransAction {
public:
    using TTransAction::TTransAction;
    KString describe() const override { return "close the project"; }
    KString toText() const override { return "TClo"; }
    // Consumes only the four-character code.
    int load(const KString&, Kelo::ErrorMessageCallback*) override { return 4; }
    bool executeOutgoing(Pk::TRuntimeEvent& event) override
    {
        // Clears the handler through the event's context, unloading the project while that
        // project's own translator runs.
        event.context->handler->clear();
        return true;
    }
    int typeId() const override { return 11; }
    int requiredLevel() const override { return 3; }
    int directionMask() const override { return Pk::MayBeOutgoing; }
};

// Same registration pattern as the test actions, with type id 11 matching typeId.
void registerCloseAction()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Pk::TActionDescriptor d{};
    d.size = sizeof(d);
    for (int i = 0; i < 4; ++i)
        d.code[i] = "TClo"[i];
    d.factory = [](bool incoming) -> Pk::TTransAction* { return new CloseProjectAction(incoming); };
    d.typeId = 11;
    d.directionMask = Pk::MayBeOutgoing;
    Pk::registerActionType(&d);
}

class MasterProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Trace output is discarded during the test; TearDown sets the sink back to null.
        Kelo::setTraceSink([](const KString&) {});
        registerTestActions();
        registerCloseAction();
        Recorder::get().clear();
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array; the
        // result is copied into dir.
        char tmpl[] = "/tmp/kelo-master-project-XXXXXX";
        dir = mkdtemp(tmpl);
        master = Pk::getMaster();
        // Points the settings file into the temporary directory.
        carryOut("-settings \"" + dir + "/s.pkts\"");
        // With no project given, advancing toward ProjectOpen leaves the master Running, as the
        // assertion checks.
        quietly([this] { master->advanceTo(TPKMaster::ProjectOpen); });
        ASSERT_EQ(master->getState(), TPKMaster::Running);
        engine = Pk::getMasterEngine();
        ASSERT_NE(engine, nullptr);
        engine->getContext().setLogging(&engineLog, true);
        // The listener is added last, so the notifications from setup are not in calls.
        Pk::PKMasterListener::addMasterListener(&calls);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the listener, the engine logging (only while an engine still
        // exists), the test port, the master, then the directory.
        Pk::PKMasterListener::removeMasterListener(&calls);
        if (Pk::getMasterEngine())
            Pk::getMasterEngine()->getContext().setLogging(nullptr, false);
        Pk::MidiInternalPortFactory::getInstance()->removePorts("Keys");
        quietly([] { Pk::destroyMaster(); });
        ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
        Kelo::setTraceSink(nullptr);
    }
    template <typename Fn>
    void quietly(Fn work)
    {
        ::testing::internal::CaptureStdout();
        work();
        // work may have destroyed the master, as TearDown's destroyMaster does, so the log is
        // flushed only while it is alive.
        if (Pk::isMasterAlive())
            master->flushLog();
        ::testing::internal::GetCapturedStdout();
    }
    void carryOut(const std::string& commandLine)
    {
        quietly([&] {
            master->setCommandLine(commandLine.c_str());
            master->applyParameters();
        });
    }
    std::string write(const char* name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete when the path is returned.
        std::ofstream(path) << text;
        return path;
    }
    void settle() { ASSERT_TRUE(engine->getDispatcher().waitIdle(5000)); }

    std::string dir;
    TPKMaster* master = nullptr;
    Pk::TTransEngine* engine = nullptr;
    ProjectCalls calls;
    EngineLog engineLog;
};

TEST_F(MasterProjectTest, ListenersHearALoadItsStartAReplacementARefusalAndTheClose)
{
    const std::string live = write("live.pktp", project(preset(0, "Live", true, {}) + preset(1, "Rest", false, {})));
    const std::string extra = write("extra.pktp", project(preset(0, "Extra", true, {})));
    // Lacks Version, so loading it is refused.
    const std::string broken = write("broken.pktp", "[Project]\nAuthor=no version\n");

    carryOut("-project \"" + live + "\"");
    // A first load closes nothing, so there is no "about to change" or "closed".
    EXPECT_EQ(calls.take(), (Calls{"loading live.pktp", "loaded live.pktp", "activated live.pktp"}));
    EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);
    EXPECT_EQ(engineLog.count("Project closed."), 0);

    // Another project replaces it: the old one is closed on the way.
    carryOut("-project \"" + extra + "\"");
    EXPECT_EQ(calls.take(), (Calls{"loading extra.pktp", "about to change", "closed", "loaded extra.pktp",
                                   "activated extra.pktp"}));
    EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);
    EXPECT_STREQ(master->getProjectPath().c_str(), extra.c_str());

    // A broken file is tried and the open project stays, not started again.
    carryOut("-addproject \"" + broken + "\"");
    // No "activated" and no close: the refused file leaves extra.pktp open.
    EXPECT_EQ(calls.take(), (Calls{"loading broken.pktp", "loaded broken.pktp"}));
    EXPECT_EQ(master->getState(), TPKMaster::ProjectOpen);
    EXPECT_STREQ(master->getProjectPath().c_str(), extra.c_str());

    // The replacement above may already have logged a close, so only the increase is checked.
    const int closedBefore = engineLog.count("Project closed.");
    carryOut("-closeProject");
    EXPECT_EQ(calls.take(), (Calls{"about to change", "closed"}));
    EXPECT_EQ(master->getState(), TPKMaster::Running);
    EXPECT_EQ(engineLog.count("Project closed."), closedBefore + 1);

    // Nothing open: nothing to tell.
    carryOut("-closeProject");
    // Closing with nothing open sends no notification and logs no close.
    EXPECT_EQ(calls.take(), Calls{});
    EXPECT_EQ(engineLog.count("Project closed."), closedBefore + 1);
}

TEST_F(MasterProjectTest, AProjectThatAnActionClosesReachesTheMaster)
{
    const std::string path =
        write("closing.pktp", project(preset(0, "Closer", true, {{"", "TMid90", "TClo", ""}})));
    carryOut("-project \"" + path + "\"");
    ASSERT_EQ(master->getState(), TPKMaster::ProjectOpen);
    // Drops the load notifications, so only the close is checked later.
    calls.take();

    // The note fires the action on the runtime dispatcher, which unloads the project.
    const std::vector<uint8_t> note{0x90, 0x3C, 0x40};
    Pk::MidiPacket packet(note.data(), static_cast<int32_t>(note.size()));
    int passOn = 1;
    // 90 3C 40 matches the "TMid90" translator, whose "TClo" action needs level 3.
    engine->processMessage(nullptr, packet, passOn);
    // Waits for the dispatcher, where the level-3 close runs.
    settle();

    EXPECT_EQ(engine->getHandler().getPresetCount(), 0);
    EXPECT_EQ(calls.take(), (Calls{"about to change", "closed"}));
    EXPECT_EQ(master->getState(), TPKMaster::Running);
    EXPECT_TRUE(master->getProjectPath().isEmpty());
    // Exactly one close line, even though the close began inside the engine and not through the
    // master.
    EXPECT_EQ(engineLog.count("Project closed."), 1);
}

TEST_F(MasterProjectTest, PortActionsHearThePresentPortsWhenTheProjectStarts)
{
    Pk::MidiManager* midi = Pk::MidiManager::getInstance();
    // Creates an internal port pair named Keys; the rescan makes the MIDI manager see it before
    // the lookup.
    Pk::MidiInternalPortFactory::getInstance()->addPortPair("Keys");
    quietly([midi] { midi->rescan(true, true); });
    const int keysIndex = midi->findPort("Keys", 1);
    ASSERT_GE(keysIndex, 0);
    ASSERT_TRUE(midi->isPresent(keysIndex, 1));
    // Binds the Keys input alias to that port, so the project's port translators refer to a
    // present port.
    Pk::MIDIAliasManager::getInstance()->assign("Keys", "Keys", Pk::MIDIAlias::Input);
    Pk::MIDIAlias* keys = Pk::MIDIAliasManager::getInstance()->find("Keys", Pk::MIDIAlias::Input);
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->getBoundIndex(), keysIndex);

    const std::string path = write("ports.pktp", project(preset(0, "Ports", true,
                                                                {{"", "MIPo00i0004Keys", rec("keys plugged in"), ""},
                                                                 {"", "MIPo01i0004Keys", rec("keys unplugged"), ""}})));
    carryOut("-project \"" + path + "\"");
    settle();
    // Only the first label, since Keys is present when the project starts.
    EXPECT_EQ(Recorder::get().labels(), std::vector<std::string>{"keys plugged in"});

    // Started again: the ports are told again.
    Recorder::get().clear();
    // Restarting the loaded project must deliver the same event again; the recorder was cleared so
    // only the new one counts.
    quietly([this] { EXPECT_TRUE(master->activateCurrentProject()); });
    settle();
    EXPECT_EQ(Recorder::get().labels(), std::vector<std::string>{"keys plugged in"});
}

TEST_F(MasterProjectTest, OnlyAProjectWithPresetsStartsAndItsDocumentsLieBesideIt)
{
    // With no project: no presets, activation fails and there are no documents.
    EXPECT_FALSE(master->hasPresets());
    EXPECT_FALSE(master->activateProject(true));
    EXPECT_FALSE(master->hasProjectDocuments());

    const std::string path = write("song.pktp", project(preset(0, "Song", true, {})));
    // The project path is passed without an option.
    carryOut("\"" + path + "\"");
    ASSERT_TRUE(master->hasPresets());
    // Documents are matched on the project's base name with a document extension: "song.pdf"
    // counts, but "other.txt" and "song.pktp.txt" do not.
    write("other.txt", "not this project's");
    write("song.pktp.txt", "nor this");
    EXPECT_FALSE(master->hasProjectDocuments());
    write("song.pdf", "notes");
    EXPECT_TRUE(master->hasProjectDocuments());

    Kelo::KStringList extensions;
    TPKMaster::documentExtensions(extensions);
    // The exact order of the list is checked.
    EXPECT_STREQ(extensions.join(" ").c_str(), ".txt .pdf .html .htm .rtf .ppt .doc .url");

    calls.take();
    carryOut("-closeProject");
    // After the close, documents and activation both go away with the project.
    EXPECT_FALSE(master->hasProjectDocuments());
    EXPECT_FALSE(master->activateProject(true));
    EXPECT_EQ(calls.take(), (Calls{"about to change", "closed"}));
}

}  // namespace
