/*
 * Turns gathered card records into port descriptors. nameRawMidiPorts walks each card's devices
 * and calls nameDevice, which adds one descriptor per answering subdevice. nameDevice also carries
 * the previous device's name within the card, so a repeated name gets a device number.
 * serialFromLongName strips the known names out of a card's long name and uses the rest as the
 * serial when USB gave none.
 */
#include "midi/alsa_raw/AlsaRawEnumeration.h"

#include "midi/alsa_raw/AlsaRawAddress.h"

using Kelo::KString;

namespace Pk {

namespace {

KString removeAll(const KString& text, const KString& part)
{
    // An empty part leaves the text unchanged, so an empty name or manufacturer removes nothing.
    return part.isEmpty() ? text : text.replaced(part.c_str(), "");
}

void nameDevice(const AlsaRawCardInfo& card, const AlsaRawDeviceInfo& device, MidiDeviceFactory* factory,
                int isInput, KString& previousName, MidiDescriptorList& list)
{
    const int n = device.subdeviceCount > 1 ? device.subdeviceCount : 1;
    KString portName;
    int answered = 0;
    MidiDeviceDescriptor* last = nullptr;
    for (int s = 0; s < n; ++s) {
        const AlsaRawSubdeviceInfo* info =
            s < static_cast<int>(device.subdevices.size()) ? &device.subdevices[static_cast<size_t>(s)] : nullptr;
        if (!info || !info->answered)
            continue;
        ++answered;
        const KString interfaceId = AlsaRawAddress(card.card, device.device, s).interfaceId();
        // The first answering subdevice fixes the name for all of the device's ports. Example:
        // device 1 of a card whose device 0 was also named "Pad", with 2 subdevices, gives "Pad 2
        // [1]" and "Pad 2 [2]".
        if (portName.isEmpty()) {
            portName = info->name.trimmed();
            if (portName.isEmpty())
                portName = card.name.trimmed();
            if (portName.isEmpty())
                portName = card.id.trimmed();
        }
        KString suffix;
        if (device.device > 0 && portName.equals(previousName))
            suffix += KString::formatted(" %d", device.device + 1);
        if (n > 1)
            suffix += KString::formatted(" [%d]", s + 1);
        // If the subdevice, card name and card id are all blank, the port is named by its address,
        // such as "hw:1,0,0".
        const KString name = portName.isEmpty() ? interfaceId : portName + suffix;
        KString serial = card.usbSerial;
        if (serial.isEmpty())
            serial = serialFromLongName(card.longName, card.name.trimmed(), portName, card.manufacturer);
        last = new MidiDeviceDescriptor(factory, isInput, list.size(), name, serial, interfaceId, KString(),
                                        card.manufacturer, card.location);
        list.add(last);
    }
    // One answering subdevice of several is the port itself: no number.
    if (answered == 1 && n > 1 && last && last->name.endsWith("]")) {
        int cut = -1;
        for (int from = 0; (from = last->name.indexOf(" [", from)) >= 0; ++from)
            cut = from;
        if (cut > 0)
            last->name = last->name.left(cut);
    }
    // This is stored even when nothing answered. The empty name then matches no later port name.
    previousName = portName;
}

}  // namespace

KString serialFromLongName(const KString& longName, const KString& cardName, const KString& portName,
                           const KString& manufacturer)
{
    KString text = longName;
    text = removeAll(text, cardName);
    text = removeAll(text, portName);
    text = removeAll(text, manufacturer);
    text = removeAll(text, " at ");
    const int comma = text.indexOf(',');
    // Only a comma past index 8 cuts the text. A comma at index 8 or earlier keeps the whole text,
    // speed included.
    if (comma > 8)
        text = text.left(comma);
    text = text.replaced("  ", " ");
    return text.trimmed();
}

void nameRawMidiPorts(const std::vector<AlsaRawCardInfo>& cards, MidiDeviceFactory* factory, int isInput,
                      MidiDescriptorList& list)
{
    list.clear();
    for (const AlsaRawCardInfo& card : cards) {
        // The name is reset per card, so device numbering only compares devices within one card.
        KString previousName;
        for (const AlsaRawDeviceInfo& device : card.devices)
            nameDevice(card, device, factory, isInput, previousName, list);
    }
}

}  // namespace Pk
