// The ".pktp" reader: a project written by hand loads with its properties,
// ports, presets, translators and options; damaged translator parts are kept
// and reported with their place; broken files are refused with path and line
// and change nothing.
#include <algorithm>
#include <fstream>

#include "EngineTestSupport.h"
#include "app/PkException.h"
#include "engine/ProjectText.h"
#include "engine/actions/PKA_MIDIPort.h"
#include "engine/actions/PKA_Preset.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIRouter.h"

using namespace enginetest;

namespace {

// Adds a handler accessor and texts(), which lists the collected message texts in order.
class ProjectReaderTest : public EngineFixture {
protected:
    Pk::TPresetHandler& handler() { return engine->getHandler(); }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const auto& m : messages.messages)
            out.push_back(m.second.c_str());
        return out;
    }
};

// Written by hand in the file format: counted names are 4 hex digits of length.
const char* const handWritten =
    "[Project]\n"
    "Version=2\n"
    "Author=Ann Example\n"
    "Comments=two\\nlines \\x41\\x00\\0!\n"
    "Properties=<Props><P Key=\"Studio\">B</P><P Key=\"\">ignored</P><P Key=\"Empty\"></P></Props>\n"
    "DefaultInPorts=MIDA00010004Keys\n"
    "DefaultOutPorts=MIDA00020005Synth0003Pad\n"
    "\n"
    "[Preset.0]\n"
    "Name=  Live  \n"
    "Active=1\n"
    "DefaultInPorts=MIDA00010004Keys\n"
    "Name0=on plug\n"
    "Incoming0=MIPo00i0004Keys\n"
    "Outgoing0=Pres05gb\n"
    "Options0=Actv00Stop01Dlay250:Millis\n"
    "Options1=OutO01\n"
    "Name2=later\n"
    "Incoming2=EnDi01\n"
    "Outgoing2=MIPo00o0005Synth0007Other 1\n"
    "Options2=Dlaygb:Seconds\n"
    "\n"
    "[Preset.1]\n"
    "Name=(always active)\n"
    "\n"
    "[Preset.3]\n"
    "Name=not read: 2 is missing\n"
    "\n"
    "[MIDI.routes]\n"
    "In0=Keys\n"
    "Out0=Synth\n";

TEST_F(ProjectReaderTest, HandWrittenProjectLoads)
{
    // Returns 2, the presets read; reading stops at the gap before Preset.3.
    EXPECT_EQ(handler().loadText(handWritten, "/p/hand.pktp", &messages, false, true), 2);
    EXPECT_TRUE(messages.messages.empty()) << messages.messages[0].second.c_str();
    EXPECT_EQ(handler().getProperty("Author"), "Ann Example");
    // "\n" becomes a newline, \x41 gives A, and \x00 and \0 are dropped: "two\nlines A!".
    EXPECT_EQ(handler().getProperty("Comments"), "two\nlines A!");
    // The property with an empty key is ignored; one with an empty value is kept.
    EXPECT_EQ(handler().getProperty("Studio"), "B");
    EXPECT_EQ(handler().getProperty("Empty"), "");
    EXPECT_EQ(handler().getProjectPath(), "/p/hand.pktp");
    ASSERT_EQ(handler().getProjectInPorts().size(), 1);
    EXPECT_EQ(handler().getProjectInPorts()[0]->getName(), "Keys");
    EXPECT_TRUE(handler().getProjectInPorts()[0]->isInput());
    ASSERT_EQ(handler().getProjectOutPorts().size(), 2);
    EXPECT_EQ(handler().getProjectOutPorts()[1]->getName(), "Pad");

    Pk::TTransList* live = handler().getPreset(0);
    // Surrounding spaces are trimmed from the name.
    EXPECT_EQ(live->name, "Live");
    EXPECT_TRUE(live->isActive());
    ASSERT_EQ(live->getTranslatorCount(), 3);
    EXPECT_EQ(live->defaultInPorts.size(), 1);

    Pk::TTransMsg* t0 = live->getTranslator(0);
    EXPECT_EQ(t0->name, "on plug");
    // From "Actv00Stop01Dlay250:Millis": not active, stop set, and a delay of 250 ms.
    EXPECT_FALSE(t0->active);
    EXPECT_TRUE(t0->stop);
    auto* in = dynamic_cast<Pk::PKA_MIDIPort*>(t0->getIncoming());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->operation, 0);
    ASSERT_NE(in->alias, nullptr);
    EXPECT_EQ(in->alias->getName(), "Keys");
    EXPECT_EQ(in->toText(), "MIPo00i0004Keys");
    EXPECT_EQ(in->describe(), "Plugged in MIDI INPUT \"Keys\"");
    auto* out = dynamic_cast<Pk::PKA_Preset*>(t0->getOutgoing());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->operation, 5);
    EXPECT_EQ(out->numberKind, 1);
    EXPECT_EQ(out->number, 11);  // global variable "gb"
    EXPECT_EQ(out->describe(), "activate preset number gb");
    Pk::TRuntimeEvent event;
    // The delay is computed against a context, which is where variables are read from.
    event.context = &engine->getContext();
    EXPECT_EQ(t0->outgoingDelayMs(event), 250);

    // Translator 1 has only options: it is still a translator.
    EXPECT_TRUE(live->getTranslator(1)->outputOriginal);
    EXPECT_EQ(live->getTranslator(1)->getIncoming(), nullptr);

    Pk::TTransMsg* t2 = live->getTranslator(2);
    EXPECT_EQ(t2->getOutgoing()->toText(), "MIPo00o0005Synth0007Other 1");
    EXPECT_EQ(t2->getOutgoing()->describe(), "Assign MIDI OUTPUT alias \"Synth\" to \"Other 1\"");
    // The delay "Dlaygb:Seconds" follows variable 11: set to 3, it gives 3 × 1000 = 3000 ms.
    engine->getContext().setVariable(11, 3, nullptr);
    EXPECT_EQ(t2->outgoingDelayMs(event), 3000);

    // In a version-2 file the name "(always active)" marks the preset to ignore switching.
    EXPECT_TRUE(handler().getPreset(1)->ignoresSwitch);
    // Translator 0's port action and translator 2's "EnDi01" are the incoming types counted;
    // translator 1 has none.
    EXPECT_EQ(live->incomingTypeCounts[Pk::ActionMidiPort], 1);
    EXPECT_EQ(live->incomingTypeCounts[Pk::ActionProject], 1);
    EXPECT_EQ(live->outgoingTypeCounts[Pk::ActionPreset], 1);

    // The project's route; clearing the project takes it away again.
    Pk::MIDIRouter* router = Pk::MIDIRouter::getInstance();
    Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
    Pk::MIDIAlias* synth = aliases->find("Synth", Pk::MIDIAlias::Output);
    ASSERT_NE(synth, nullptr);
    // The route comes from [MIDI.routes] In0=Keys and Out0=Synth.
    EXPECT_GE(router->findRoute(aliases->find("Keys", Pk::MIDIAlias::Input), synth), 0);
    handler().clear();
    EXPECT_LT(router->findRoute(aliases->find("Keys", Pk::MIDIAlias::Input), synth), 0);
    EXPECT_EQ(handler().getPresetCount(), 0);
}

TEST_F(ProjectReaderTest, ReadsAFileAndALaterVersionWithAMessage)
{
    const std::string path = ::testing::TempDir() + "engine_reader.pktp";
    {
        std::ofstream f(path);
        // Written as version 3, with a bracketed name that is not treated as "ignore switching".
        f << project(preset(0, "[always active]", true, {}), 3);
    }
    EXPECT_EQ(handler().load(path.c_str(), &messages, false, false), 1);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].second.startsWith("This project file was created with a later version of "
                                                       "Kelo Tessarin."));
    // Only files of version 2 or lower treat the name as "ignore switching".
    EXPECT_FALSE(handler().getPreset(0)->ignoresSwitch);
    std::remove(path.c_str());
}

TEST_F(ProjectReaderTest, DamagedTranslatorPartsAreKeptAndReportedWithTheirPlace)
{
    struct Case {
        const char* what;
        Translator translator;
        const char* message;
        const char* keptIncoming;
        const char* unparsed;
    };
    // Each case gives the expected message (null means no message at all), the incoming text kept
    // as an unknown action, and the options text left unread.
    const Case cases[] = {
        {"unknown code", {"", "Xyzw123", "", ""}, "IN 0.0 Incoming Action corrupt or not supported: Xyzw",
         "Xyzw123", ""},
        {"codes are case-sensitive", {"", "none", "", ""}, "IN 0.0 Incoming Action corrupt or not supported: none",
         "none", ""},
        {"router is outgoing only", {"", "MRte00i0001Ao0001B", "", ""},
         "IN 0.0 Incoming Action corrupt or not supported: MRte", "MRte00i0001Ao0001B", ""},
        {"count past the text", {"", "MIPo00i0009Keys", "", ""}, "IN 0.0 corrupt MIDI port action",
         "MIPo00i0009Keys", ""},
        {"unknown option", {"", "", "", "Actv00Zzzz01"}, "TRANSLATOR 0.0 corrupt options: Zzzz01", "", "Zzzz01"},
        {"delay without outgoing action", {"", "", "", "Dlay5:Millis"},
         "TRANSLATOR 0.0 [internal error] cannot specify delay if no outgoing action is defined.", "",
         "Dlay5:Millis"},
        {"delay without unit", {"", "", "None", "Dlay250:Minutes"}, "TRANSLATOR 0.0 corrupt options: Dlay250:Minutes",
         "", "Dlay250:Minutes"},
        {"flag without digits", {"", "", "", "StMaXActv0"}, nullptr, "", "StMaXActv0"},
        {"cut-off flag", {"", "", "", "Actv0"}, "TRANSLATOR 0.0 corrupt options: Actv0", "", "Actv0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.messages.clear();
        // Loads inactive and not activated, so only reading is checked; a damaged translator still
        // leaves one preset.
        ASSERT_EQ(handler().loadText(project(preset(0, "P", false, {c.translator})).c_str(), "d.pktp", &messages,
                                     false, false),
                  1);
        Pk::TTransMsg* t = handler().getPreset(0)->getTranslator(0);
        ASSERT_NE(t, nullptr);
        if (c.message) {
            // Failed actions report their own complaint first, then the loader's.
            std::vector<std::string> all = texts();
            // The message may be anywhere in the list, since a failed action's own complaint comes
            // first.
            EXPECT_NE(std::find(all.begin(), all.end(), c.message), all.end()) << (all.empty() ? "" : all[0]);
        } else {
            EXPECT_TRUE(messages.messages.empty());
        }
        // Unreadable incoming text is kept as an unknown action that writes back its original
        // text.
        if (*c.keptIncoming) {
            ASSERT_NE(t->getIncoming(), nullptr);
            EXPECT_EQ(t->getIncoming()->typeId(), Pk::ActionUnknown);
            EXPECT_EQ(t->getIncoming()->toText(), c.keptIncoming);
        }
        // Holds the options tail that was not read, e.g. "Actv00Zzzz01" leaves "Zzzz01" after
        // Actv00.
        EXPECT_EQ(t->unparsedOptions, c.unparsed);
    }
}

TEST_F(ProjectReaderTest, BrokenFilesAreRefusedWithPathAndLineAndChangeNothing)
{
    // A good project is loaded first, and every refused file must leave it untouched.
    ASSERT_EQ(handler().loadText(project(preset(0, "Kept", true, {{"", "None", "None", ""}})).c_str(), "good.pktp",
                                 &messages, false, true),
              1);
    struct Case {
        const char* what;
        std::string text;
        // Null means only the "bad.pktp:3: " prefix is checked.
        const char* error;  // the exception's message
    };
    const Case cases[] = {
        {"no version", "[Project]\nAuthor=x\n\n[Preset.0]\nName=A\n",
         "bad.pktp:1: This project file is not compatible with this version of Kelo Tessarin. \n"
         "Please try to get an updated project file."},
        {"not INI at all", "<?xml version=\"1.0\"?><Project/>", "bad.pktp:1: illegal ini format"},
        {"port count beyond the text", "[Project]\nVersion=2\nDefaultInPorts=MIDAFFFF0001A\n",
         "bad.pktp:3: illegal ini format"},
        {"port name longer than the text", "[Project]\nVersion=2\n\n[Preset.0]\nName=A\nDefaultOutPorts=MIDA00010100Synth\n",
         "bad.pktp:6: illegal ini format"},
        {"port count not hexadecimal", "[Project]\nVersion=2\n\n[Preset.0]\nDefaultInPorts=MIDA00G1\n",
         "bad.pktp:5: illegal ini format"},
        {"broken properties", "[Project]\nVersion=2\nProperties=<A><B></A\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Every case must throw Pk::Exception; getting past the call means the file loaded.
            handler().loadText(c.text.c_str(), "bad.pktp", &messages, false, true);
            ADD_FAILURE() << "loaded";
        } catch (const Pk::Exception& e) {
            if (c.error)
                EXPECT_EQ(e.getMessage(), c.error);
            else
                EXPECT_TRUE(e.getMessage().startsWith("bad.pktp:3: ")) << e.getMessage().c_str();
        }
        // After each refusal the preset, its name, its active state and the path are still those
        // of good.pktp.
        ASSERT_EQ(handler().getPresetCount(), 1);
        EXPECT_EQ(handler().getPreset(0)->name, "Kept");
        EXPECT_TRUE(handler().getPreset(0)->isActive());
        EXPECT_EQ(handler().getProjectPath(), "good.pktp");
    }
}

TEST_F(ProjectReaderTest, EscapesAndAliasLists)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a\\\\b", "a\\b"}, {"\\t\\q", "\tq"}, {"\\x41\\x4a", "AJ"}, {"x\\x00y\\0z", "xyz"}, {"end\\", "end"},
        {"\\xZ1", "xZ1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pk::unescapeProjectText(c.in), c.out) << c.in;

    Pk::MIDIAliasList list;
    // Reading starts at the given offset, 2 here to skip "xx": "MIDA", a four-hex-digit count,
    // then counted names.
    ASSERT_TRUE(Pk::readMidiAliasList("xxMIDA00020004Keys0004Drum", 2, Pk::MIDIAlias::Input, list));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1]->getName(), "Drum");
    // Writing gives the list text alone, without the skipped prefix.
    EXPECT_EQ(Pk::writeMidiAliasList(list), "MIDA00020004Keys0004Drum");
    // Text without "MIDA" at the offset is read as an empty list, not as an error.
    EXPECT_TRUE(Pk::readMidiAliasList("not a list", 0, Pk::MIDIAlias::Input, list));
    EXPECT_EQ(list.size(), 0);
    // A count larger than the names present fails, and the list is left empty.
    EXPECT_FALSE(Pk::readMidiAliasList("MIDA00020004Keys", 0, Pk::MIDIAlias::Input, list));
    EXPECT_FALSE(Pk::readMidiAliasList("MIDA0001", 0, Pk::MIDIAlias::Input, list));
    EXPECT_EQ(list.size(), 0);
}

}  // namespace
