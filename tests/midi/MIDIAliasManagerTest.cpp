/*
 * Tests of the alias manager on the fake backend through MidiManagerFixture. They check that each
 * listed port gets a device alias and that user aliases are assigned. They check saving to and
 * loading from the "MIDI.alias" section as NameN and DeviceN pairs, where the device value is the
 * direction code, a colon and the target. They also cover matching what a user typed, a full
 * settings round trip across fresh managers, port renames, and XML elements with the errors
 * reported for bad ones.
 */
#include <gtest/gtest.h>

#include "MidiTestSupport.h"
#include "foundation/io/KIniFile.h"
#include "foundation/xml/XmlElement.h"
#include "midi/MidiMasterLink.h"

using Pk::MIDIAlias;
using Pk::MIDIAliasManager;
using PkTest::MidiManagerFixture;

// Adds nothing to the fixture; it only gives these tests their group name.
class MIDIAliases : public MidiManagerFixture {};

TEST_F(MIDIAliases, EveryListedPortGetsADeviceAliasBoundToItsEntry)
{
    fake->setPorts({{"Keys", true, "1", "1:0"}, {"Synth", false, "2", "2:0"}});
    start();
    MIDIAlias* keys = alias("Keys", MIDIAlias::Input);
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->isDeviceAlias());
    // The second argument of index and getOwnAlias is the direction: 1 for input, 0 for output.
    EXPECT_EQ(keys->getBoundIndex(), index("Keys", 1));
    EXPECT_EQ(manager->getOwnAlias(index("Keys", 1), 1), keys);
    // A device alias exists only in its port's direction, so an input port makes no output alias.
    EXPECT_EQ(alias("Keys", MIDIAlias::Output), nullptr);
    // The expected text includes the two blanks after IN.
    EXPECT_EQ(MIDIAliasManager::describe(keys), "MIDIAlias IN  device \"Keys\"");
}

// Only user aliases that have a target and are not Temporary are written. Here two are written,
// numbered from 0. The stale third pair placed in the section beforehand must be gone afterwards.
TEST_F(MIDIAliases, UserAliasesAreSavedWithDirectionAndTarget)
{
    start();
    aliases->assign("Keys", "USB Keyboard", MIDIAlias::Input);
    aliases->assign("Nothing", "(none persistent)", MIDIAlias::Output);
    aliases->find("Untargeted", MIDIAlias::Output, true);             // no target: not saved
    aliases->assign("Scratch", "Synth", MIDIAlias::Output, MIDIAlias::Temporary);  // temporary: not saved
    Kelo::KIniFile ini;
    ini.setString("MIDI.alias", "Name2", "Stale");
    ini.setString("MIDI.alias", "Device2", "1:Stale");
    aliases->saveSettings(ini);
    EXPECT_EQ(ini.getString("MIDI.alias", "Name0"), "Keys");
    // The device value is "1:" for an input and "2:" for an output, followed by the target.
    EXPECT_EQ(ini.getString("MIDI.alias", "Device0"), "1:USB Keyboard");
    EXPECT_EQ(ini.getString("MIDI.alias", "Name1"), "Nothing");
    EXPECT_EQ(ini.getString("MIDI.alias", "Device1"), "2:(none persistent)");
    EXPECT_FALSE(ini.hasKey("MIDI.alias", "Name2"));
    EXPECT_FALSE(ini.hasKey("MIDI.alias", "Device2"));
}

// Each case is one DeviceN value. Blanks around the direction code and the target are trimmed.
// Code 7 or a missing colon gives direction None with no target. "(none persistent)" leaves the
// target empty but sets NonePersistent.
TEST_F(MIDIAliases, LoadingReadsDirectionTargetAndExplicitNone)
{
    struct Case {
        const char* device;
        int direction;
        const char* target;
        bool none;
    } cases[] = {
        {"1:USB Keyboard", MIDIAlias::Input, "USB Keyboard", false},
        {"2:", MIDIAlias::Output, "", false},
        {"2:(none persistent)", MIDIAlias::Output, "", true},
        {" 2: Synth ", MIDIAlias::Output, "Synth", false},
        {"7:Synth", MIDIAlias::None, "", false},
        {"no colon", MIDIAlias::None, "", false},
    };
    start();
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own name, so an alias made by an earlier load is not found again;
        // each load reads a new file holding only Name0.
        Kelo::KString name = Kelo::KString::formatted("Alias%d", n++);
        Kelo::KIniFile ini;
        ini.setString("MIDI.alias", "Name0", name);
        ini.setString("MIDI.alias", "Device0", c.device);
        aliases->loadSettings(ini);
        MIDIAlias* a = aliases->find(name, c.direction);
        ASSERT_NE(a, nullptr) << c.device;
        EXPECT_EQ(a->getTarget(), c.target) << c.device;
        EXPECT_EQ(a->hasFlag(MIDIAlias::NonePersistent), c.none) << c.device;
    }
    // An explicit none is saved back the same way.
    Kelo::KIniFile saved;
    aliases->saveSettings(saved);
    bool found = false;
    // Keys are read from 0 upward until NameK is missing, because the test does not fix where
    // Alias2 lands among the saved pairs.
    for (int k = 0; saved.hasKey("MIDI.alias", "Name" + Kelo::KString::fromInt(k)); ++k)
        if (saved.getString("MIDI.alias", "Name" + Kelo::KString::fromInt(k)) == "Alias2") {
            found = true;
            EXPECT_EQ(saved.getString("MIDI.alias", "Device" + Kelo::KString::fromInt(k)), "2:(none persistent)");
        }
    EXPECT_TRUE(found);
}

// The cases show matching that ignores case and takes a prefix or an inner part ("rum" finds
// Drums). Only the asked direction is searched, so the output "Bass Keys" is not found. An empty
// text finds nothing.
TEST_F(MIDIAliases, FindUniqueResolvesWhatAUserTyped)
{
    start();
    aliases->assign("Keyboard", "A", MIDIAlias::Input);
    aliases->assign("Drums", "B", MIDIAlias::Input);
    aliases->assign("Bass Keys", "C", MIDIAlias::Output);
    struct Case {
        const char* typed;
        const char* found;  // "" for none
    } cases[] = {
        {"keyboard", "Keyboard"}, {"key", "Keyboard"}, {"rum", "Drums"}, {"", ""}, {"Bass", ""},
    };
    for (const Case& c : cases) {
        MIDIAlias* a = aliases->findUnique(c.typed, MIDIAlias::Input, true);
        EXPECT_EQ(a ? std::string(a->getName().c_str()) : std::string(), c.found) << c.typed;
    }
    aliases->assign("Keytar", "D", MIDIAlias::Input);
    // After Keytar is added, "key" is a prefix of two input names, so no single alias is returned.
    EXPECT_EQ(aliases->findUnique("key", MIDIAlias::Input, true), nullptr);  // two prefix matches
}

TEST_F(MIDIAliases, MasterSettingsRoundTripRestoresAliasesAndReopensPorts)
{
    fake->setPorts({{"USB Keyboard", true, "1", "1:0"}});
    start();
    aliases->assign("Keys", "USB Keyboard", MIDIAlias::Input);
    request(alias("Keys", MIDIAlias::Input));
    Kelo::KIniFile ini;
    Pk::MidiMasterLink::saveMidiSettings(ini);
    EXPECT_EQ(ini.getString("MIDI.in", "Name0"), "USB Keyboard");
    EXPECT_EQ(ini.getString("MIDI.alias", "Device0"), "1:USB Keyboard");

    // A new program run: fresh managers, settings loaded before the manager starts.
    requesters.clear();
    delete Pk::MidiManager::getInstance();
    delete Pk::MIDIAliasManager::getInstance();
    manager = Pk::MidiManager::getInstance();
    aliases = Pk::MIDIAliasManager::getInstance();
    manager->addFactory(fake.get(), false);
    // Settings are loaded before start: the alias already exists with its target, and the request
    // made before start leads to the port being open once it is listed.
    Pk::MidiMasterLink::loadMidiSettings(ini);
    MIDIAlias* keys = alias("Keys", MIDIAlias::Input);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->getTarget(), "USB Keyboard");
    request(keys);
    start();
    EXPECT_TRUE(manager->isOpen(index("USB Keyboard", 1), 1));
}

// Two ports with one name give device aliases "Synth" and "Synth (2)". After the second port goes,
// both device aliases remain, but the user alias bound through "Synth (2)" is no longer present.
TEST_F(MIDIAliases, ARenamedPortKeepsDeviceAliasesAndUnbindsUserAliasesOfTheOldName)
{
    fake->setPorts({{"Synth", false, "1", "1:0"}, {"Synth", false, "2", "2:0"}});
    start();
    ASSERT_NE(alias("Synth (2)", MIDIAlias::Output), nullptr);
    aliases->assign("Lead", "Synth (2)", MIDIAlias::Output);
    EXPECT_GE(alias("Lead", MIDIAlias::Output)->getBoundIndex(), 0);
    fake->setPorts({{"Synth", false, "1", "1:0"}});
    rescan();
    EXPECT_NE(alias("Synth", MIDIAlias::Output), nullptr);
    EXPECT_NE(alias("Synth (2)", MIDIAlias::Output), nullptr);
    EXPECT_FALSE(alias("Lead", MIDIAlias::Output)->isPresent());
}

TEST_F(MIDIAliases, XmlElementsRoundTripAndBadOnesAreReported)
{
    start();
    aliases->assign("Keys", "USB Keyboard", MIDIAlias::Input);
    aliases->assign("Silent", "(none persistent)", MIDIAlias::Output);
    Kelo::XmlElement root("Route");
    // writeXml adds a child with the given tag under root and returns it, so a non-null result
    // means the element was written.
    ASSERT_NE(aliases->writeXml(alias("Keys", MIDIAlias::Input), root, "From"), nullptr);
    ASSERT_NE(aliases->writeXml(alias("Silent", MIDIAlias::Output), root, "To"), nullptr);
    EXPECT_EQ(root.child("From")->attribute("Type"), "in");
    EXPECT_EQ(root.child("To")->attribute("Device"), "(none persistent)");

    // With every alias removed, readXml must recreate both aliases from the elements alone, with
    // direction, target and the NonePersistent flag.
    aliases->removeAll();
    Kelo::KStringList errors;
    MIDIAlias* keys = aliases->readXml(*root.child("From"), MIDIAlias::None, &errors);
    MIDIAlias* silent = aliases->readXml(*root.child("To"), MIDIAlias::None, &errors);
    ASSERT_TRUE(keys && silent);
    EXPECT_TRUE(keys->isInput());
    EXPECT_EQ(keys->getTarget(), "USB Keyboard");
    EXPECT_TRUE(silent->hasFlag(MIDIAlias::NonePersistent));
    EXPECT_TRUE(errors.isEmpty());

    // noName has no attributes at all; noType has a name but no Type. Each failure returns null
    // and appends one message, in call order.
    Kelo::XmlElement noName("From"), noType("From");
    noType.setAttribute("Name", "Keys");
    EXPECT_EQ(aliases->readXml(noName, MIDIAlias::None, &errors), nullptr);
    EXPECT_EQ(aliases->readXml(noType, MIDIAlias::None, &errors), nullptr);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], "Alias does not define a name in XML.");
    EXPECT_EQ(errors[1], "Alias Keys: does not define alias type in XML.");
}
