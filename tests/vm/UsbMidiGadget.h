// Plugs and unplugs a USB MIDI device inside the test VM: a configfs USB gadget
// with one "midi" function, bound to the dummy UDC (dummy_hcd). On the host side
// of the dummy controller snd-usb-audio then sees a USB MIDI card named after
// the gadget's product string, and snd-seq-midi gives it a sequencer client of
// that name. The gadget side registers an ALSA card of its own ("f_midi") whose
// raw MIDI device carries what the host side sends, and the other way round.
// Needs root, configfs mounted at /sys/kernel/config and the modules dummy_hcd,
// libcomposite, usb_f_midi and snd-usb-audio. Used from the test thread only.
#pragma once

#include <string>

class UsbMidiGadget
{
public:
    /** name is the gadget's configfs directory; product the USB product
        string; ports the number of MIDI ports in each direction (1 to 16). */
    UsbMidiGadget(std::string name, std::string product, int ports = 1);
    /** Unplugs the device and removes its configfs tree. */
    ~UsbMidiGadget();

    UsbMidiGadget(const UsbMidiGadget&) = delete;
    UsbMidiGadget& operator=(const UsbMidiGadget&) = delete;

    /** Builds the configfs tree (if not built yet) and binds it to the dummy
        UDC: the device is plugged. False with lastError() on failure. */
    bool plug();
    /** Unbinds the gadget from its UDC: the device is unplugged. The configfs
        tree stays, so plug() can follow again. */
    bool unplug();
    /** Unplugs the device and removes the configfs tree. */
    void remove();
    /** The ALSA card number the gadget side's card takes when plugged next
        (-1: the first free one, the default); only while unplugged. */
    bool setGadgetCardIndex(int index);

    bool isPlugged() const { return plugged; }
    /** The ALSA card ID of the gadget side's card (for snd_card_get_index),
        made from the gadget's name. */
    std::string gadgetCardId() const;
    const std::string& product() const { return productName; }
    const std::string& lastError() const { return error; }

    /** The name of the first USB device controller in /sys/class/udc (the
        dummy one in the VM); empty when there is none. */
    static std::string findUdc();

private:
    bool create();
    bool makeDirectory(const std::string& path);
    bool writeAttribute(const std::string& path, const std::string& value);
    bool fail(const std::string& what, int errorNumber);

    std::string gadgetName, productName;
    int portCount;
    std::string root;  // configfs directory of the gadget; empty until created
    bool plugged = false;
    std::string error;
};
