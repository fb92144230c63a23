/*
 * Applies the process-level rules before and around JUCE. handleStart scans argv for --help and
 * --version first, so both work without a display. It then probes the X server; if that fails, it
 * tries the single-instance channel to forward the joined arguments to a running copy, and
 * otherwise ends with exit code 1. watchQuitSignals installs the signal watcher and lets JUCE's
 * Linux event loop poll its read descriptor, so SIGINT and SIGTERM end in quit() on the message
 * thread. stopWatchingQuitSignals returns early while QuitSignals reports no read descriptor.
 */
#include "program/ProcessConventions.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>

#include <juce_events/juce_events.h>

#include "app/InstanceChannel.h"
#include "app/QuitSignals.h"
#include "app/TPKMaster.h"

namespace ProcessConventions {

using Kelo::KString;

namespace {

// Tries the X server; returns "" when it answers, else why not.
KString displayProblem()
{
    // An unset DISPLAY and an empty one both count as no display, without calling Xlib.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return "no X display: the environment variable DISPLAY is not set";
    // Opening a connection and closing it at once proves the server answers; the connection is not
    // kept.
    Display* display = XOpenDisplay(name);
    if (!display)
        return KString::formatted("cannot open the X display \"%s\"", name);
    XCloseDisplay(display);
    return KString();
}

// The MIDI 2.0 device commands, which the MIDI-CI factory takes out of the
// parameter list (midici/MIDI2FactoryCommands.cpp): name, arguments, what it does.
struct DeviceCommand {
    const char* name;
    const char* arguments;
    const char* help;
};

// This table is only printed, so the help stays correct only while it is kept in step with the
// commands the MIDI-CI factory really takes.
const DeviceCommand deviceCommands[] = {
    {"midi2AddProxy", "NAME INPUT OUTPUT", "add a Proxy device on that port pair (aliases by name)"},
    {"midi2SetPorts", "NAME INPUT OUTPUT", "put a device on another port pair"},
    {"midi2SetName", "OLD NEW", "rename a device"},
    {"midi2SetType", "NAME Myself|Proxy", "make a device the program's own or a Proxy"},
    {"midi2Remove", "NAME", "remove a device"},
    {"midi2SetCiIds", "NAME MFG FAMILY MODEL VERSION", "Discovery identity numbers (decimal or 0x hexadecimal)"},
    {"midi2SetDeviceInfo", "NAME MFG FAMILY MODEL VERSION SERIAL", "the texts of its \"DeviceInfo\""},
    {"midi2SetProperties", "NAME FILE", "its Property Exchange resources from a JSON file"},
    {"midi2SetProfiles", "NAME FILE", "its profiles from a JSON file"},
    {"midi2Enable", "NAME", "enable a device (disables the others on its input or output)"},
    {"midi2Disable", "NAME", "disable a device"},
    {"midi2EnablePropertyExchange", "NAME", "switch a device's Property Exchange on"},
    {"midi2DisablePropertyExchange", "NAME", "switch a device's Property Exchange off"},
    {"midi2EnableTranslation", "NAME", "MIDI 1.0 / MIDI 2.0 translation available"},
    {"midi2DisableTranslation", "NAME", "translation not available"},
    {"midi2ForceTranslation", "NAME", "translate without negotiating"},
    {"midi2UnforceTranslation", "NAME", "translate only when available and negotiated"},
    {"midi2Start", "", "start all MIDI 2.0 devices"},
    {"midi2Stop", "", "stop all MIDI 2.0 devices"},
    {"midi2MasterEnableUMP", "", "the UMP switch of all devices on (translation needs it)"},
    {"midi2MasterDisableUMP", "", "the UMP switch of all devices off"},
};

}  // namespace

KString helpText()
{
    KString text = Pk::TPKMaster::parameterHelp();
    text += "\nMIDI 2.0 device commands (names with blanks in double quotes; each refusal is one error line):\n";
    for (const DeviceCommand& command : deviceCommands) {
        // Each head is padded to 42 columns so the help texts line up: "  -midi2Remove NAME" is 19
        // characters and gets 23 blanks, while a head of 42 or more gets none and its text follows
        // after a single blank.
        KString head = KString("  -") + command.name;
        // Commands without arguments get no trailing blank after the name.
        if (*command.arguments)
            head += KString(" ") + command.arguments;
        while (head.length() < 42)
            head += ' ';
        text += head + " " + command.help + "\n";
    }
    return text;
}

KString joinArguments(int argc, char** argv)
{
    KString line;
    // Starts at argv[1], so the program name is left out.
    for (int i = 1; i < argc; ++i) {
        KString arg(argv[i]);
        bool blank = false;
        // Any byte up to 32, meaning a space or a control character, marks the argument as needing
        // quotes.
        for (int c = 0; c < arg.length() && !blank; ++c)
            blank = static_cast<unsigned char>(arg[c]) <= 32;
        // An argument already wrapped in double quotes is kept as it is: a b becomes "a b", while
        // "a b" passed with its quotes is unchanged. A single quote character alone does not count
        // as quoted.
        const bool quoted = arg.length() >= 2 && arg[0] == '"' && arg[arg.length() - 1] == '"';
        if (blank && !quoted)
            arg = KString("\"") + arg + "\"";
        if (i > 1)
            line += ' ';
        line += arg;
    }
    return line;
}

std::optional<int> handleStart(int argc, char** argv)
{
    // Runs before the display probe, so --help and --version work without X; whichever of the two
    // comes first wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", Pk::TPKMaster::productName, Pk::TPKMaster::productVersion);
            return 0;
        }
    }
    const KString problem = displayProblem();
    if (problem.isEmpty())
        return std::nullopt;
    // Without a display this start can still hand its command line to a
    // running copy (which has one); otherwise it ends before touching anything.
    Kelo::InstanceChannel channel(Pk::TPKMaster::programBaseName());
    // The handler is empty because a start without a display never serves others: as Primary or
    // Unavailable it falls through to the display error and exit code 1.
    if (channel.claim([](const KString&) {}) == Kelo::InstanceChannel::Role::Secondary) {
        // Exit code 0 only when the running copy took the line.
        if (channel.forward(joinArguments(argc, argv)))
            return 0;
        std::fprintf(stderr, "%s is already running but did not take the command line (%s).\n",
                     Pk::TPKMaster::productName, channel.lastError().c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %s; it needs an X11 display to show its window.\n", Pk::TPKMaster::productName,
                 problem.c_str());
    return 1;
}

void watchQuitSignals()
{
    // On failure the program still runs, just without quitting on signals; the message reports
    // errno as left by install.
    if (!Kelo::QuitSignals::install({SIGINT, SIGTERM})) {
        std::fprintf(stderr, "%s: cannot watch SIGINT and SIGTERM: %s\n", Pk::TPKMaster::productName,
                     std::strerror(errno));
        return;
    }
    // The callback runs on the message thread whenever the descriptor becomes readable.
    juce::LinuxEventLoop::registerFdCallback(Kelo::QuitSignals::readFd(), [](int) {
        const int signal = Kelo::QuitSignals::take();
        // A zero from take() means no signal was pending, so nothing is done.
        if (signal == 0)
            return;
        // The signal can arrive while no master exists, so the log line is written only when one
        // is alive.
        if (Pk::isMasterAlive())
            Pk::getMaster()->log(KString::formatted("%s received: closing.", Kelo::QuitSignals::name(signal)),
                                 Pk::LogNotice);
        juce::JUCEApplicationBase::quit();
    });
}

void stopWatchingQuitSignals()
{
    if (Kelo::QuitSignals::readFd() < 0)
        return;
    // Unregistered before uninstall, so the event loop stops polling the descriptor before it goes
    // away.
    juce::LinuxEventLoop::unregisterFdCallback(Kelo::QuitSignals::readFd());
    Kelo::QuitSignals::uninstall();
}

}  // namespace ProcessConventions
