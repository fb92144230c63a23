// The "midi2" commands of the command line: each word that names a command
// (after "-" or "/", any letter case) is taken out of the parameter list with
// the arguments it takes and carried out; other words stay for the other
// listeners. Arguments are user text: names lose their control bytes and outer
// blanks as port names do, files are checked before anything changes, and
// every refusal is one error line. Message thread (the master's main pass).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/TPKMaster.h"
#include "foundation/json/KVar.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiPortNames.h"
#include "midici/MIDI2Device.h"
#include "midici/MIDI2Factory.h"
#include "midici/MIDI2FactoryConfig.h"
#include "midici/MIDI2FactoryReport.h"

using Kelo::KString;
using Kelo::KStringList;
using Kelo::KVar;

namespace Pk {

namespace {

constexpr uint8_t PropertyExchangeCategory = 0x08;

// Shared by both port commands: the command table shows it when arguments are missing, and
// portArguments shows it when a name is empty after cleaning.
const char* const PortsUsage = "The 'midi2AddProxy' and 'midi2SetPorts' commands require name, input, output parameters.";
const char* const EnableUsage = "The 'midi2Enable/Disable' parameter requires a device parameter.";
const char* const PropertyExchangeUsage =
    "The 'midi2EnablePropertyExchange/DisablePropertyExchange' parameter requires a device parameter.";
// Shown by setType for any type text other than "Myself" or "Proxy", in any letter case.
const char* const TypeUnknown = "The MIDI 2.0 device type does not exist.";

/** A name typed by the user: control bytes become blanks, outer blanks go. */
KString cleanName(const KString& text)
{
    // The input is const, so the copy is what gets sanitized before trimming.
    KString clean = text;
    sanitizePortText(clean);
    return clean.trimmed();
}

/** A decimal number, or hexadecimal after "0x"; false for anything else or a value beyond 32 bits. */
bool parseNumber(const KString& text, uint32_t& value)
{
    // Outer blanks are trimmed first, so " 0x1F " parses to 31 in base 16; "0x" alone leaves s
    // empty and is refused below.
    KString trimmed = text.trimmed();
    const char* s = trimmed.c_str();
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    // strtoull itself would skip leading blanks and take a sign ("-1" wraps to the largest value),
    // so a sign or blank at the start of the digits is refused here.
    if (*s == '\0' || *s == '-' || *s == '+' || *s == ' ')
        return false;
    // strtoull sets errno only on overflow and never clears it, so it is zeroed first to make the
    // check below mean this call.
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(s, &end, base);
    // A non-null end character refuses trailing text such as "12abc"; the range test refuses
    // "4294967296" and keeps "4294967295".
    if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// Needs the path to exist as a regular file (stat follows links, so a link to one passes) and to
// be readable by this process.
bool isRegularReadableFile(const KString& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// Linear search by pointer identity in factory order; -1 when the pointer is not in the factory.
int indexOfDevice(const MIDI2Factory& factory, const MIDI2Device* device)
{
    for (int i = 0; i < factory.getDeviceCount(); ++i)
        if (factory.getDevice(i) == device)
            return i;
    return -1;
}

// A null on either side never matches. Otherwise the ports match when they are the same alias,
// have names equal ignoring case, or isSamePort says so.
bool samePort(const MIDIAlias* a, const MIDIAlias* b)
{
    return a && b && (a == b || a->getName().equalsIgnoreCase(b->getName()) || a->isSamePort(b));
}

/** The first enabled device other than except whose input (isInput) or output is port. */
MIDI2Device* enabledDeviceOn(const MIDI2Factory& factory, const MIDIAlias* port, bool isInput,
                             const MIDI2Device* except)
{
    for (int i = 0; i < factory.getDeviceCount(); ++i) {
        MIDI2Device* device = factory.getDevice(i);
        if (!device || device == except || !device->isEnabled())
            continue;
        // Compares only the side the caller asks for, so a device that merely shares the other
        // direction is not returned.
        if (samePort(isInput ? device->getInput() : device->getOutput(), port))
            return device;
    }
    return nullptr;
}

void restartDiscoveryWhenOpen(MIDI2Device& device)
{
    // A closed device is left alone.
    if (device.isOpen())
        device.discoverNow(false);
}

/** One command: its name, how many arguments it takes and what it does with them. */
struct Command {
    const char* name;
    int arguments;
    /** The error text when arguments are missing; null: the translation commands' text. */
    const char* usage;
    // run receives the typed word without its "-" or "/" in the user's letter case, so one handler
    // can serve several names, and exactly as many arguments as arguments says.
    void (*run)(MIDI2Factory& factory, const KString& typed, const KStringList& args);
};

void start(MIDI2Factory& factory, const KString&, const KStringList&)
{
    // Only past SettingsLoaded are the devices started now; before that, or with no master, auto
    // start is recorded and the factory marked changed instead.
    if (isMasterAlive() && getMaster()->getState() > TPKMaster::SettingsLoaded) {
        factory.startAll();
    } else {
        factory.setAutoStart(true);
        factory.markChanged();
    }
}

void stop(MIDI2Factory& factory, const KString&, const KStringList&)
{
    factory.stopAll();
}

void remove(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    // Callers of findDevice add no error line when it returns null, unlike those of
    // findDeviceByName; the action text is handed to it.
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), "remove MIDI 2.0 device");
    if (device)
        factory.removeDevice(indexOfDevice(factory, device));
}

/** The three arguments name, input, output, cleaned; false after the usage line when one is empty. */
bool portArguments(const KStringList& args, KString& name, KString& inputName, KString& outputName)
{
    name = cleanName(args[0]);
    inputName = cleanName(args[1]);
    outputName = cleanName(args[2]);
    // A name made only of blanks or control bytes counts as missing, with the same usage line as a
    // missing argument.
    if (name.isEmpty() || inputName.isEmpty() || outputName.isEmpty()) {
        reportFactoryError(PortsUsage);
        return false;
    }
    return true;
}

/** The alias of a port name, created when missing (the device then waits for that port). */
MIDIAlias* aliasNamed(const KString& name, int direction)
{
    return MIDIAliasManager::getInstance()->find(name, direction, true);
}

void addProxy(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    KString name, inputName, outputName;
    if (!portArguments(args, name, inputName, outputName))
        return;
    // Duplicate names are refused before any alias is looked up or created.
    if (factory.findDeviceByName(name)) {
        reportFactoryError("cannot add the given MIDI 2.0 proxy: already exists.");
        return;
    }
    MIDIAlias* input = aliasNamed(inputName, MIDIAlias::Input);
    MIDIAlias* output = aliasNamed(outputName, MIDIAlias::Output);
    auto* device = new MIDI2Device(name, input, output);
    // The new device starts disabled, so it cannot clash with itself; the clash checks below pass
    // null for except.
    device->setEnabled(false);
    MIDI2Config::applyProxyDefaults(*device);
    // Both checks run before addDevice. The proxy is added in every case, and a clash only leaves
    // it disabled with one error line; output is reported first when both ports are taken.
    bool outputInUse = enabledDeviceOn(factory, output, false, nullptr) != nullptr;
    bool inputInUse = enabledDeviceOn(factory, input, true, nullptr) != nullptr;
    factory.addDevice(device);
    if (outputInUse)
        reportFactoryError(
            "cannot add the given MIDI 2.0 proxy: output MIDI device already in use by a MIDI 2.0 device.");
    else if (inputInUse)
        reportFactoryError(
            "cannot add the given MIDI 2.0 proxy: input MIDI device already in use by a MIDI 2.0 device.");
    else
        device->setEnabled(true);
}

void setPorts(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    KString name, inputName, outputName;
    if (!portArguments(args, name, inputName, outputName))
        return;
    MIDI2Device* device = factory.findDeviceByName(name);
    if (!device) {
        reportFactoryError("cannot edit the given MIDI 2.0 device: does not exist.");
        return;
    }
    MIDIAlias* input = aliasNamed(inputName, MIDIAlias::Input);
    MIDIAlias* output = aliasNamed(outputName, MIDIAlias::Output);
    // Aliases are compared by pointer after lookup. When both are unchanged nothing happens, and
    // the factory is not marked changed.
    if (device->getInput() == input && device->getOutput() == output)
        return;
    device->setPorts(input, output);
    factory.markChanged();
}

void setName(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    // The new name is checked before the device is looked up, so an empty new name is reported
    // even for an unknown device.
    KString newName = cleanName(args[1]);
    if (newName.isEmpty()) {
        reportFactoryError("The 'midi2SetName' parameter requires two parameters.");
        return;
    }
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), "rename MIDI 2.0 device");
    // Renaming to the current name does nothing.
    if (!device || device->getName() == newName)
        return;
    MIDI2Device* holder = factory.findDeviceByName(newName);
    // A lookup that finds the device itself is not a clash; only another device holding the name
    // refuses the rename.
    if (holder && holder != device) {
        reportFactoryError(KString::formatted(
            "rename MIDI 2.0 device: the name '%s' is already used by another MIDI 2.0 device.", newName.c_str()));
        return;
    }
    device->setName(newName);  // restarts discovery when open
    factory.markChanged();
}

void setCiIds(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    uint32_t numbers[4];
    // All four numbers are parsed before the device lookup, so a bad number is reported first; the
    // message names the cleaned text.
    for (int i = 0; i < 4; ++i) {
        if (!parseNumber(args[i + 1], numbers[i])) {
            reportFactoryError(KString::formatted(
                "The 'midi2SetCiIds' parameter requires name, mfg, family, model, version parameters. "
                "Not a number: '%s'",
                cleanName(args[i + 1]).c_str()));
            return;
        }
    }
    MIDI2Device* device = factory.findDeviceByName(cleanName(args[0]));
    if (!device) {
        reportFactoryError("cannot set IDs of the given MIDI 2.0 device: does not exist.");
        return;
    }
    // Starting from the device's current discovery data keeps every field these four numbers do
    // not set.
    DiscoveryData data = device->identity().discoveryData();
    data.manufacturer = numbers[0];
    // Family and model keep only their low 16 bits: 0x12345 becomes 0x2345.
    data.family = static_cast<uint16_t>(numbers[1]);
    data.model = static_cast<uint16_t>(numbers[2]);
    data.version = numbers[3];
    device->setDiscoveryData(data);  // masked to 7-bit lanes; restarts discovery when open
    factory.markChanged();
}

void enable(MIDI2Factory& factory, const KString& typed, const KStringList& args)
{
    // Any word other than midi2Disable (any case) means on; only the enable pair reaches here.
    bool on = !typed.equalsIgnoreCase("midi2Disable");
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), "enable/disable MIDI 2.0 device");
    if (!device)
        return;
    // Example: A on in1/out1 is enabled, and B on in1/out2 is enabled; A shares the input, so it
    // is disabled first. Disabling a device touches no other.
    if (on) {
        // One enabled device per port: the others on either port step aside.
        for (int i = 0; i < factory.getDeviceCount(); ++i) {
            MIDI2Device* other = factory.getDevice(i);
            if (!other || other == device || !other->isEnabled())
                continue;
            if (samePort(other->getInput(), device->getInput()) || samePort(other->getOutput(), device->getOutput()))
                other->setEnabled(false);
        }
    }
    device->setEnabled(on);
}

void propertyExchange(MIDI2Factory& factory, const KString& typed, const KStringList& args)
{
    bool on = typed.equalsIgnoreCase("midi2EnablePropertyExchange");
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), "enable/disable MIDI 2.0 Property Exchange");
    if (!device)
        return;
    MIDICIPropertyExchangeHandler& handler = device->propertyExchangeHandler();
    // Turning it on only sets the auto category mode. Turning it off also clears the category bit
    // at once instead of waiting for the mode to act.
    if (on) {
        handler.setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryWhenStartedAndHasData);
    } else {
        handler.setAutoCategoryMode(MIDICIHandlerBase::AutoCategoryNone);
        device->setCategoryBit(PropertyExchangeCategory, false);
    }
    // An open device rediscovers so the change takes effect now, and the device is marked changed
    // either way.
    restartDiscoveryWhenOpen(*device);
    device->markChanged();
}

void setType(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), "MIDI 2.0 device set type");
    if (!device)
        return;
    // The type text is only trimmed, not cleaned, and is compared ignoring case.
    KString text = args[1].trimmed();
    int type;
    if (text.equalsIgnoreCase("Myself"))
        type = MIDI2Device::Myself;
    else if (text.equalsIgnoreCase("Proxy"))
        type = MIDI2Device::Proxy;
    else {
        reportFactoryError(TypeUnknown);
        return;
    }
    // The factory is marked changed only when the type really differs.
    if (device->getType() != type) {
        device->setType(type);
        factory.markChanged();
    }
}

void setProperties(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    static const char* const action = "MIDI 2.0 device set properties file";
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), action);
    if (!device)
        return;
    KString path = args[1].trimmed();
    // An empty path skips every check and is stored as is.
    if (path.isNotEmpty()) {
        // Checked first: a file that is missing or unreadable changes nothing.
        struct stat st;
        // The two file checks give separate messages: a path that does not exist, and one that
        // exists but is not a readable regular file.
        if (stat(path.c_str(), &st) != 0) {
            reportFactoryError(
                KString::formatted("%s '%s': The properties filename does not exist.", action, path.c_str()));
            return;
        }
        if (!isRegularReadableFile(path)) {
            reportFactoryError(
                KString::formatted("%s '%s': the properties file cannot be read.", action, path.c_str()));
            return;
        }
        KVar document;
        Kelo::KResult result = document.loadFile(path);
        // The message ends in ": " and the loader's text when loading failed, or in "." when the
        // file loaded but its top value is not an object.
        if (result.failed() || !document.isObject()) {
            reportFactoryError(KString::formatted("%s '%s': the properties file does not hold a JSON object%s%s",
                                                  action, path.c_str(), result.failed() ? ": " : ".",
                                                  result.failed() ? result.message.c_str() : ""));
            return;
        }
    }
    device->setPropertiesFile(path);
    factory.markChanged();
}

/** One profile of a profiles file: its ID and the channels it is available and enabled on. */
struct ProfileFromFile {
    // The five-byte-style identifier read from "id", each byte 0 to 127.
    MIDICIProfileId id;
    // Read with memberText; may be empty, and then no name is set on the states.
    KString name;
    // One pair per channel listed; a channel in both lists appears twice, its available pair
    // first.
    std::vector<std::pair<int, bool>> channels;  // channel, enabled
};

/** A channel list member of a profiles file entry; false (problem set) for anything but channel numbers. */
bool readChannels(const KVar& entry, const char* key, bool enabled, ProfileFromFile& profile, KString& problem)
{
    // A missing key is not an error and adds nothing.
    const KVar* channels = entry.member(key);
    if (!channels)
        return true;
    if (!channels->isArray()) {
        problem = KString::formatted("\"%s\" is not an array", key);
        return false;
    }
    for (int c = 0; c < channels->count(); ++c) {
        const KVar& channel = channels->item(c);
        // Only integer values that MIDICIChannels::isValid accepts are taken; a float such as 3.0
        // is refused by its kind.
        if (channel.kind() != KVar::KindInt || !MIDICIChannels::isValid(channel.toInt())) {
            problem = KString::formatted("\"%s\" holds %s, not a channel (0 to 15 or 127)", key,
                                         channel.toText(KVar::Compact).c_str());
            return false;
        }
        profile.channels.emplace_back(channel.toInt(), enabled);
    }
    return true;
}

/** The profiles of a JSON document in the array form the program saves; false (problem set) otherwise. */
bool readProfiles(const KVar& document, std::vector<ProfileFromFile>& profiles, KString& problem)
{
    // On failure, profiles may already hold the entries read before the bad one; callers drop it.
    if (!document.isArray()) {
        problem = "the profiles file does not hold a JSON array.";
        return false;
    }
    for (int i = 0; i < document.count(); ++i) {
        const KVar& entry = document.item(i);
        ProfileFromFile profile;
        // An entry that is not an object has no id and fails the id check.
        const KVar* id = entry.isObject() ? entry.member("id") : nullptr;
        bool idOk = id && id->isArray() && id->count() == MIDICIProfileId::Size;
        // Stops at the first byte that is not an integer from 0 to 127. An id that isEmpty reports
        // as empty is refused too.
        for (int b = 0; idOk && b < MIDICIProfileId::Size; ++b) {
            const KVar& byte = id->item(b);
            idOk = byte.kind() == KVar::KindInt && byte.toInt() >= 0 && byte.toInt() <= 0x7F;
            if (idOk)
                profile.id.bytes[b] = static_cast<uint8_t>(byte.toInt());
        }
        if (!idOk || profile.id.isEmpty()) {
            // Entries are counted from 1 in messages: the third entry is "profile 3".
            problem = KString::formatted("profile %d: \"id\" is not five numbers from 0 to 127 naming a profile.",
                                         i + 1);
            return false;
        }
        KString channelProblem;
        if (!readChannels(entry, "availableChannels", false, profile, channelProblem)
            || !readChannels(entry, "enabledChannels", true, profile, channelProblem)) {
            problem = KString::formatted("profile %d: %s.", i + 1, channelProblem.c_str());
            return false;
        }
        profile.name = entry.memberText("name");
        profiles.push_back(std::move(profile));
    }
    return true;
}

void setProfiles(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    static const char* const action = "MIDI 2.0 device set profiles file";
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), action);
    if (!device)
        return;
    // The whole file is read and checked first: a bad one changes nothing.
    const KString path = args[1].trimmed();
    struct stat st;
    // Unlike setProperties, an empty path is refused here with the same message as a missing file.
    if (path.isEmpty() || stat(path.c_str(), &st) != 0) {
        reportFactoryError(KString::formatted("%s '%s': The profiles filename does not exist.", action, path.c_str()));
        return;
    }
    if (!isRegularReadableFile(path)) {
        reportFactoryError(KString::formatted("%s '%s': the profiles file cannot be read.", action, path.c_str()));
        return;
    }
    KVar document;
    Kelo::KResult result = document.loadFile(path);
    if (result.failed()) {
        reportFactoryError(KString::formatted("%s '%s': the profiles file does not hold a JSON array: %s", action,
                                              path.c_str(), result.message.c_str()));
        return;
    }
    std::vector<ProfileFromFile> profiles;
    KString problem;
    if (!readProfiles(document, profiles, problem)) {
        reportFactoryError(KString::formatted("%s '%s': %s", action, path.c_str(), problem.c_str()));
        return;
    }
    // The file's profiles replace the device's own; the list announces each change.
    MIDICIProfileList& list = device->identity().profiles();
    // Every current profile is removed by id before any profile from the file is added.
    for (const MIDICIProfileList::StatePtr& state : list.profiles())
        list.remove(state->id());
    // States are created per listed channel, so a file profile with no channel lists adds nothing;
    // its name goes on each of its states.
    for (const ProfileFromFile& profile : profiles)
        for (const auto& [channel, enabled] : profile.channels) {
            MIDICIProfileList::StatePtr state = list.addOrUpdate(profile.id, channel, enabled);
            if (state && profile.name.isNotEmpty())
                state->setName(profile.name);
        }
}

void setDeviceInfo(MIDI2Factory& factory, const KString&, const KStringList& args)
{
    MIDI2Device* device = factory.findDeviceByName(cleanName(args[0]));
    if (!device) {
        reportFactoryError("cannot set DeviceInfo of the given MIDI 2.0 device: does not exist.");
        return;
    }
    // The five members take the arguments in this order, stored as cleaned text, not numbers;
    // empty text is allowed.
    static const char* const members[] = {"manufacturer", "family", "model", "version", "serialNumber"};
    MIDICIPropertyExchangeData& properties = device->identity().properties();
    KVar info = properties.resource(MIDICIResource::DeviceInfo);
    // Other members of an existing DeviceInfo object are kept; a missing or non-object resource is
    // replaced by an empty object.
    if (!info.isObject())
        info = KVar(KVar::KindObject);
    for (int i = 0; i < 5; ++i)
        info.setMember(members[i], cleanName(args[i + 1]));
    properties.setResource(MIDICIResource::DeviceInfo, info);
    // Both the device and the factory are marked changed after an open device rediscovers.
    restartDiscoveryWhenOpen(*device);
    device->markChanged();
    factory.markChanged();
}

void ump(MIDI2Factory& factory, const KString& typed, const KStringList&)
{
    // Only the enable word turns UMP on; the table routes just the two UMP words here, so the
    // disable word turns it off.
    factory.setUMPEnabled(typed.equalsIgnoreCase("midi2MasterEnableUMP"));
    factory.markChanged();
}

void translation(MIDI2Factory& factory, const KString& typed, const KStringList& args)
{
    // "midi2ForceTranslation" and "midi2UnforceTranslation" both end with "forceTranslation". So
    // Unforce gives force with on false, Force gives force with on true, and Enable or Disable
    // gives availability on or off.
    bool force = typed.endsWith("forceTranslation", true);
    bool on = force ? !typed.equalsIgnoreCase("midi2UnforceTranslation") : typed.equalsIgnoreCase("midi2EnableTranslation");
    MIDI2Device* device = factory.findDevice(cleanName(args[0]), force ? "MIDI 2.0 device force/unforce translation"
                                                                        : "MIDI 2.0 device enable/disable translation");
    if (!device)
        return;
    if (force)
        device->setTranslationForced(on);  // marks the device changed when it changes
    else
        device->setTranslationAvailable(on);
}

// Names are unique, so the first case-insensitive match in commandOf is the only one. A null usage
// makes carryOutCommands build "requires a device parameter" from the typed name.
const Command commands[] = {
    {"midi2Start", 0, nullptr, start},
    {"midi2Stop", 0, nullptr, stop},
    {"midi2Remove", 1, "The 'midi2Remove' parameter requires a device parameter.", remove},
    {"midi2AddProxy", 3, PortsUsage, addProxy},
    {"midi2SetPorts", 3, PortsUsage, setPorts},
    {"midi2SetName", 2, "The 'midi2SetName' parameter requires two parameters.", setName},
    {"midi2SetCiIds", 5, "The 'midi2SetCiIds' parameter requires name, mfg, family, model, version parameters.",
     setCiIds},
    {"midi2Enable", 1, EnableUsage, enable},
    {"midi2Disable", 1, EnableUsage, enable},
    {"midi2EnablePropertyExchange", 1, PropertyExchangeUsage, propertyExchange},
    {"midi2DisablePropertyExchange", 1, PropertyExchangeUsage, propertyExchange},
    {"midi2SetType", 2, "The 'midi2SetType' parameter requires a device and a type parameter", setType},
    {"midi2SetProperties", 2, "The 'midi2SetProperties' parameter requires a device and a file name parameter",
     setProperties},
    {"midi2SetProfiles", 2, "The 'midi2SetProfiles' parameter requires a device and a file name parameter",
     setProfiles},
    {"midi2SetDeviceInfo", 6,
     "The 'midi2SetDeviceInfo' parameter requires name, mfg, family, model, version, and serial number parameters.",
     setDeviceInfo},
    {"midi2MasterEnableUMP", 0, nullptr, ump},
    {"midi2MasterDisableUMP", 0, nullptr, ump},
    {"midi2EnableTranslation", 1, nullptr, translation},
    {"midi2DisableTranslation", 1, nullptr, translation},
    {"midi2ForceTranslation", 1, nullptr, translation},
    {"midi2UnforceTranslation", 1, nullptr, translation},
};

/** The command a word names ("-" or "/" and the name, any letter case); null for other words. */
const Command* commandOf(const KString& word)
{
    // A lone "-" or "/" is no command. "/MIDI2START" names midi2Start because the rest is compared
    // ignoring case.
    if (word.length() < 2 || (word[0] != '-' && word[0] != '/'))
        return nullptr;
    KString name = word.mid(1);
    for (const Command& command : commands)
        if (name.equalsIgnoreCase(command.name))
            return &command;
    return nullptr;
}

}  // namespace

void MIDI2Factory::parametersStarting(KStringList& parameters)
{
    // At SettingsLoaded itself commands run now, while start still takes its auto start branch
    // there, since it needs a state past SettingsLoaded.
    const bool wait = isMasterAlive() && getMaster()->getState() < TPKMaster::SettingsLoaded;
    carryOutCommands(parameters, wait);
}

int MIDI2Factory::parameterArguments(const KString& word)
{
    const Command* command = commandOf(word);
    // -1 marks a word that is not a command, unlike 0 for a command without arguments.
    return command ? command->arguments : -1;
}

// Always runs at once and never queues. Arguments beyond the command's count stay in the local
// list and are scanned like any other word.
void MIDI2Factory::carryOutParameter(const KString& word, const KStringList& arguments)
{
    KStringList words;
    words.add(word);
    for (const KString& argument : arguments)
        words.add(argument);
    carryOutCommands(words, false);
}

void MIDI2Factory::carryOutWaitingCommands()
{
    if (waitingCommands.isEmpty())
        return;
    // The queue is copied and emptied before running with wait false, so each queued command runs
    // once.
    KStringList words = waitingCommands;
    waitingCommands.clear();
    carryOutCommands(words, false);
}

void MIDI2Factory::carryOutCommands(KStringList& parameters, bool wait)
{
    int i = 0;
    // The list is changed in place: commands and their arguments leave it, and every other word
    // stays for the other listeners.
    while (i < parameters.size()) {
        const Command* command = commandOf(parameters[i]);
        if (!command) {
            ++i;
            continue;
        }
        KString typed = parameters[i].mid(1);
        // Arguments are taken by position even when they look like commands: "-midi2Remove
        // -midi2Stop" removes a device named "-midi2Stop".
        int available = parameters.size() - i - 1;
        if (available > command->arguments)
            available = command->arguments;
        KStringList args;
        for (int k = 0; k < available; ++k)
            args.add(parameters[i + 1 + k]);
        // Copied before removeRange, which would leave parameters[i] naming another word or none.
        const KString word = parameters[i];
        // The command and what it has of its arguments leave the list, also when some are missing.
        parameters.removeRange(i, 1 + available);
        // Example: ["-midi2SetName", "a"] needs 2 but has 1. Both words are removed and the usage
        // line is reported, and i stays put because the next word slid into it.
        if (available < command->arguments) {
            reportFactoryError(command->usage ? KString(command->usage)
                                              : KString("The '") + typed + "' parameter requires a device parameter");
            continue;
        }
        if (wait) {
            // When the program is closing, the command is logged and dropped instead of queued.
            if (getMaster()->isCloseRequested()) {
                getMaster()->log(
                    KString::formatted("Parameter %s is not carried out: the program closes at once.", word.c_str()),
                    LogError);
                continue;
            }
            // The original word and its arguments are queued, so carryOutWaitingCommands looks the
            // command up again from the same spelling.
            waitingCommands.add(word);
            for (const KString& arg : args)
                waitingCommands.add(arg);
            continue;
        }
        // Runs with typed, the word without its prefix in the user's letter case, which the shared
        // handlers compare ignoring case.
        command->run(*this, typed, args);
    }
}

}  // namespace Pk
