/*
 * Checks the port-name helpers and the device descriptor's name rules: natural ordering, base
 * names without direction words, the counterpart of a two-half MIDIMATE cable, the common part of
 * two names, the blanking of control bytes, and the descriptor's display name, counterpart and
 * same-device tests. Each descriptor is built with a null factory and only the name and, where it
 * matters, the address filled in.
 */
#include <gtest/gtest.h>

#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiPortNames.h"

using Kelo::KString;
using Pk::MidiDeviceDescriptor;

TEST(MidiPortNames, NaturalOrderComparesDigitRunsByValueAndLettersIgnoringCase)
{
    // sign is the expected sign of naturalCompare(a, b): -1 when a sorts first, 0 when the two are
    // equal, 1 when b sorts first.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Synth 2", "Synth 10", -1},
        {"synth", "SYNTH", 0},
        {"Port 007", "Port 7", 0},
        {"A99999999999999999999", "A100000000000000000000", -1},  // longer than any integer
        {"Keys", "Keys 1", -1},
        {"b", "A", 1},
    };
    for (const Case& c : cases) {
        int r = Pk::naturalCompare(c.a, c.b);
        // (r > 0) - (r < 0) reduces any result to -1, 0 or 1, so only the sign is checked; r = -7
        // gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// Direction words (In, Out, Input, Output), a From or To prefix and a number-and-dash prefix such
// as "12- " are removed, but a trailing number such as the 2 of "Synth In 2" stays.
TEST(MidiPortNames, BaseNameDropsDirectionWordsOrdinalPrefixAndKeepsTheNumber)
{
    struct Case {
        const char* name;
        const char* base;
    } cases[] = {
        {"Synth In 2", "Synth 2"},
        {"Synth Out 2", "Synth 2"},
        {"From Synth", "Synth"},
        {"To Synth", "Synth"},
        {"12- Synth Output", "Synth"},
        {"12- ", "12- "},  // a prefix alone stays whole
        {"Keys Input", "Keys"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pk::baseName(c.name), c.base) << c.name;
}

TEST(MidiPortNames, CounterpartNameSwapsTheHalvesOfAMidimateCable)
{
    // A trailing 1 or a bracketed [2] is swapped for the other half, and the text after the
    // brackets is kept; a name without that cable form gives an empty string.
    EXPECT_EQ(Pk::counterpartName("MIDIMATE II 1"), "MIDIMATE II 2");
    EXPECT_EQ(Pk::counterpartName("MIDIMATE II [2] x"), "MIDIMATE II [1] x");
    EXPECT_EQ(Pk::counterpartName("Synth"), "");
}

TEST(MidiPortNames, CommonPartNeedsHalfOfEachNameAndRefusesNamesThatDifferOnlyByNumber)
{
    // "Synth 1" and "Synth 2" share "Synth " but differ only in their numbers, so they have no
    // common part; an empty name has none either.
    EXPECT_EQ(Pk::commonPart("Synth In", "Synth Out"), "Synth");
    EXPECT_EQ(Pk::commonPart("Synth 1", "Synth 2"), "");
    EXPECT_EQ(Pk::commonPart("Keys", "Drum machine"), "");
    EXPECT_EQ(Pk::commonPart("", "Synth"), "");
}

TEST(MidiPortNames, ControlBytesInPortTextsBecomeBlanks)
{
    // The newline, the carriage return and DEL (0x7f) each become one blank, so the length stays
    // the same; the result is true only when something was replaced.
    KString name("Synth\n[MIDI.in]\rName0=x\x7f");
    EXPECT_TRUE(Pk::sanitizePortText(name));
    EXPECT_EQ(name, "Synth [MIDI.in] Name0=x ");
    KString clean("Synth");
    EXPECT_FALSE(Pk::sanitizePortText(clean));
}

TEST(MidiDeviceDescriptor, DisplayNameNumbersDuplicatesFromTwo)
{
    // The second argument is the direction (1 input, 0 output), as the same-direction counterpart
    // case below relies on.
    MidiDeviceDescriptor d(nullptr, 1, 0, "Synth", "", "", "", "", "");
    EXPECT_EQ(d.displayName(), "Synth");
    d.duplicateIndex = 1;
    // Duplicate index 0 or 1 shows the bare name; only 2 and above add the number in parentheses.
    EXPECT_EQ(d.displayName(), "Synth");
    d.duplicateIndex = 12;
    EXPECT_EQ(d.displayName(), "Synth (12)");
}

TEST(MidiDeviceDescriptor, CounterpartPairsInputAndOutputOfTheSameDevice)
{
    MidiDeviceDescriptor in(nullptr, 1, 0, "Synth In 2", "", "", "", "", "");
    MidiDeviceDescriptor out(nullptr, 0, 0, "Synth Out 2", "", "", "", "", "");
    MidiDeviceDescriptor other(nullptr, 0, 0, "Synth Out 3", "", "", "", "", "");
    // Both names have the base "Synth 2" and opposite directions; "Synth Out 3" has the base
    // "Synth 3", so it is not paired.
    EXPECT_TRUE(in.isCounterpart(&out, true));
    EXPECT_FALSE(in.isCounterpart(&other, true));
    EXPECT_FALSE(in.isCounterpart(&in, true));  // same direction

    MidiDeviceDescriptor mateIn(nullptr, 1, 0, "MIDIMATE II 1", "", "", "", "", "");
    MidiDeviceDescriptor mateOut(nullptr, 0, 0, "MIDIMATE II 2", "", "", "", "", "");
    // counterpartName("MIDIMATE II 1") is "MIDIMATE II 2", which pairs the two halves of the
    // cable.
    EXPECT_TRUE(mateIn.isCounterpart(&mateOut, true));

    // Ports at one sequencer address are counterparts whatever their names.
    MidiDeviceDescriptor seqIn(nullptr, 1, 0, "Port A", "00200000", "20:0", "", "", "");
    MidiDeviceDescriptor seqOut(nullptr, 0, 0, "Something else", "00200000", "20:0", "", "", "");
    EXPECT_TRUE(seqIn.isCounterpart(&seqOut, true));
}

TEST(MidiDeviceDescriptor, SameDeviceNeedsEqualNameAndAddress)
{
    MidiDeviceDescriptor a(nullptr, 1, 0, "Synth", "00200000", "20:0", "", "", "");
    // b differs from a only in the third constructor argument and is still the same device; moved
    // keeps the name but has another address.
    MidiDeviceDescriptor b(nullptr, 1, 3, "Synth", "00200000", "20:0", "", "", "");
    MidiDeviceDescriptor moved(nullptr, 1, 0, "Synth", "00240000", "24:0", "", "", "");
    EXPECT_TRUE(a.isSameDevice(&b));
    EXPECT_FALSE(a.isSameDevice(&moved));
    EXPECT_FALSE(a.isSameDevice(nullptr));
    MidiDeviceDescriptor bare1(nullptr, 1, 0, "Synth", "", "", "", "", "");
    MidiDeviceDescriptor bare2(nullptr, 1, 0, "Synth", "", "", "", "", "");
    bare2.duplicateIndex = 2;
    // Both have the name "Synth" and no address, so duplicate index 0 against 2 makes them
    // different devices.
    EXPECT_FALSE(bare1.isSameDevice(&bare2));  // without address the duplicate number decides
}
