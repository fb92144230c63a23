/*
 * Runs the MIDI engine for one command. start opens the sequencer, then either creates and starts
 * the engine itself or, when a MidiManager already exists, uses that one, and in both cases loads
 * the aliases and rescans the ports. findPort resolves --in and --out, openDevice creates the
 * local device with the recorder as its listener, discover waits for Discovery replies, and
 * resolveDevice maps DEVICE to a MUID. Every failure goes through fail, which keeps only the first
 * one. The destructor undoes start: it always detaches the recorder, and it deletes the engine
 * only if start created it.
 */
#include "cli/CliSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/SettingsPaths.h"
#include "cli/CliNameMatch.h"
#include "foundation/io/KFileSystem.h"
#include "foundation/io/KIniFile.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MidiLayerMutex.h"
#include "midi/MidiManager.h"
#include "midi/MidiManufacturers.h"
#include "midi/alsa_seq/AlsaSeqMidiFactory.h"
#include "midici/MIDI2Factory.h"

namespace KeloCli {

using Kelo::KString;

namespace {

/** With KELO_CI_DEBUG set, when each stage of a command is reached (for start-up measurements). */
void stage(const char* what)
{
    // Both statics are set on the first call, so times are measured from the first stage reached,
    // which is normally "session start".
    static const bool shown = std::getenv("KELO_CI_DEBUG") != nullptr;
    static const auto start = CliWaiter::Clock::now();
    if (shown)
        std::fprintf(stderr, "kelo-ci: %s at %lld ms\n", what,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                CliWaiter::Clock::now() - start)
                                                .count()));
}

}  // namespace

// The recorder wakes the same waiter the session waits on.
CliSession::CliSession(const Settings& given, CliWaiter& waiter) : settings(given), waiter(waiter), recorder(waiter)
{
}

CliSession::~CliSession()
{
    // If start never ran, no engine or device was touched.
    if (!started)
        return;
    Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
    if (local) {
        // The recorder is a member that is destroyed with the session, so it is detached from the
        // device and its handlers first.
        local->removeListener(&recorder);
        local->profileHandler().removeListener(&recorder);
        local->propertyExchangeHandler().removeRequestListener(&recorder);
        // With an engine the session did not create, only the local device is removed, and that
        // engine keeps running.
        if (!ownsEngine) {
            // Someone else's engine (a test): only the own device goes (it sends Invalidate MUID).
            for (int i = 0; i < factory->getDeviceCount(); ++i)
                if (factory->getDevice(i) == local)
                    factory->removeDevice(i);
        }
    }
    if (!ownsEngine)
        return;
    stage("session end");
    // The factory stops its devices (each sends Invalidate MUID) and deletes them.
    delete factory;
    stage("devices stopped");
    // Ports are closed after the factory is deleted, and the managers are deleted last.
    Pk::MidiManager::getInstance()->setStopped(true, true);
    stage("ports closed");
    delete Pk::MidiManager::getInstance();
    delete Pk::MIDIAliasManager::getInstance();
    stage("engine deleted");
}

bool CliSession::fail(int code, const std::string& text)
{
    // Only the first failure is kept, so the root cause's code and text survive any follow-up
    // failures.
    if (failed.code == ExitDone) {
        failed.code = code;
        failedText = text;
    }
    return false;
}

std::string CliSession::defaultSettingsFile()
{
    return std::string(Kelo::userSettingsDirectory().c_str()) + "/kelo-tessarin.pkts";
}

void CliSession::loadAliases()
{
    // An empty settingsFile means the default path in the user's settings directory.
    const std::string path = settings.settingsFile.empty() ? defaultSettingsFile() : settings.settingsFile;
    Kelo::KIniFile file{KString(path.c_str())};
    // A missing or unreadable file is not an error: the ports are then known by their own names
    // only.
    if (!Kelo::fileExists(KString(path.c_str())) || !file.load())
        return;  // no settings yet: the port names alone
    // Read only: nothing here ever saves the alias manager or the file.
    Pk::MIDIAliasManager::getInstance()->loadSettings(file);
}

bool CliSession::start()
{
    stage("session start");
    // When requireSequencer is false, start goes on without acquiring the sequencer.
    if (settings.requireSequencer && !Pk::AlsaSeqMidiFactory::getInstance()->acquireSequencer())
        return fail(ExitNoMidi, "the ALSA sequencer cannot be opened (is snd-seq loaded and /dev/snd/seq "
                                "accessible?)");
    // Kernel clients' sequencer ports (Midi Through, the sequencer side of
    // virmidi and of hardware) are hidden as in the program unless asked for;
    // hardware is reached through its raw MIDI ports.
    Pk::AlsaSeqMidiFactory::getInstance()->setHideKernelClients(!settings.kernelPorts);
    // The prefix is set only when kernel ports are shown.
    if (settings.kernelPorts)
        Pk::AlsaSeqMidiFactory::getInstance()->setKernelPrefix("Sequencer ");
    started = true;
    // ownsEngine is read before getInstance below and decides everything the destructor tears
    // down.
    ownsEngine = !Pk::MidiManager::exists();
    Pk::MidiManager* manager = Pk::MidiManager::getInstance();
    // With an existing engine, its stopped and persist settings are left alone; only the aliases
    // are loaded and the ports rescanned.
    if (!ownsEngine) {
        loadAliases();
        manager->rescan(true, true);
        return true;
    }
    manager->setPersistPorts(false);
    manager->setStopped(false, false);
    stage("sequencer open");
    // The aliases are loaded before the rescan, in both branches.
    loadAliases();
    manager->rescan(true, true);
    stage("ports listed");
    Pk::MIDI2Factory::getInstance()->setPersist(false);
    Pk::MIDI2Factory::getInstance()->startAll();
    return true;
}

Pk::MIDIAlias* CliSession::findPort(const std::string& name, bool isInput)
{
    const std::string what = std::string("MIDI ") + (isInput ? "input" : "output");
    // An empty name means the option was not given at all, which is a usage failure.
    if (name.empty()) {
        fail(ExitBadUsage, "no " + what + " given (--" + (isInput ? "in" : "out") + " PORT)");
        return nullptr;
    }
    const int direction = isInput ? Pk::MIDIAlias::Input : Pk::MIDIAlias::Output;
    Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
    Pk::MIDIAlias* alias = aliases->findUnique(KString(name.c_str()), direction, false);
    if (alias)
        return alias;
    // Why none was found: a name that fits several ports is the user's to
    // narrow down; one that fits none names a port that is not there.
    std::vector<std::string> names;
    {
        // The alias list is read under the MIDI layer mutex and copied, so the matching below runs
        // without holding the lock.
        Kelo::KMutexLock lock(Pk::midiLayerMutex());
        for (int i = 0; i < aliases->getCount(); ++i) {
            Pk::MIDIAlias* candidate = aliases->getAlias(i);
            if (candidate && candidate->getDirection() == direction)
                names.push_back(candidate->getName().c_str());
        }
    }
    std::vector<std::vector<std::string>> candidates;
    for (const std::string& candidate : names)
        candidates.push_back({candidate});
    // The same name rules are applied again, only to choose the message: Ambiguous becomes a usage
    // failure, and every other result reports a missing port.
    const CliNameMatch match = CliNameMatch::find(name, candidates);
    if (match.result == CliNameMatch::Ambiguous) {
        std::string list;
        for (size_t i : match.candidates)
            list += (list.empty() ? "'" : ", '") + names[i] + "'";
        fail(ExitBadUsage, "'" + name + "' matches more than one " + what + ": " + list + "; give more of its name");
    } else {
        fail(ExitNoMidi, "no " + what + " matches '" + name + "' ('kelo-ci ports' lists them)");
    }
    return nullptr;
}

Pk::MIDI2Device* CliSession::openDevice(Pk::MIDIAlias* input, Pk::MIDIAlias* output, bool initiator,
                                        const std::function<void(Pk::MIDI2Device&)>& configure)
{
    char host[256] = {};
    // The buffer is zeroed and gethostname gets one byte less, so the result always ends in a
    // terminator. An empty result falls back to "localhost", giving for example "localhost
    // kelo-ci".
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::snprintf(host, sizeof host, "%s", "localhost");
    local = new Pk::MIDI2Device(KString(host) + " kelo-ci", input, output);
    // The device stays disabled while it is set up and while configure runs, and is enabled only
    // after it has been added to the factory.
    local->setEnabled(false);
    local->setType(Pk::MIDI2Device::Myself);
    local->setDiscoverOnOpen(false);
    local->setDiscoveryFollowUp(false);
    local->setIsInitiator(initiator);
    // A local device sends no Discovery without a software version.
    Pk::DiscoveryData data = local->identity().discoveryData();
    // Per the comment above, a version of 0 would stop Discovery, so it is raised to 1.
    if (data.version == 0) {
        data.version = 1;
        local->setDiscoveryData(data);
    }
    local->propertyExchangeHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
    local->profileHandler().setAutoCategoryMode(Pk::MIDICIHandlerBase::AutoCategoryWhenStarted);
    local->addListener(&recorder);
    local->profileHandler().addListener(&recorder);
    local->propertyExchangeHandler().addRequestListener(&recorder);
    stage("device created");
    if (configure)
        configure(*local);
    Pk::MIDI2Factory::getInstance()->addDevice(local);
    local->setEnabled(true);
    // The wait lasts up to openTimeoutMs. An interrupted wait (waiter stopped) counts as no
    // answer; otherwise the ports are reported as unavailable.
    if (!waiter.waitFor([&] { return local->isOpen(); }, settings.openTimeoutMs)) {
        KString ports = input ? input->getName() : KString();
        if (output)
            ports += KString(" / ") + output->getName();
        fail(waiter.isStopped() ? ExitNoAnswer : ExitNoMidi,
             std::string("the ports ") + ports.c_str() + " do not open (state: "
                 + Pk::MIDI2Device::stateToText(local->getState()).c_str()
                 + "); another program may hold them");
        return nullptr;
    }
    stage("device open");
    return local;
}

void CliSession::discover(int timeoutMs, int settleMs)
{
    // For example, with a 3000 ms timeout and 300 ms settle: a reply at 1000 ms moves the end to
    // 1300, another at 1200 moves it to 1500, and with no further reply the wait ends at 1500. A
    // reply at 2900 gives min(3000, 3200) = 3000.
    const auto deadline = CliWaiter::Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is taken before the inquiry goes out, so a reply that arrives before the wait
    // begins is still seen as new.
    int seen = recorder.replyCount();
    local->discoverNow(true);
    stage("Discovery started");
    // The first reply may take up to the time-out; after each reply the wait
    // ends once settleMs pass without another one.
    auto until = deadline;
    while (waiter.waitUntil([&] { return recorder.replyCount() != seen; }, until)) {
        seen = recorder.replyCount();
        stage("reply to Discovery");
        until = std::min(deadline, CliWaiter::Clock::now() + std::chrono::milliseconds(settleMs));
    }
    stage("Discovery settled");
}

std::vector<std::string> CliSession::nameParts(Pk::MIDI2DeviceInfo& remote)
{
    const Pk::MIDICIPropertyExchangeData& data = remote.properties();
    std::string manufacturer = data.manufacturerText().c_str();
    if (manufacturer.empty())
        manufacturer = Pk::manufacturerName(remote.discoveryData().manufacturer, false).c_str();
    // parts[0] becomes the whole name, joined from the non-empty parts. For example, friendly
    // "Desk", model "Alpha" and manufacturer "Maker" give "Desk Alpha Maker". An empty
    // manufacturer text falls back to the name looked up from the Discovery manufacturer ID.
    std::vector<std::string> parts = {std::string(), data.friendlyName().c_str(), data.modelText().c_str(),
                                      manufacturer};
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty())
            parts[0] += (parts[0].empty() ? "" : " ") + parts[i];
    return parts;
}

std::string CliSession::remoteName(Pk::MIDI2DeviceInfo& remote)
{
    return nameParts(remote).front();
}

std::string CliSession::muidText(Pk::muid_t muid)
{
    char text[16];
    // The MUID is printed as seven zero-padded hex digits: 0x1234 becomes "0x0001234".
    std::snprintf(text, sizeof text, "0x%07X", static_cast<unsigned>(muid));
    return text;
}

bool CliSession::readRemote(Pk::muid_t muid, const std::function<void(Pk::MIDI2DeviceInfo& remote)>& read)
{
    // The record is valid only inside read: the callback must not keep the reference after it
    // returns.
    Pk::MIDI2Factory::ReceiveScope scope;  // holds off the deletion of records
    Pk::MIDI2DeviceInfo* remote = Pk::MIDI2Factory::getInstance()->findRemote(muid);
    if (!remote)
        return false;
    read(*remote);
    return true;
}

bool CliSession::parseMUID(const std::string& text, Pk::muid_t& muid)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts "0x1234567", decimal, and octal with a leading 0. Any trailing text, as in a
    // name, makes it fail. A device name made only of digits is therefore always taken as a MUID.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || *end != '\0' || value > Pk::MUIDMask)
        return false;
    muid = static_cast<Pk::muid_t>(value);
    return true;
}

std::optional<Pk::muid_t> CliSession::resolveDevice(const std::string& text)
{
    const std::vector<Pk::muid_t> replied = recorder.repliedMUIDs();
    Pk::muid_t muid = 0;
    // A MUID counts only if that device replied to this session's Discovery.
    if (parseMUID(text, muid)) {
        for (Pk::muid_t candidate : replied)
            if (candidate == muid)
                return muid;
        if (replied.empty())
            fail(ExitNoAnswer, "no MIDI-CI device answered Discovery before the time-out");
        else
            fail(ExitNoAnswer, "no device with MUID " + text + " answered Discovery");
        return std::nullopt;
    }
    if (replied.empty()) {
        fail(ExitNoAnswer, "no MIDI-CI device answered Discovery before the time-out");
        return std::nullopt;
    }
    // Each device answers to its whole name and to each part of it.
    std::vector<Pk::muid_t> known;
    std::vector<std::vector<std::string>> names;
    Pk::MIDI2Factory* factory = Pk::MIDI2Factory::getInstance();
    for (Pk::muid_t candidate : replied) {
        // Each lookup has its own scope, so a record is held only while its names are copied.
        Pk::MIDI2Factory::ReceiveScope scope;
        Pk::MIDI2DeviceInfo* remote = factory->findRemote(candidate);
        if (!remote)
            continue;  // invalidated meanwhile
        known.push_back(candidate);
        names.push_back(nameParts(*remote));
    }
    // Indices from the match refer to known and names, which skip invalidated devices, not to
    // replied.
    const CliNameMatch match = CliNameMatch::find(text, names);
    if (match.result == CliNameMatch::Unique)
        return known[match.index];
    if (match.result == CliNameMatch::None) {
        fail(ExitBadUsage, "no device that answered matches '" + text + "'");
        return std::nullopt;
    }
    std::string list;
    for (size_t i : match.candidates)
        list += (list.empty() ? "" : ", ") + muidText(known[i]) + " '" + names[i].front() + "'";
    fail(ExitBadUsage, "'" + text + "' matches more than one device: " + list + "; give its MUID or more of its name");
    return std::nullopt;
}

}  // namespace KeloCli
