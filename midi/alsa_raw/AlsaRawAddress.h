// AlsaRawAddress: a raw MIDI port address (card, device and subdevice number)
// and its text form "hw:card,device,subdevice", the interfaceId of raw MIDI
// port descriptors and the name snd_rawmidi_open takes.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

struct AlsaRawAddress {
    int card = -1;
    int device = -1;
    int subdevice = -1;

    AlsaRawAddress() = default;
    AlsaRawAddress(int cardNumber, int deviceNumber, int subdeviceNumber)
        : card(cardNumber), device(deviceNumber), subdevice(subdeviceNumber)
    {
    }

    /**
     * Reads "hw:card,device,subdevice": three decimal numbers after "hw:",
     * separated by commas. Anything else (missing parts, signs, blanks, other
     * characters, numbers beyond what ALSA can address) gives the invalid
     * address -1,-1,-1.
     */
    static AlsaRawAddress parse(const Kelo::KString& interfaceId);

    bool isValid() const { return card >= 0 && device >= 0 && subdevice >= 0; }
    Kelo::KString interfaceId() const;
};

}  // namespace Pk
