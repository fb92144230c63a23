// Fuzz target for the reader of the MIDI 2.0 device configuration (the XML text
// under "Devices" in the settings file): any bytes are read as a configuration.
// What was read is written again, read back and written once more; the two
// written texts must be the same, so a configuration that was loaded once
// keeps its meaning through every later save and load. Aborts when they
// differ; AddressSanitizer and UndefinedBehaviorSanitizer catch the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/xml/XmlElement.h"
#include "foundation/xml/XmlWriter.h"
#include "midici/MIDI2DeviceConfig.h"

using namespace Kelo;
using namespace Pk;

namespace {

void writePort(const MIDI2PortConfig& port, XmlElement& device, const char* name)
{
    if (!port.present)
        return;
    auto* element = new XmlElement(name);
    element->setAttribute("Name", port.name);
    if (port.hasDevice)
        element->setAttribute("Device", port.device);
    device.addChild(element);
}

/** The configuration as the factory writes it, with the ports in the alias element format. */
KString write(const MIDI2Configuration& configuration)
{
    XmlElement root("MIDI2");
    if (configuration.hasEnabled)
        root.setBoolAttribute("Enabled", configuration.enabled);
    for (const MIDI2DeviceConfig& device : configuration.devices) {
        XmlElement* element = MIDI2Config::writeDevice(device, root);
        writePort(device.input, *element, "Input");
        writePort(device.output, *element, "Output");
        if (device.deviceInfo.isObject())
            element->addTextChild("DeviceInfo", device.deviceInfo.toText(KVar::Compact));
    }
    return XmlWriter::toText(&root, KString(), true, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    KString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    MIDI2Configuration first = MIDI2Config::read(text);
    if (!first.valid)
        return 0;
    KString once = write(first);
    MIDI2Configuration second = MIDI2Config::read(once);
    if (!second.valid) {
        std::fprintf(stderr, "a written configuration does not read back:\n%s\n", once.c_str());
        std::abort();
    }
    KString twice = write(second);
    if (once != twice) {
        std::fprintf(stderr, "the configuration changed in a second round:\n%s\n%s\n", once.c_str(), twice.c_str());
        std::abort();
    }
    return 0;
}
