/*
 * Tests how the fake factory lists its ports. Equal names, with case ignored, are numbered by
 * serial while the list keeps the backend's order. Control bytes in names and serials become
 * spaces. A change marked by the backend is listed at once and reported once.
 */
#include <gtest/gtest.h>

#include "FakeMidiFactory.h"
#include "foundation/core/KList.h"

using PkTest::FakeMidiFactory;

TEST(MidiDeviceFactory, PortsOfEqualNameAreNumberedInNaturalOrderWhileTheListKeepsBackendOrder)
{
    FakeMidiFactory factory;
    // "synth" counts as the same name as "Synth", so all three get numbered.
    factory.setPorts({{"Synth", true, "0003", "3:0"}, {"Keys", true, "0002", "2:0"}, {"Synth", true, "0001", "1:0"},
                      {"synth", true, "0004", "4:0"}});
    Kelo::KStringList names;
    factory.getDeviceNames(1, names);
    ASSERT_EQ(names.size(), 4);
    // Backend order, duplicates numbered by serial: 0001 -> 1, 0003 -> 2, 0004 -> 3.
    EXPECT_EQ(names[0], "Synth (2)");
    EXPECT_EQ(names[1], "Keys");
    EXPECT_EQ(names[2], "Synth");
    EXPECT_EQ(names[3], "synth (3)");
}

TEST(MidiDeviceFactory, ControlBytesFromTheBackendNeverReachTheList)
{
    FakeMidiFactory factory;
    // The newline and carriage return each become one space.
    factory.setPorts({{"Evil\n[MIDI.in]\nName0=x", false, "1\r2", "1:0"}});
    Pk::MidiDescriptorList list;
    factory.getDevices(0, list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->name, "Evil [MIDI.in] Name0=x");
    EXPECT_EQ(list[0]->serial, "1 2");
}

TEST(MidiDeviceFactory, AChangeMarkedByTheBackendIsListedAtOnceAndReportedOnce)
{
    FakeMidiFactory factory;
    factory.setPorts({{"A", true, "", ""}});
    EXPECT_EQ(factory.getDeviceCount(1), 1);
    EXPECT_TRUE(factory.takeListChanged());
    // takeListChanged clears the flag, so a second call gives false until the next change.
    EXPECT_FALSE(factory.takeListChanged());
    factory.addPort({"B", true, "", ""});  // marks the list changed, within the cache time
    EXPECT_EQ(factory.getDeviceCount(1), 2);
    EXPECT_TRUE(factory.takeListChanged());
}
