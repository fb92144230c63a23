// The raw MIDI backend's naming and identity rules, on hand-made records of what
// the kernel reports (no sound card needed): port names over card, device and
// subdevice layouts, the serial made from a card's long name, the USB location,
// and the bounded reading of the kernel's USB files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "midi/alsa_raw/AlsaRawAddress.h"
#include "midi/alsa_raw/AlsaRawEnumeration.h"
#include "midi/alsa_raw/AlsaRawUsbIdentity.h"

using Kelo::KString;
using namespace Pk;

namespace {

using Ports = std::vector<std::pair<std::string, std::string>>;  // name, interfaceId

/** A device whose subdevices answer as given ('y' answers, '-' does not), all with name. */
AlsaRawDeviceInfo device(int number, const char* name, const char* answers)
{
    AlsaRawDeviceInfo d;
    d.device = number;
    // The count includes subdevices that do not answer, so "-y" gives two subdevices of which only
    // the second, number 1, has a name.
    d.subdeviceCount = static_cast<int>(std::string(answers).size());
    for (const char* a = answers; *a; ++a) {
        AlsaRawSubdeviceInfo s;
        s.answered = *a == 'y';
        s.name = s.answered ? name : "";
        d.subdevices.push_back(s);
    }
    return d;
}

AlsaRawCardInfo card(int number, const char* name, const char* id, std::vector<AlsaRawDeviceInfo> devices)
{
    AlsaRawCardInfo c;
    c.card = number;
    c.name = name;
    c.id = id;
    // Every card made here gets a USB-style long name; a test that needs another long name sets it
    // afterwards.
    c.longName = KString(name) + " at usb-0000:00:14.0-3, full speed";
    c.devices = std::move(devices);
    return c;
}

Ports named(const std::vector<AlsaRawCardInfo>& cards)
{
    MidiDescriptorList list;
    // The third argument selects the direction: 1 lists inputs here, and the 0 used further down
    // yields descriptors with isInput 0.
    nameRawMidiPorts(cards, nullptr, 1, list);
    Ports ports;
    for (int i = 0; i < list.size(); ++i) {
        // Each descriptor's index must equal its position in the list.
        EXPECT_EQ(list[i]->index, i);
        ports.emplace_back(list[i]->name.c_str(), list[i]->interfaceId.c_str());
    }
    return ports;
}

}  // namespace

// A "[n]" suffix from 1 appears only when more than one subdevice of a device answers. A later
// device whose name repeats an earlier one on the same card gets its number (device 1 becomes "Duo
// 2"). The interface id always keeps the real subdevice, as hw:1,0,1 for the lone answering one
// shows. Names fall back from the raw MIDI name to the card name, the card id and then the
// address.
TEST(AlsaRawNaming, PortNamesFollowTheCardDeviceAndSubdeviceLayout)
{
    struct Case {
        const char* what;
        std::vector<AlsaRawCardInfo> cards;
        Ports expected;
    } cases[] = {
        {"one port", {card(1, "Pad", "Pad", {device(0, "Pad MIDI 1", "y")})}, {{"Pad MIDI 1", "hw:1,0,0"}}},
        {"two subdevices are numbered",
         {card(1, "Pad", "Pad", {device(0, "Pad", "yy")})},
         {{"Pad [1]", "hw:1,0,0"}, {"Pad [2]", "hw:1,0,1"}}},
        {"one answering subdevice of two is not numbered",
         {card(1, "Pad", "Pad", {device(0, "Pad", "-y")})},
         {{"Pad", "hw:1,0,1"}}},
        {"a second device of the same name gets its number",
         {card(2, "Duo", "Duo", {device(0, "Duo", "y"), device(1, "Duo", "y")})},
         {{"Duo", "hw:2,0,0"}, {"Duo 2", "hw:2,1,0"}}},
        {"device number and subdevice number together",
         {card(2, "Duo", "Duo", {device(0, "Duo", "yy"), device(1, "Duo", "yy")})},
         {{"Duo [1]", "hw:2,0,0"}, {"Duo [2]", "hw:2,0,1"}, {"Duo 2 [1]", "hw:2,1,0"}, {"Duo 2 [2]", "hw:2,1,1"}}},
        {"devices of different names keep them",
         {card(2, "Duo", "Duo", {device(0, "Duo A", "y"), device(1, "Duo B", "y")})},
         {{"Duo A", "hw:2,0,0"}, {"Duo B", "hw:2,1,0"}}},
        {"an empty raw MIDI name falls back to the card name, then the card id",
         {card(0, "Card Name", "CardId", {device(0, "", "y")}), card(1, "", "OnlyId", {device(0, "", "y")})},
         {{"Card Name", "hw:0,0,0"}, {"OnlyId", "hw:1,0,0"}}},
        {"a port without any name is called by its address",
         {card(3, "", "", {device(0, "", "y")})},
         {{"hw:3,0,0", "hw:3,0,0"}}},
        {"a device without a stream of the direction lists nothing",
         {card(1, "Pad", "Pad", {device(0, "Out Only", "-"), device(1, "Pad In", "y")})},
         {{"Pad In", "hw:1,1,0"}}},
        {"the same name on another card is no second device",
         {card(1, "Pad", "Pad", {device(0, "Pad", "y")}), card(2, "Pad", "Pad", {device(0, "Pad", "y")})},
         {{"Pad", "hw:1,0,0"}, {"Pad", "hw:2,0,0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the vectors also checks the order of the ports.
        EXPECT_EQ(named(c.cards), c.expected);
    }
}

TEST(AlsaRawNaming, DescriptorsCarryTheCardsUsbIdentityOrASerialFromItsLongName)
{
    AlsaRawCardInfo usb = card(1, "Pad", "Pad", {device(0, "Pad MIDI 1", "y")});
    // Location, serial and manufacturer set on the card are copied into its descriptor as they
    // stand.
    usb.location = "USB 1-3";
    usb.usbSerial = "SN-0042";
    usb.manufacturer = "Kelo Test";
    AlsaRawCardInfo plain = card(2, "VirMIDI", "VirMidi", {device(0, "Virtual Raw MIDI", "y")});
    // A long name without the USB form; the serial then becomes this whole text, and manufacturer
    // and location stay empty.
    plain.longName = "Virtual MIDI Card 1";
    MidiDescriptorList list;
    nameRawMidiPorts({usb, plain}, nullptr, 0, list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]->isInput, 0);
    EXPECT_STREQ(list[0]->serial.c_str(), "SN-0042");
    EXPECT_STREQ(list[0]->manufacturer.c_str(), "Kelo Test");
    EXPECT_STREQ(list[0]->location.c_str(), "USB 1-3");
    EXPECT_STREQ(list[1]->serial.c_str(), "Virtual MIDI Card 1");
    EXPECT_TRUE(list[1]->manufacturer.isEmpty());
    EXPECT_TRUE(list[1]->location.isEmpty());
}

// The serial keeps what identifies the card within its long name. In the first case the
// manufacturer, the card name and "at" are removed, and so is the ", high speed" tail, which
// leaves the bus path. In the fourth case, with no card name given, runs of blanks collapse to one
// and ", rev 2" goes. An empty long name gives an empty serial.
TEST(AlsaRawNaming, SerialFromLongNameKeepsWhatIdentifiesTheCard)
{
    struct Case {
        const char* longName;
        const char* cardName;
        const char* portName;
        const char* manufacturer;
        const char* serial;
    } cases[] = {
        {"Kelo Test Kelo Pad at usb-dummy_hcd.0-1, high speed", "Kelo Pad", "Kelo Pad MIDI 1", "Kelo Test",
         "usb-dummy_hcd.0-1"},
        {"Virtual MIDI Card 1", "VirMIDI", "Virtual Raw MIDI", "", "Virtual MIDI Card 1"},
        // A comma within the first 8 characters stays: it belongs to the identity.
        {"Delta 1010LT at 0xe000, irq 17", "Delta 1010LT", "Delta MIDI", "", "0xe000, irq 17"},
        {"Synth  Module  at  pci-0000:03:00.0, rev 2", "", "", "", "Synth Module pci-0000:03:00.0"},
        {"", "Pad", "Pad", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longName);
        EXPECT_STREQ(serialFromLongName(c.longName, c.cardName, c.portName, c.manufacturer).c_str(), c.serial);
    }
}

// The bus is the number before the slash in the usbbus text, and the port path follows the
// controller part of the long name. "001/004" with usb-0000:00:14.0-2.1 gives "USB 1-2.1". Bus 0,
// an empty or non-numeric usbbus text, a long name without a usb- path, or an empty path after the
// dash each give an empty location.
TEST(AlsaRawNaming, UsbLocationNeedsABusAboveZeroAndAPortPath)
{
    struct Case {
        const char* usbbus;
        const char* longName;
        const char* location;
    } cases[] = {
        {"001/004\n", "Kelo Pad at usb-0000:00:14.0-2.1, full speed", "USB 1-2.1"},
        {"003/002\n", "Kelo Test Kelo Pad at usb-dummy_hcd.0-1, high speed", "USB 3-1"},
        {"000/001\n", "Kelo Pad at usb-0000:00:14.0-2, full speed", ""},
        {"", "Kelo Pad at usb-0000:00:14.0-2, full speed", ""},
        {"bus", "Kelo Pad at usb-0000:00:14.0-2, full speed", ""},
        {"001/004\n", "Virtual MIDI Card 1", ""},
        {"001/004\n", "Kelo Pad at usb-0000:00:14.0-, full speed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.usbbus) + " | " + c.longName);
        EXPECT_STREQ(usbLocationOf(c.usbbus, c.longName).c_str(), c.location);
    }
}

TEST(AlsaRawNaming, AddressTextRoundTripsAndRejectsAnythingElse)
{
    // The text form is hw:card,device,subdevice, and interfaceId writes the same text back.
    const AlsaRawAddress a = AlsaRawAddress::parse("hw:2,1,15");
    EXPECT_EQ(a.card, 2);
    EXPECT_EQ(a.device, 1);
    EXPECT_EQ(a.subdevice, 15);
    EXPECT_STREQ(a.interfaceId().c_str(), "hw:2,1,15");
    // Rejected: missing or extra fields, a negative number, a blank inside, the sequencer
    // client:port form, letters, and a number too large for an int.
    for (const char* bad : {"", "hw:", "hw:1,0", "hw:1,0,0,0", "hw:-1,0,0", "hw:1, 0,0", "20:0", "hw:1,0,x",
                            "hw:99999999999,0,0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(AlsaRawAddress::parse(bad).isValid());
    }
}

namespace {

/** A scratch directory with a fake /proc/asound and /sys/bus/usb/devices. */
class UsbFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/kelo-usb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    // The whole scratch tree is removed after each test.
    void TearDown() override { (void)std::system(("rm -rf " + root).c_str()); }
    void write(const std::string& path, const std::string& text)
    {
        // Paths are relative to the scratch root; the parent directories are made before the file
        // is written.
        const std::string full = root + "/" + path;
        (void)std::system(("mkdir -p " + full.substr(0, full.rfind('/'))).c_str());
        // The temporary stream writes the text and closes the file at the end of the statement.
        std::ofstream(full) << text;
    }
    std::string root;
};

}  // namespace

// usbbus "002/003" gives bus 2, and the long name's path 1.2 gives both the location "USB 2-1.2"
// and the sys directory 2-1.2 that holds the serial and manufacturer files.
TEST_F(UsbFiles, IdentityComesFromTheKernelFilesAndAnOverLongOrMissingFileLeavesItsFieldEmpty)
{
    const KString longName = "Kelo Test Kelo Pad at usb-dummy_hcd.0-1.2, high speed";
    write("proc/card1/usbbus", "002/003\n");
    write("sys/2-1.2/serial", "  SN-77 \n");
    write("sys/2-1.2/manufacturer", std::string(2000, 'x'));
    AlsaRawUsbIdentity id = readUsbIdentity(1, longName, (root + "/proc").c_str(), (root + "/sys").c_str());
    EXPECT_STREQ(id.location.c_str(), "USB 2-1.2");
    // Surrounding blanks and the newline are trimmed from the serial file.
    EXPECT_STREQ(id.serial.c_str(), "SN-77");
    EXPECT_TRUE(id.manufacturer.isEmpty()) << "an over-long file was read";

    write("sys/2-1.2/manufacturer", "Kelo Test\n");
    id = readUsbIdentity(1, longName, (root + "/proc").c_str(), (root + "/sys").c_str());
    EXPECT_STREQ(id.manufacturer.c_str(), "Kelo Test");

    // No usbbus file: not a USB card, no location, nothing else read.
    id = readUsbIdentity(5, longName, (root + "/proc").c_str(), (root + "/sys").c_str());
    EXPECT_TRUE(id.location.isEmpty());
    EXPECT_TRUE(id.serial.isEmpty());
    EXPECT_TRUE(readBoundedTextFile((root + "/missing").c_str()).isEmpty());
    // A file of exactly usbTextLimit bytes is still read whole, while the 2000-byte manufacturer
    // file above is over the limit and gives an empty field.
    write("exact", std::string(usbTextLimit, 'y'));
    EXPECT_EQ(readBoundedTextFile((root + "/exact").c_str()).length(), usbTextLimit);
}
