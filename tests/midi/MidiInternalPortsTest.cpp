/*
 * Exercises the internal port backend through the manager fixture. It checks the backend's
 * registration, a settings entry naming an internal port that does not exist, and a named
 * input/output pair that loops sent data back to its input. TearDown removes the Loop pair, so the
 * singleton factory carries no ports into other tests.
 */
#include <gtest/gtest.h>

#include "MidiTestSupport.h"
#include "foundation/io/KIniFile.h"
#include "midi/internal/MidiInternalPortFactory.h"

using Pk::MIDIAlias;
using Pk::MidiInternalPortFactory;
using PkTest::Bytes;
using PkTest::MidiManagerFixture;
using PkTest::RecordingListener;

class MidiInternalPorts : public MidiManagerFixture {
protected:
    void TearDown() override
    {
        MidiInternalPortFactory::getInstance()->removePorts("Loop");
        MidiManagerFixture::TearDown();
    }
};

TEST_F(MidiInternalPorts, TheBackendIsRegisteredAndListsNothingOfItsOwn)
{
    start();
    // The backend is found by its numeric type code; the same code is expected as the entry type
    // in the next test.
    Pk::MidiDeviceFactory* internal = manager->findFactory(0x4D746E49);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->getTypeName(1), "Internal Input");
    EXPECT_EQ(internal->getTypeName(0), "Internal Output");
    EXPECT_EQ(internal->getDeviceCount(1), 0);
    EXPECT_EQ(internal->getDeviceCount(0), 0);
}

TEST_F(MidiInternalPorts, AnInternalPortFromTheSettingsStaysAbsentAndPendingWhenRequested)
{
    start();
    Kelo::KIniFile ini;
    ini.setString("MIDI.out", "Name0", "Virtual");
    ini.setString("MIDI.out", "Options0", "FT");
    // The entry is loaded while no such port exists, so requesting it through an alias leaves the
    // entry absent and pending.
    manager->loadSettings(ini);
    aliases->assign("V", "Virtual", MIDIAlias::Output);
    request(alias("V", MIDIAlias::Output));
    int i = index("Virtual", 0);
    ASSERT_GE(i, 0);
    EXPECT_EQ(manager->getEntryTypeCode(i, 0), 0x4D746E49u);
    EXPECT_FALSE(manager->isPresent(i, 0));
    EXPECT_TRUE(manager->isPending(i, 0));
}

TEST_F(MidiInternalPorts, WhatIsSentToAPairsOutputArrivesAtItsInput)
{
    MidiInternalPortFactory::getInstance()->addPortPair("Loop");
    start();
    MIDIAlias* out = alias("Loop", MIDIAlias::Output);
    MIDIAlias* in = alias("Loop", MIDIAlias::Input);
    ASSERT_TRUE(out && in);
    request(out);
    request(in);
    RecordingListener listener;
    manager->addIncomingListener(&listener);
    Bytes sysex(3000, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    // A 3000-byte SysEx sent to the output must reach the listener as exactly one message, equal
    // to what was sent and tagged with the pair's input alias.
    EXPECT_EQ(manager->sendToAlias(out, Pk::MidiPacket(sysex.data(), 3000)), 1);
    ASSERT_EQ(listener.received().size(), 1u);
    EXPECT_EQ(listener.received()[0], sysex);
    EXPECT_EQ(listener.receivedPorts()[0], in);

    // Nobody listening on the other end: the send fails.
    requesters.erase(requesters.begin() + 1);
    // Dropping the second requester closes the input side, so a send to the output returns 0.
    EXPECT_FALSE(manager->isOpen(index("Loop", 1), 1));
    EXPECT_EQ(manager->sendToAlias(out, Pk::MidiPacket(sysex.data(), 3000)), 0);
    manager->removeIncomingListener(&listener);
}
