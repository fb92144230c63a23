// CliSession: the engine for one kelo-ci command: the MIDI manager with the
// aliases of the window program's settings file (read, never written), the
// MIDI 2.0 factory, and the command's own local MIDI-CI device on a port pair.
// Everything it creates is deleted again when it ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliEvents.h"
#include "cli/CliExit.h"
#include "cli/CliWaiter.h"
#include "midi/MIDIAlias.h"
#include "midici/MIDI2Device.h"

namespace KeloCli {

class CliSession {
public:
    struct Settings {
        std::string settingsFile;       // empty: the window program's settings file
        bool requireSequencer = true;   // without the ALSA sequencer the MIDI system is not available
        bool kernelPorts = false;       // list the sequencer ports of kernel clients too
        int openTimeoutMs = 5000;       // for the local device's ports to open
    };

    CliSession(const Settings& settings, CliWaiter& waiter);
    ~CliSession();
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    /** Starts the MIDI manager and reads the aliases. False with failure() set. */
    bool start();
    /** The alias of a port: an alias name or a unique part of a port name. Null with failure() set. */
    Pk::MIDIAlias* findPort(const std::string& name, bool isInput);
    /**
     * Creates and opens the local device on the ports; configure runs before
     * it is enabled. Null with failure() set when a port does not open.
     */
    Pk::MIDI2Device* openDevice(Pk::MIDIAlias* input, Pk::MIDIAlias* output, bool initiator,
                                const std::function<void(Pk::MIDI2Device&)>& configure = nullptr);
    /** Sends Discovery and waits for replies: until timeoutMs, or settleMs after the last reply. */
    void discover(int timeoutMs, int settleMs);
    /**
     * The remote device that DEVICE names among those that replied: a MUID
     * (0 is one), or a name as CliNameMatch picks it. Nothing, with failure()
     * set, when it names none or several.
     */
    std::optional<Pk::muid_t> resolveDevice(const std::string& text);

    Pk::MIDI2Device* device() const { return local; }
    CliEvents& events() { return recorder; }
    const Failure& failure() const { return failed; }
    const std::string& failureText() const { return failedText; }
    bool fail(int code, const std::string& text);

    /** The name that DEVICE matches: friendly name, model and manufacturer. */
    static std::string remoteName(Pk::MIDI2DeviceInfo& remote);
    /** The whole name first, then friendly name, model and manufacturer (each may be empty). */
    static std::vector<std::string> nameParts(Pk::MIDI2DeviceInfo& remote);
    /** "0x1234567", the form DEVICE accepts. */
    static std::string muidText(Pk::muid_t muid);
    /** A MUID as 0x hexadecimal or decimal; false for anything else (a name). */
    static bool parseMUID(const std::string& text, Pk::muid_t& muid);
    /**
     * Calls read with the remote record of muid while the record cannot be
     * deleted; false, calling nothing, when there is no such record. The record
     * may go whenever the MIDI threads run: read never waits, and nobody keeps
     * the reference after it returns.
     */
    static bool readRemote(Pk::muid_t muid, const std::function<void(Pk::MIDI2DeviceInfo& remote)>& read);
    /** The default settings file of the window program. */
    static std::string defaultSettingsFile();

private:
    void loadAliases();

    Settings settings;
    CliWaiter& waiter;
    CliEvents recorder;
    Pk::MIDI2Device* local = nullptr;  // owned by the factory
    bool started = false;
    bool ownsEngine = true;  // false when the MIDI manager ran before (tests): then only the own device goes
    Failure failed;
    std::string failedText;
};

}  // namespace KeloCli
