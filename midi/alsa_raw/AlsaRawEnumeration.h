// The raw MIDI port list, apart from the ALSA calls that gather it. The factory
// reads what the kernel reports about every card (names, raw MIDI devices and
// their subdevices, USB identity) into AlsaRawCardInfo records; nameRawMidiPorts
// turns those records into port descriptors with the naming rules below, so the
// rules can be checked against hand-made records without a sound card.
//
// Naming, per card and direction: a device's ports are called after the raw
// MIDI name of its first answering subdevice, else the card name, else the card
// id. A device with the same name as the device before it gets " <device+1>";
// a device with several subdevices numbers them " [1]", " [2]", ... unless only
// one of them answers. A port without any name is called by its interfaceId.
#pragma once

#include <vector>

#include "foundation/core/KString.h"
#include "midi/MidiDeviceDescriptor.h"

namespace Pk {

class MidiDeviceFactory;

/** One subdevice as snd_ctl_rawmidi_info reported it for the wanted direction. */
struct AlsaRawSubdeviceInfo {
    bool answered = false;  // the query succeeded
    Kelo::KString name;     // the raw MIDI info name (the device's name)
};

struct AlsaRawDeviceInfo {
    int device = 0;
    /** The device's subdevice count for the direction (0 when the device has no such stream). */
    int subdeviceCount = 0;
    /** Index s holds subdevice s; missing entries count as not answering. */
    std::vector<AlsaRawSubdeviceInfo> subdevices;
};

struct AlsaRawCardInfo {
    int card = 0;
    Kelo::KString name;      // snd_ctl_card_info_get_name
    Kelo::KString id;        // snd_ctl_card_info_get_id
    Kelo::KString longName;  // snd_ctl_card_info_get_longname
    Kelo::KString location;  // "USB <bus>-<port path>", or empty
    Kelo::KString usbSerial;
    Kelo::KString manufacturer;
    std::vector<AlsaRawDeviceInfo> devices;
};

/**
 * Empties list and appends one descriptor per answering subdevice of every
 * device of every card, in card, device and subdevice order, with index = its
 * position, factory, direction, name, serial, interfaceId ("hw:c,d,s"),
 * manufacturer and location.
 */
void nameRawMidiPorts(const std::vector<AlsaRawCardInfo>& cards, MidiDeviceFactory* factory, int isInput,
                      MidiDescriptorList& list);

/**
 * A serial for a port without a USB serial, made from what the card's long name
 * says beyond the names: the card name, the port name, the manufacturer and
 * " at " are removed, the text is cut at the first "," past position 8 (the
 * speed that USB cards add), double blanks are made single and the ends trimmed.
 * "Kelo Test Pad at usb-0000:00:14.0-2, full speed" gives "usb-0000:00:14.0-2".
 */
Kelo::KString serialFromLongName(const Kelo::KString& longName, const Kelo::KString& cardName,
                                 const Kelo::KString& portName, const Kelo::KString& manufacturer);

}  // namespace Pk
