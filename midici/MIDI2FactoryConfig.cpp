// The factory's configuration of local devices in the settings file (section
// "MIDI2"): the XML text of the Proxy devices under "Devices" and the UMP
// switch. Read and written only while the factory's persist switch is on.
#include "midici/MIDI2FactoryConfig.h"

#include <memory>

#include "foundation/core/KMutex.h"
#include "foundation/io/KIniFile.h"
#include "foundation/log/KLog.h"
#include "foundation/xml/XmlElement.h"
#include "foundation/xml/XmlWriter.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"

using Kelo::KString;
using Kelo::KVar;
using Kelo::XmlElement;

namespace Pk {
namespace MIDI2Config {

namespace {

constexpr const char* IdentityMembers[] = {"manufacturerId", "familyId", "modelId", "versionId"};
constexpr uint32_t VersionLanes = 0x7F7F7F7Fu;

void writePort(MIDIAlias* alias, XmlElement& device, const char* elementName)
{
    if (alias && MIDIAliasManager::exists())
        MIDIAliasManager::getInstance()->writeXml(alias, device, elementName, MIDIAliasManager::OmitType);
}

}  // namespace

// Order matters here: the DeviceInfo defaults go into the properties first, the discovery data is
// then derived from them, and that data is set again through setDiscoveryData.
void applyProxyDefaults(MIDI2Device& device)
{
    MIDI2DeviceInfo& info = device.identity();
    info.properties().applyDeviceInfoDefaults();
    info.updateDiscoveryDataFromDeviceInfo();
    info.setDiscoveryData(info.discoveryData());
}

// Returns null for a port element that is not present. An alias that already exists wins even when
// the element names another target device. Otherwise a port with a device gets a newly assigned
// alias, and a port without one falls back to find with its last flag set.
MIDIAlias* portAlias(const MIDI2PortConfig& port, int direction)
{
    if (!port.present)
        return nullptr;
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    // The lock covers the lookup and the assignment together, so another thread cannot create an
    // alias of the same name between the find and the assign.
    Kelo::KMutexLock lock(midiLayerMutex());
    // An alias that exists keeps its target: the alias settings own it.
    if (MIDIAlias* existing = aliases->find(port.name, direction, false))
        return existing;
    if (port.hasDevice && port.device.isNotEmpty())
        return aliases->getAlias(aliases->assign(port.name, port.device, direction));
    return aliases->find(port.name, direction, true);
}

// Copies the device's switches and property exchange mode, and takes the identity numbers from its
// discovery data. For a Proxy only, it also keeps the DeviceInfo resource without the identity
// members, and only if that is still an object.
MIDI2DeviceConfig configOf(const MIDI2Device& device)
{
    MIDI2DeviceConfig config;
    config.name = device.getName();
    config.type = device.getType();
    config.enabled = device.isEnabled();
    config.isResponder = device.isResponder();
    config.isInitiator = device.isInitiator();
    config.sendRegularDiscovery = device.isSendRegularDiscovery();
    config.allMIDIPorts = device.isAllMIDIPorts();
    DiscoveryData data = device.identity().discoveryData();
    config.manufacturerId = data.manufacturer;
    config.familyId = data.family;
    config.modelId = data.model;
    config.versionId = data.version;
    config.propertiesFile = device.getPropertiesFile();
    // The device is only read; the cast is there because the handler and the properties are
    // reached through non-const accessors.
    auto& handler = const_cast<MIDI2Device&>(device).propertyExchangeHandler();
    config.peAutoCatMode = handler.autoCategoryMode();
    config.translationAvailable = device.isTranslationAvailable();
    config.translationForced = device.isTranslationForced();
    if (config.type == MIDI2Device::Proxy) {
        auto& properties = const_cast<MIDI2Device&>(device).identity().properties();
        if (properties.hasResource(MIDICIResource::DeviceInfo, false)) {
            KVar info = properties.resource(MIDICIResource::DeviceInfo);
            // The identity numbers are already stored as their own fields. Removing them here
            // means DeviceInfo cannot carry a second copy that disagrees with those fields.
            for (const char* member : IdentityMembers)
                info.removeMember(member);
            if (info.isObject())
                config.deviceInfo = info;
        }
    }
    return config;
}

// Enabled is true when the factory is set to autostart or is already running, so a factory started
// by hand comes back enabled on the next load. Devices of other types are not written.
KString writeFactory(const MIDI2Factory& factory)
{
    XmlElement root(Section);
    root.setBoolAttribute("Enabled", factory.isAutoStart() || factory.isRunning());
    for (int i = 0; i < factory.getDeviceCount(); ++i) {
        MIDI2Device* device = factory.getDevice(i);
        if (!device || device->getType() != MIDI2Device::Proxy)
            continue;
        MIDI2DeviceConfig config = configOf(*device);
        XmlElement* element = writeDevice(config, root);
        writePort(device->getInput(), *element, "Input");
        writePort(device->getOutput(), *element, "Output");
        if (config.deviceInfo.isObject())
            element->addTextChild("DeviceInfo", config.deviceInfo.toText(KVar::Compact));
    }
    // An empty result makes savingSettings remove the Devices key instead of storing an empty
    // element.
    if (root.attributeCount() == 0 && root.childCount() == 0)
        return KString();
    return Kelo::XmlWriter::toText(&root, KString(), true, false);
}

// The device is built disabled so that all its settings are in place before it can run;
// applyToFactory enables it only after addDevice.
MIDI2Device* createDevice(const MIDI2DeviceConfig& config)
{
    auto* device = new MIDI2Device(config.name, portAlias(config.input, MIDIAlias::Input),
                                   portAlias(config.output, MIDIAlias::Output));
    device->setEnabled(false);
    if (config.type == MIDI2Device::Proxy)
        applyProxyDefaults(*device);
    else
        device->setType(config.type);
    device->setIsResponder(config.isResponder);
    device->setIsInitiator(config.isInitiator);
    device->setSendRegularDiscovery(config.sendRegularDiscovery);
    device->setAllMIDIPorts(config.allMIDIPorts);
    if (config.propertiesFile.isNotEmpty())
        device->setPropertiesFile(config.propertiesFile);
    // A negative mode means the configuration gave none, and the handler keeps its own default.
    if (config.peAutoCatMode >= 0)
        device->propertyExchangeHandler().setAutoCategoryMode(
            static_cast<MIDICIHandlerBase::AutoCategoryMode>(config.peAutoCatMode));
    device->setTranslationAvailable(config.translationAvailable);
    device->setTranslationForced(config.translationForced);
    // DeviceInfo is set after the Proxy defaults so that it overrides them. The identity numbers
    // are set after DeviceInfo, so they win over whatever DeviceInfo derived.
    if (config.deviceInfo.isObject())
        device->identity().properties().setResource(MIDICIResource::DeviceInfo, config.deviceInfo);
    DiscoveryData data = device->identity().discoveryData();
    data.manufacturer = config.manufacturerId;
    // Family and model are cut to 16 bits without a warning, unlike the version below.
    data.family = static_cast<uint16_t>(config.familyId);
    data.model = static_cast<uint16_t>(config.modelId);
    // Each byte keeps only its low 7 bits. For example, 0x01800203 becomes 0x01000203, and the
    // warning reports both values.
    data.version = config.versionId & VersionLanes;
    if (data.version != config.versionId)
        Kelo::reportWarning("cannot set version to 0x%0X. Masked to 0x%0X.", config.versionId, data.version);
    device->setDiscoveryData(data);
    return device;
}

// Rejects an invalid configuration before anything is touched. Notifications are suspended, so
// listeners see the whole replacement as a single change at resume.
bool applyToFactory(MIDI2Factory& factory, const MIDI2Configuration& configuration)
{
    if (!configuration.valid)
        return false;
    factory.suspendNotifications();
    if (configuration.hasEnabled)
        factory.setAutoStart(configuration.enabled);
    // Removal runs back to front so that the indexes not yet visited stay valid.
    for (int i = factory.getDeviceCount() - 1; i >= 0; --i) {
        MIDI2Device* device = factory.getDevice(i);
        if (device && device->getType() == MIDI2Device::Proxy)
            factory.removeDevice(i);
    }
    for (const KString& problem : configuration.problems)
        Kelo::reportWarningText(problem);
    for (const MIDI2DeviceConfig& config : configuration.devices) {
        if (config.type != MIDI2Device::Proxy)
            continue;  // only proxies are kept in the configuration
        // The name check runs against every device the factory still holds, including kept
        // non-Proxy ones. A Proxy named like one of those is therefore skipped as well.
        if (factory.findDeviceByName(config.name)) {
            Kelo::reportWarning("MIDI 2.0 configuration: device '%s' is defined twice; the second definition is skipped.",
                                config.name.c_str());
            continue;
        }
        MIDI2Device* device = createDevice(config);
        factory.addDevice(device);
        // The device is enabled only once it is in the factory, with every setting applied.
        device->setEnabled(config.enabled);
    }
    factory.markChanged();
    factory.resumeNotifications();
    return true;
}

}  // namespace MIDI2Config

// ---------------------------------------------------------------- settings hooks

void MIDI2Factory::savingSettings(Kelo::KIniFile& iniFile)
{
    // With persist off, the settings file is left exactly as it was.
    if (!isPersist())
        return;
    KString text = MIDI2Config::writeFactory(*this);
    if (text.isNotEmpty())
        iniFile.setString(MIDI2Config::Section, MIDI2Config::DevicesKey, text);
    else
        iniFile.removeKey(MIDI2Config::Section, MIDI2Config::DevicesKey);
    // The UMP switch is written whenever persist is on, even when there are no devices.
    iniFile.setBool(MIDI2Config::Section, MIDI2Config::UMPKey, isUMPEnabled());
    // One key for the switch: an older spelling left in the file would only mislead.
    iniFile.removeKey(MIDI2Config::Section, MIDI2Config::UMPKeyAlternative);
}

void MIDI2Factory::loadingSettings(Kelo::KIniFile& iniFile)
{
    if (!isPersist())
        return;
    // Blank or whitespace-only text skips applyToFactory entirely, so the current Proxy devices
    // stay.
    KString text = iniFile.getString(MIDI2Config::Section, MIDI2Config::DevicesKey);
    if (text.trimmed().isNotEmpty()) {
        MIDI2Configuration configuration = MIDI2Config::read(text);
        if (!MIDI2Config::applyToFactory(*this, configuration))
            Kelo::reportWarningText("MIDI 2.0 configuration: the device configuration cannot be read; nothing loaded.");
    }
    // UMPKey wins. The alternative spelling is read only as the default for a missing UMPKey, and
    // false when both are missing.
    bool ump = iniFile.getBool(MIDI2Config::Section, MIDI2Config::UMPKey,
                               iniFile.getBool(MIDI2Config::Section, MIDI2Config::UMPKeyAlternative, false));
    setUMPEnabled(ump);
    markChanged();
}

}  // namespace Pk
