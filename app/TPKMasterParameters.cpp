// The engine master's command-line parameters: the early pass (logging, the
// settings file, "close") when a command line is set, and the main pass at
// stage 3 (MIDI rescans, aliases, routes, projects, variables, the reserved
// words, and the words of listeners that take parameters of their own, all in
// the order given), then the report of whatever no one took. Forwarded command
// lines from a second start run both passes in the running program.
#include <algorithm>
#include <cstdio>

#include "app/MasterMidiControl.h"
#include "app/PkException.h"
#include "app/TPKMaster.h"
#include "foundation/io/KFileSystem.h"
#include "foundation/io/KIniFile.h"
#include "foundation/log/KLog.h"

namespace Pk {

using Kelo::KString;
using Kelo::KStringList;

namespace {

MasterMidiControl* installedMidiControl = nullptr;

// What a main-pass word does, and how many argument words it takes.
enum class Action {
    Rescan,
    AssignIn,
    AssignOut,
    DelIn,
    DelOut,
    AddRoute,
    DelRoute,
    EnableRoute,
    DisableRoute,
    DelRouteIndex,
    EnableRouteIndex,
    DisableRouteIndex,
    RouteTest,
    Install,
    Accepted,
    Crash,
    Hang,
    Project,
    CloseProject,
    SetVar
};

struct MainParameter {
    const char* name;
    Action action;
    int arguments;
    const char* argumentText;  // for the help text
    const char* help;
};

const MainParameter mainParameters[] = {
    {"rescanmidi", Action::Rescan, 0, "", "rescan the MIDI ports"},
    {"reloadMIDI", Action::Rescan, 0, "", "the same"},
    {"refreshMIDI", Action::Rescan, 0, "", "the same"},
    {"assignInAlias", Action::AssignIn, 2, "ALIAS DEVICE",
     "point an input alias at a port or alias (\"(none)\": no device)"},
    {"assignOutAlias", Action::AssignOut, 2, "ALIAS DEVICE", "the same for an output alias"},
    {"delInAlias", Action::DelIn, 1, "ALIAS", "remove an input alias"},
    {"delOutAlias", Action::DelOut, 1, "ALIAS", "remove an output alias"},
    {"addRoute", Action::AddRoute, 2, "SOURCE DESTINATION",
     "add a thru route from an input to an output alias"},
    {"delRoute", Action::DelRoute, 2, "SOURCE DESTINATION", "remove that route"},
    {"enableRoute", Action::EnableRoute, 2, "SOURCE DESTINATION", "enable that route"},
    {"disableRoute", Action::DisableRoute, 2, "SOURCE DESTINATION", "disable that route"},
    {"delRouteIndex", Action::DelRouteIndex, 1, "N", "remove route number N"},
    {"enableRouteIndex", Action::EnableRouteIndex, 1, "N", "enable route number N"},
    {"disableRouteIndex", Action::DisableRouteIndex, 1, "N", "disable route number N"},
    {"routeTest", Action::RouteTest, 0, "", "route \"Test Alias In 1/2\" to \"Test Alias Out 1/2\""},
    {"install", Action::Install, 0, "", "accepted; no effect on Linux"},
    {"autostart", Action::Install, 0, "", "the same"},
    {"uninstall", Action::Accepted, 0, "", "accepted; no effect"},
    {"noautostart", Action::Accepted, 0, "", "accepted; no effect"},
    {"noop", Action::Accepted, 0, "", "accepted; no effect"},
    {"crash", Action::Crash, 0, nullptr, nullptr},
    {"hang", Action::Hang, 0, nullptr, nullptr},
    {"project", Action::Project, 1, "FILE", "open the project FILE (also a last word ending in \".pktp\")"},
    {"addproject", Action::Project, 1, "FILE", "add the presets of the project FILE to the open project"},
    {"closeProject", Action::CloseProject, 0, "", "close the open project"},
    {"setVar", Action::SetVar, 2, "NAME VALUE",
     "set the global variable NAME to a decimal number or another variable's value"},
};

struct EarlyParameter {
    const char* name;
    const char* argumentText;
    const char* help;
};

const EarlyParameter earlyParameters[] = {
    {"verbose", "", "log informational lines on the console (also -nosilent)"},
    {"silent", "", "no informational lines on the console (also -noverbose)"},
    {"debug", "", "log debug lines as well"},
    {"nodebug", "", "no debug lines"},
    {"timedebug", "", "stamp console lines with milliseconds (the default)"},
    {"settings", "FILE", "use FILE as the settings file"},
    {"close", "", "carry out the other parameters and quit at once"},
    {"noshow", "", "do not show the main window"},
    {"multiinstance", "", "accepted; no effect"},
};

// A parameter word names `name` when it starts with "-" or "/" and the rest
// equals the name ignoring case.
bool isParameter(const KString& word, const char* name)
{
    if (word.length() < 2 || (word[0] != '-' && word[0] != '/'))
        return false;
    return KString(word.c_str() + 1).equalsIgnoreCase(name);
}

const MainParameter* findMainParameter(const KString& word)
{
    for (const MainParameter& p : mainParameters)
        if (isParameter(word, p.name))
            return &p;
    return nullptr;
}

// The word for "no device" as an alias or route argument.
bool meansNone(const KString& word)
{
    return word.equalsIgnoreCase("-noop") || word.equalsIgnoreCase("(none)");
}

bool changesMidiSettings(Action action)
{
    switch (action) {
    case Action::AssignIn:
    case Action::AssignOut:
    case Action::DelIn:
    case Action::DelOut:
    case Action::AddRoute:
    case Action::DelRoute:
    case Action::EnableRoute:
    case Action::DisableRoute:
    case Action::DelRouteIndex:
    case Action::EnableRouteIndex:
    case Action::DisableRouteIndex:
    case Action::RouteTest:
        return true;
    default:
        return false;
    }
}

// Words carried out by the translation engine (projects and variables).
bool needsEngine(Action action)
{
    return action == Action::Project || action == Action::CloseProject || action == Action::SetVar;
}

// Words of the first start that wait, in order, until the program runs.
bool waitsForRun(Action action)
{
    return changesMidiSettings(action) || needsEngine(action);
}

/**
 * The listener whose parameter word is, with the number of argument words it
 * takes; null when no listener takes it.
 */
PKMasterListener* parameterOwner(const KString& word, int& arguments)
{
    PKMasterListener* owner = nullptr;
    PKMasterListener::listeners().forEach([&](PKMasterListener* l) {
        const int n = l->parameterArguments(word);
        if (n < 0)
            return true;
        owner = l;
        arguments = n;
        return false;
    });
    return owner;
}

/** Has the listener that takes word carry it out; false when none takes it. */
bool carryOutForListener(const KString& word, const KStringList& arguments)
{
    bool done = false;
    PKMasterListener::listeners().forEach([&](PKMasterListener* l) {
        if (l->parameterArguments(word) < 0)
            return true;
        l->carryOutParameter(word, arguments);
        done = true;
        return false;
    });
    return done;
}

const char* missingArgumentText(Action action)
{
    switch (action) {
    case Action::DelRouteIndex:
    case Action::EnableRouteIndex:
    case Action::DisableRouteIndex:
        return "Parameter %s requires a number argument.";
    case Action::Project:
        return "Parameter %s requires a filename argument.";
    case Action::SetVar:
        return "Parameter %s requires a variable argument.";
    default:
        return "Parameter %s requires an alias argument.";
    }
}

}  // namespace

MasterMidiControl* masterMidiControl()
{
    return installedMidiControl;
}

void setMasterMidiControl(MasterMidiControl* control)
{
    installedMidiControl = control;
}

KString TPKMaster::parameterHelp()
{
    KString text = KString("Usage: kelo-tessarin [PARAMETER...]\n") +
                   "A parameter starts with \"-\" or \"/\" and is not case-sensitive. Given to a second start, the\n"
                   "parameters are carried out by the running program.\n\n";
    auto line = [&text](const char* name, const char* arguments, const char* help) {
        KString head = KString("  -") + name;
        if (arguments && *arguments)
            head += KString(" ") + arguments;
        while (head.length() < 42)
            head += ' ';
        text += head + " " + help + "\n";
    };
    line("-help", "", "print this list and exit");
    line("-version", "", "print the program's name and version and exit");
    for (const EarlyParameter& p : earlyParameters)
        line(p.name, p.argumentText, p.help);
    for (const MainParameter& p : mainParameters)
        if (p.help)
            line(p.name, p.argumentText, p.help);
    text += "\nRoute ends may name an input alias as \"<NAME\" and an output alias as \">NAME\". The MIDI 2.0\n"
            "device commands begin with \"-midi2\".\n";
    return text;
}

// ---------------------------------------------------------------- early pass

void TPKMaster::setCommandLine(const KString& text)
{
    parameters.splitCommandLine(text.c_str());
    flags &= MultiInstance;
    runEarlyPass();
    PKMasterListener::forEachListener([this](PKMasterListener* l) { l->parametersReceived(parameters); });
}

void TPKMaster::runEarlyPass()
{
    int i = 0;
    while (i < parameters.size()) {
        const KString word = parameters[i];
        if (isParameter(word, "silent") || isParameter(word, "noverbose")) {
            setVerbose(false);
            log("Verbose OFF", LogDebug);
        } else if (isParameter(word, "nosilent") || isParameter(word, "verbose")) {
            setVerbose(true);
            log("Verbose ON", LogDebug);
        } else if (isParameter(word, "timedebug")) {
            timedebug = 1;
        } else if (isParameter(word, "debug")) {
            setDebug(true);
            log("Debug ON", LogDebug);
        } else if (isParameter(word, "nodebug")) {
            setDebug(false);
            log("Debug OFF", LogDebug);
        } else if (isParameter(word, "close")) {
            flags |= CloseImmediately;
            log("will close immediately", LogDebug);
        } else if (isParameter(word, "noshow")) {
            flags |= NoShow;
            log("don't show main window", LogDebug);
        } else if (isParameter(word, "multiinstance")) {
            flags |= MultiInstance;
        } else if (isParameter(word, "settings")) {
            if (i + 1 >= parameters.size()) {
                log(KString::formatted("Parameter %s requires a filename argument.", word.c_str()), LogError);
            } else {
                KString file = parameters[i + 1];
                parameters.removeRange(i + 1, 1);
                Kelo::printDebug("Params: overriding settings file with: %s", file.c_str());
                try {
                    setSettingsPath(file);
                } catch (const Exception& e) {
                    log(KString::formatted("Loading settings from '%s': %s", file.c_str(), e.getMessage().c_str()),
                        LogError);
                }
            }
        } else {
            ++i;
            continue;
        }
        parameters.removeRange(i, 1);
    }
}

// ---------------------------------------------------------------- main pass

void TPKMaster::runMainPass()
{
    MasterMidiControl* midi = masterMidiControl();
    if (midi)
        midi->beginBatch();
    // The master's words and those of listeners that take parameters of their
    // own are carried out together, in the order given: a word sees what the
    // words before it did. The listeners get the rest.
    KStringList claimed;
    bool changed = false;
    try {
        claimParameters(parameters, claimed);
        PKMasterListener::forEachListener([this](PKMasterListener* l) { l->parametersStarting(parameters); });
        changed = carryOutParameters(claimed, state < SettingsLoaded);
    } catch (...) {
        if (midi)
            midi->endBatch();
        throw;
    }
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->parametersDone(); });
    if (midi)
        midi->endBatch();
    if (changed)
        midiSettingsChanged();
    reportUnknown(claimed);  // a listener that left meanwhile
    reportUnknown(parameters);
    parameters.clear();
}

void TPKMaster::reportUnknown(const KStringList& words)
{
    for (const KString& word : words)
        if (word.isNotEmpty())
            log(KString::formatted("Unknown parameter: %s", word.c_str()), LogError);
}

void TPKMaster::claimParameters(KStringList& words, KStringList& claimed)
{
    int i = 0;
    while (i < words.size()) {
        const KString word = words[i];
        int arguments = -1;
        if (const MainParameter* p = findMainParameter(word)) {
            arguments = p->arguments;
        } else if (!parameterOwner(word, arguments)) {
            // A last word naming a project file opens it, as "-project" does.
            if (i == words.size() - 1 && isProjectFile(word)) {
                KString path = word.trimmed();
                if (path.length() >= 2 && path[0] == '"' && path[path.length() - 1] == '"')
                    path = path.mid(1, path.length() - 2);
                words.set(i, "-project");
                words.add(path);
                continue;
            }
            ++i;
            continue;
        }
        // The arguments are the words that follow, taken as they are.
        const int count = 1 + std::min(words.size() - i - 1, arguments);
        for (int k = 0; k < count; ++k)
            claimed.add(words[i + k]);
        words.removeRange(i, count);
    }
}

bool TPKMaster::carryOutParameters(KStringList& words, bool deferMidiChanges)
{
    MasterMidiControl* midi = masterMidiControl();
    bool changed = false;
    int i = 0;
    while (i < words.size()) {
        const KString word = words[i];
        const MainParameter* p = findMainParameter(word);
        if (!p) {
            int wanted = -1;
            if (!parameterOwner(word, wanted)) {
                ++i;  // no one takes it (any more): reported by the caller
                continue;
            }
            KStringList arguments;
            const int taken = std::min(words.size() - i - 1, wanted);
            for (int a = 0; a < taken; ++a)
                arguments.add(words[i + 1 + a]);
            // Complete ones wait with the master's words (the listener reports a
            // word that is missing arguments at once).
            if (deferMidiChanges && taken == wanted) {
                if (isCloseRequested())
                    log(KString::formatted("Parameter %s is not carried out: the program closes at once.",
                                           word.c_str()),
                        LogError);
                else
                    for (int a = 0; a <= taken; ++a)
                        deferredParameters.add(words[i + a]);
                words.removeRange(i, taken + 1);
                continue;
            }
            words.removeRange(i, taken + 1);
            carryOutForListener(word, arguments);
            continue;
        }
        // The arguments are the words that follow, taken as they are; a handler
        // missing some reports and consumes only what there is.
        KStringList arguments;
        const int available = words.size() - i - 1;
        const int taken = available < p->arguments ? available : p->arguments;
        for (int a = 0; a < taken; ++a)
            arguments.add(words[i + 1 + a]);
        // "setVar" tells a missing variable from a missing value itself.
        if (taken < p->arguments && p->action != Action::SetVar) {
            const char* text = missingArgumentText(p->action);
            if ((p->action == Action::AssignIn || p->action == Action::AssignOut) && taken == 1)
                text = "Parameter %s requires a device argument.";
            log(KString::formatted(text, word.c_str()), LogError);
            words.removeRange(i, taken + 1);
            continue;
        }
        if (p->action == Action::Project)
            flags |= ProjectFromParameters;
        if (deferMidiChanges && waitsForRun(p->action)) {
            // Before the settings are loaded, alias and route changes would be
            // replaced by the stored aliases (and a save would drop those): they
            // wait until the program runs, with the settings applied and the
            // ports listed. The engine words and the listeners' words wait with
            // them, in order, so that a variable set after a project is set in
            // the loaded project and a device command sees the aliases made
            // before it.
            if (isCloseRequested()) {
                log(KString::formatted("Parameter %s is not carried out: the program closes at once.", word.c_str()),
                    LogError);
                words.removeRange(i, taken + 1);
                continue;
            }
            for (int a = 0; a <= taken; ++a)
                deferredParameters.add(words[i + a]);
            words.removeRange(i, taken + 1);
            continue;
        }
        words.removeRange(i, taken + 1);
        if (changesMidiSettings(p->action) && !midi) {
            log(KString::formatted("Parameter %s: MIDI is not available in this program.", word.c_str()), LogError);
            continue;
        }
        if (needsEngine(p->action) && !engineHost) {
            log(KString::formatted("Parameter %s is not available in this version: it needs the translation engine.",
                                   word.c_str()),
                LogError);
            continue;
        }
        const bool input = p->action == Action::AssignIn || p->action == Action::DelIn;
        switch (p->action) {
        case Action::Rescan:
            log("Rescan MIDI devices.", LogInfo);
            if (midi)
                midi->rescan();
            break;
        case Action::AssignIn:
        case Action::AssignOut: {
            const KString& device = arguments[1];
            const bool explicitNone = device.trimmed().equalsIgnoreCase("(none persistent)");
            const KString target = meansNone(device) || explicitNone ? KString() : device;
            changed |= midi->assignAlias(input, arguments[0], target, explicitNone);
            break;
        }
        case Action::DelIn:
        case Action::DelOut:
            changed |= midi->removeAlias(input, arguments[0]);
            break;
        case Action::AddRoute:
        case Action::DelRoute:
        case Action::EnableRoute:
        case Action::DisableRoute: {
            static const MasterMidiControl::RouteAction routeActions[] = {
                MasterMidiControl::RouteAction::Add, MasterMidiControl::RouteAction::Remove,
                MasterMidiControl::RouteAction::Enable, MasterMidiControl::RouteAction::Disable};
            const int which = static_cast<int>(p->action) - static_cast<int>(Action::AddRoute);
            const KString destination = meansNone(arguments[1]) ? KString() : arguments[1];
            changed |= midi->changeRoute(routeActions[which], arguments[0], destination);
            break;
        }
        case Action::DelRouteIndex:
        case Action::EnableRouteIndex:
        case Action::DisableRouteIndex: {
            static const MasterMidiControl::RouteAction routeActions[] = {
                MasterMidiControl::RouteAction::Remove, MasterMidiControl::RouteAction::Enable,
                MasterMidiControl::RouteAction::Disable};
            const int which = static_cast<int>(p->action) - static_cast<int>(Action::DelRouteIndex);
            int number = -1;
            if (!arguments[0].parseInt(number))
                number = -1;
            changed |= midi->changeRouteAt(routeActions[which], number);
            break;
        }
        case Action::RouteTest:
            changed |= midi->addTestRoutes();
            break;
        case Action::Install:
            log("Installing autostart", LogDebug);
            break;
        case Action::Accepted:
        case Action::Hang:
            // Accepted without effect; "hang" is reserved for diagnostics.
            break;
        case Action::Crash:
            // Diagnostic: exercises the start-up failure path.
            throw Exception("diagnostic failure requested with the \"crash\" parameter");
        case Action::Project: {
            const KString path = arguments[0];
            log(KString::formatted("Opening project from command line: %s", path.c_str()), LogDebug);
            if (!loadProject(path, word.mid(1).equalsIgnoreCase("addproject")))
                showError(KString::formatted("Loading project from '%s': %s", path.c_str(),
                                             (KString("Error loading project file:\n") + path).c_str()));
            break;
        }
        case Action::CloseProject:
            log("Closing project.", LogDebug);
            closeProject();
            break;
        case Action::SetVar: {
            const KString name = taken > 0 ? arguments[0] : KString();
            const KString value = taken > 1 ? arguments[1] : KString();
            switch (engineHost->setVariable(name, value)) {
            case EngineHost::VariableResult::Done:
                break;
            case EngineHost::VariableResult::NotAVariable:
                log(KString::formatted("Parameter %s requires a variable argument.", word.c_str()), LogError);
                break;
            case EngineHost::VariableResult::NotANumber:
                log(KString::formatted("Parameter %s requires a number argument.", word.c_str()), LogError);
                break;
            }
            break;
        }
        }
    }
    return changed;
}

void TPKMaster::runDeferredParameters()
{
    if (deferredParameters.isEmpty())
        return;
    KStringList words = deferredParameters;
    deferredParameters.clear();
    MasterMidiControl* midi = masterMidiControl();
    if (midi)
        midi->beginBatch();
    bool changed = carryOutParameters(words, false);
    if (midi)
        midi->endBatch();
    if (changed)
        midiSettingsChanged();
    reportUnknown(words);  // a listener that took them is gone
}

void TPKMaster::midiSettingsChanged()
{
    saveMidiAndAliasSettings();
    resolveAliases(true);
}

// ---------------------------------------------------------------- MIDI settings

bool TPKMaster::saveMidiAndAliasSettings()
{
    loadSettingsFile();  // a save never replaces a file that was not read
    const KString path = getSettingsPath();
    Kelo::makeDirectories(path.directory());
    Kelo::KIniFile ini(path);
    Kelo::ApplicationSettings::getInstance()->saveTo(ini);
    if (MasterMidiControl* midi = masterMidiControl())
        midi->saveSections(ini);
    if (!ini.save()) {
        log("Error writing alias settings.", LogError);
        return false;
    }
    log(KString::formatted("Saved MIDI and alias settings to %s", path.c_str()), LogDebug);
    return true;
}

void TPKMaster::resolveAliases(bool reportUnresolved)
{
    MasterMidiControl* midi = masterMidiControl();
    if (!midi)
        return;
    KStringList unresolved;
    midi->resolveAliases(reportUnresolved, unresolved);
    if (reportUnresolved)
        PKMasterListener::forEachListener([&](PKMasterListener* l) { l->unresolvedAliases(unresolved); });
}

// ---------------------------------------------------------------- questions

void TPKMaster::showInfo(const KString& text)
{
    log(text, LogInfo);
}

bool TPKMaster::ask(const KString& question, const KString& checkboxText, bool& ticked, bool& answer)
{
    // Without a user interface nobody can agree: the question is logged and
    // answered "no", the check box left as it was.
    (void)checkboxText;
    (void)ticked;
    log(question, LogInfo);
    answer = false;
    return false;
}

}  // namespace Pk
