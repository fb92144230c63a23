// The XML form of the local MIDI 2.0 device configuration (see the header).
#include "midici/MIDI2DeviceConfig.h"

#include <memory>

#include "foundation/xml/XmlElement.h"
#include "foundation/xml/XmlReader.h"
#include "midi/MidiPortNames.h"

using Kelo::KString;
using Kelo::KVar;
using Kelo::XmlElement;

namespace Pk {
namespace MIDI2Config {

namespace {

// The modes 0, 1 and 2 index this array in that order. Both conversion functions below hard-code 2
// as the last index, so they depend on there being exactly three texts.
constexpr const char* ModeTexts[] = {"none", "whenStarted", "whenStartedAndHasData"};

/** Names come from a file that anyone may have edited: control bytes become blanks, as in port names. */
KString cleanName(const KString& text)
{
    KString clean = text;
    sanitizePortText(clean);
    // Trimming comes after sanitizing, so control bytes at either end, now blanks, are removed as
    // well. A name made only of control bytes ends up empty, and readDevice rejects it as missing.
    return clean.trimmed();
}

/** A decimal attribute as an unsigned 32-bit value; fallback when missing. */
uint32_t numberAttribute(const XmlElement& element, const char* name, uint32_t fallback)
{
    if (!element.hasAttribute(name))
        return fallback;
    // The value passes through int before becoming uint32_t, so a text such as "-1" reads as
    // 0xFFFFFFFF.
    return static_cast<uint32_t>(element.intAttribute(name, static_cast<int>(fallback)));
}

void readPort(const XmlElement& device, const char* elementName, MIDI2PortConfig& port)
{
    const XmlElement* element = device.child(elementName);
    // With no such element the port keeps whatever it held, which for a freshly reset config means
    // present stays false.
    if (!element)
        return;
    port.name = cleanName(element->attribute("Name"));
    port.present = port.name.isNotEmpty();
    // A Device attribute that exists but is empty still sets hasDevice, with an empty device name.
    port.hasDevice = element->hasAttribute("Device");
    if (port.hasDevice)
        port.device = cleanName(element->attribute("Device"));
}

void setNumber(XmlElement& element, const char* name, uint32_t value)
{
    // Zero is both the struct default and the fallback of numberAttribute, so leaving it out reads
    // back as the same value.
    if (value != 0)
        element.setIntAttribute(name, static_cast<int>(value));
}

}  // namespace

KString autoCatModeToText(int mode)
{
    // Any value outside 0..2, such as -1, gives an empty text.
    return mode >= 0 && mode <= 2 ? KString(ModeTexts[mode]) : KString();
}

int autoCatModeFromText(const KString& text)
{
    KString trimmed = text.trimmed();
    // Matching ignores case and surrounding blanks, so " WhenStarted " gives 1.
    for (int mode = 0; mode <= 2; ++mode)
        if (trimmed.equalsIgnoreCase(ModeTexts[mode]))
            return mode;
    return -1;
}

MIDI2Configuration read(const KString& text)
{
    MIDI2Configuration result;
    // Blank text returns with valid still false, without any parsing.
    if (text.trimmed().isEmpty())
        return result;
    Kelo::XmlReader reader;
    // readText, never read(): a text without "<" must not be taken for a file name.
    std::unique_ptr<XmlElement> root(reader.readText(text));
    if (!root)
        return result;
    // The section may be the root itself or a direct child of the root. The name is matched
    // without regard to case.
    const XmlElement* midi2 = root->name().equalsIgnoreCase(Section) ? root.get() : root->child(Section);
    if (!midi2)
        return result;
    // The result counts as valid once the section is found, even if no Device element follows or
    // every one is skipped.
    result.valid = true;
    // hasEnabled lets the caller tell a missing attribute from an explicit false.
    result.hasEnabled = midi2->hasAttribute("Enabled");
    result.enabled = midi2->boolAttribute("Enabled", false);
    for (const XmlElement* child = midi2->firstChild(); child; child = child->nextSibling()) {
        // Text nodes and elements other than Device are passed over. Device elements are handled
        // in document order.
        if (child->isText() || !child->name().equalsIgnoreCase("Device"))
            continue;
        MIDI2DeviceConfig config;
        KString problem;
        if (readDevice(*child, config, problem))
            result.devices.push_back(std::move(config));
        else
            result.problems.add(problem);
    }
    return result;
}

bool readDevice(const XmlElement& element, MIDI2DeviceConfig& config, KString& problem)
{
    // The config is reset first, so every field an element lacks takes the struct default, and a
    // rejected element leaves only defaults plus the name.
    config = MIDI2DeviceConfig();
    config.name = cleanName(element.attribute("Name"));
    if (config.name.isEmpty()) {
        problem = "MIDI 2.0 configuration: a Device element without a name is skipped.";
        return false;
    }
    KString type = element.attribute("Type").trimmed();
    if (type.equalsIgnoreCase("Myself")) {
        config.type = 0;
    } else if (type.equalsIgnoreCase("Proxy")) {
        config.type = 1;
    } else {
        problem = KString::formatted("MIDI 2.0 configuration: device '%s' has the unknown type '%s' and is skipped.",
                                     config.name.c_str(), cleanName(type).c_str());
        return false;
    }
    config.enabled = element.boolAttribute("Enabled", true);
    config.isResponder = element.boolAttribute("IsResponder", true);
    config.isInitiator = element.boolAttribute("IsInitiator", false);
    config.sendRegularDiscovery = element.boolAttribute("SendRegularDiscoveryMessage", false);
    config.allMIDIPorts = element.boolAttribute("AllMIDIPorts", false);
    config.manufacturerId = numberAttribute(element, "manufacturerId", 0);
    config.familyId = numberAttribute(element, "familyId", 0);
    config.modelId = numberAttribute(element, "modelId", 0);
    config.versionId = numberAttribute(element, "versionId", 0);
    config.propertiesFile = element.attribute("PropertiesFile").trimmed();
    // A missing attribute means mode 0. An attribute with an unknown text gives -1, which keeps
    // the handler's mode.
    config.peAutoCatMode = element.hasAttribute("peAutoCatMode") ? autoCatModeFromText(element.attribute("peAutoCatMode"))
                                                                 : 0;
    config.translationAvailable = element.boolAttribute("TranslationAvailable", false);
    config.translationForced = element.boolAttribute("TranslationForced", false);
    readPort(element, "Input", config.input);
    readPort(element, "Output", config.output);
    if (const XmlElement* info = element.child("DeviceInfo")) {
        KVar value;
        // Only an object is a "DeviceInfo"; anything else is left out.
        if (value.parse(info->text()).ok() && value.isObject())
            config.deviceInfo = value;
    }
    return true;
}

XmlElement* writeDevice(const MIDI2DeviceConfig& config, XmlElement& parent)
{
    auto* element = new XmlElement("Device");
    element->setAttribute("Name", config.name);
    // Any type other than 0 or 1 is written with an empty Type, which readDevice would report as
    // unknown.
    element->setAttribute("Type", config.type == 0 ? "Myself" : config.type == 1 ? "Proxy" : "");
    element->setBoolAttribute("Enabled", config.enabled);
    parent.addChild(element);
    // Types other than Myself and Proxy get only name, type and Enabled.
    if (config.type != 0 && config.type != 1)
        return element;
    element->setBoolAttributeUnlessDefault("IsResponder", config.isResponder, true);
    element->setBoolAttributeUnlessDefault("IsInitiator", config.isInitiator, false);
    element->setBoolAttributeUnlessDefault("SendRegularDiscoveryMessage", config.sendRegularDiscovery, false);
    element->setBoolAttributeUnlessDefault("AllMIDIPorts", config.allMIDIPorts, false);
    setNumber(*element, "manufacturerId", config.manufacturerId);
    setNumber(*element, "familyId", config.familyId);
    setNumber(*element, "modelId", config.modelId);
    setNumber(*element, "versionId", config.versionId);
    if (config.propertiesFile.isNotEmpty())
        element->setAttribute("PropertiesFile", config.propertiesFile);
    // Neither 0 nor -1 is written. An element without the attribute reads back as 0.
    if (config.peAutoCatMode > 0)
        element->setAttribute("peAutoCatMode", autoCatModeToText(config.peAutoCatMode));
    element->setBoolAttributeUnlessDefault("TranslationAvailable", config.translationAvailable, false);
    element->setBoolAttributeUnlessDefault("TranslationForced", config.translationForced, false);
    // The element is returned so the caller can add the Input and Output elements, which this
    // function does not write.
    return element;
}

}  // namespace MIDI2Config
}  // namespace Pk
