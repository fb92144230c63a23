// TPKMaster: the engine master. Brings the program up in stages (driven by the
// application and the content panel on the message thread), carries out the
// command-line parameters, collects every log line (console, log file, user
// interface) and tells its listeners about each step. One per process.
//
// Threads: everything runs on the message thread except log(), errorMessage()
// and logMessage(), which any thread may call, and the engine's project events
// (projectStarted(), projectAboutToChange(), projectClosed()), which come on the
// thread that changed the project and are handed to the message thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/ApplicationSettings.h"
#include "app/PKMasterListener.h"
#include "app/TLogWriter.h"
#include "app/TMasterLogFile.h"
#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/log/KLog.h"
#include "foundation/log/TLogListener.h"
#include "foundation/log/TLogger.h"
#include "foundation/thread/KTimer.h"

namespace Pk {

/** Log levels of the master's log function. */
enum LogLevel { LogDebug = 0, LogInfo = 1, LogError = 2, LogNotice = 3 };

/**
 * The engine's project events as the master hears them: the engine host passes
 * on what its preset handler reports, on the thread that caused it (the message
 * thread, or the runtime dispatcher when an action changed the project).
 */
class TProjectEvents {
public:
    virtual ~TProjectEvents() = default;
    /** The loaded project was started (every preset in its initial state). */
    virtual void projectStarted() = 0;
    /** The project is about to be unloaded. */
    virtual void projectAboutToChange() = 0;
    /** The project was unloaded. */
    virtual void projectClosed() = 0;
};

class TPKMaster : public Kelo::AutoDelete,
                  public Kelo::KTimer::Listener,
                  public TLogMessageCallback,
                  public Kelo::ErrorMessageCallback,
                  public TProjectEvents,
                  public Kelo::ApplicationSettings::Listener {
public:
    enum State {
        Created = 0,
        Started = 1,
        Initialised = 2,
        ParametersApplied = 3,
        SettingsLoaded = 4,
        Running = 5,
        ProjectOpen = 6,
        ShutDown = 7
    };
    enum Flags : unsigned {
        CloseImmediately = 1u << 0,
        MultiInstance = 1u << 2,
        SettingsOverridden = 1u << 3,
        ProjectFromParameters = 1u << 4,
        NoShow = 1u << 6
    };

    /**
     * Receives every line the master logs, of any level; called on the logging
     * thread under the master's handler mutex, so it only records the line (its
     * own leaf lock at most) and hands any work to the message thread.
     */
    class ShowMessageHandler {
    public:
        virtual ~ShowMessageHandler() = default;
        virtual void showMessage(const Kelo::KString& text, int level) = 0;
    };

    TPKMaster();
    ~TPKMaster() override;

    static constexpr const char* productName = "Kelo Tessarin";
    static constexpr const char* productVersion = "0.6.0";

    // Lifecycle (message thread).
    int getState() const { return state; }
    void advanceTo(int stage);
    virtual void start();
    virtual void initialise();
    void applyParameters();
    void loadSettings();
    virtual void run();
    virtual void shutdown();

    // Command line.
    /** Splits text into parameters, clears the per-command-line flags and runs the early pass. */
    void setCommandLine(const Kelo::KString& text);
    const Kelo::KStringList& getParameters() const { return parameters; }
    bool isCloseRequested() const { return (flags & CloseImmediately) != 0; }
    unsigned getFlags() const { return flags; }
    /** The parameters with a line each, for "--help". */
    static Kelo::KString parameterHelp();
    /** The path, without surrounding quotes, ends with ".pktp" (ignoring case). */
    static bool isProjectFile(const Kelo::KString& path);
    /** The words of the start's command line that wait, in order, until the program runs. */
    const Kelo::KStringList& getDeferredParameters() const { return deferredParameters; }

    // MIDI settings (message thread).
    /**
     * Writes the store with the MIDI manager's, the aliases' and the device
     * types' sections to the settings file at once; false (reported) on failure.
     */
    bool saveMidiAndAliasSettings();
    /**
     * Points aliases in use without a target at ports of their own name; with
     * reportUnresolved the ones left go to the listeners (unresolvedAliases).
     */
    void resolveAliases(bool reportUnresolved);

    // Logging (any thread). Console and log-file lines are handed to the log
    // writer thread; the message handler (the user interface) is called at once.
    virtual void log(const Kelo::KString& text, int level);
    /** A line for the log file only, in order with the other lines; nothing when no path is set. */
    void logToFile(const Kelo::KString& text)
    {
        if (logFile.hasPath())
            logWriter.write(text, false, true);
    }
    /** Returns when every console and log-file line logged so far is written. */
    void flushLog() { logWriter.flush(); }
    /** Writes one line to the console and the log file; the log writer's thread. */
    void writeLogLine(const TLogWriter::Line& line);
    virtual void logInfo(const Kelo::KString& text) { log(text, LogInfo); }
    void errorMessage(int kind, const Kelo::KString& text) override;
    void logMessage(const Kelo::KString& text) override { log(text, LogInfo); }
    virtual void printMessage(const Kelo::KString& text);
    virtual void reportError(const Kelo::KString& text);
    /**
     * Installs the handler (null: none). Returns after any call of the previous
     * handler that is in progress on another thread, so it may be destroyed then.
     */
    void setShowMessageHandler(ShowMessageHandler* handler);
    /** Sets the log file (primary) and where lines go when it cannot be used (fallback). */
    void setLogFilePath(const Kelo::KString& path, const Kelo::KString& fallbackPath);
    TMasterLogFile& getLogFile() { return logFile; }
    /** "/tmp/" + program base name + ".log", and the fallback in the user settings directory. */
    static Kelo::KString defaultLogFilePath();
    static Kelo::KString fallbackLogFilePath();
    /** Base name of the running program, or the product name without blanks. */
    static Kelo::KString programBaseName();
    /** The running program's file: the GUI framework's idea of it when set, else /proc/self/exe. */
    static Kelo::KString programFilePath();
    static void setApplicationFilePath(const Kelo::KString& path);

    virtual void setVerbose(bool on);
    void setDebug(bool on);
    bool isVerbose() const { return verbose; }
    bool isDebug() const { return debug; }

    // User-facing messages; the GUI master turns them into dialogs.
    virtual void showMessage(const Kelo::KString& text) { log(text, LogInfo); }
    virtual void showError(const Kelo::KString& text) { log(text, LogError); }
    /** A notice for the user; logged here, a message box in the GUI master. */
    virtual void showInfo(const Kelo::KString& text);
    /**
     * Asks the user a yes/no question with an optional check box (empty text:
     * none). answer: whether the user agreed; ticked: the check box (its value
     * on entry is the initial state). Returns answer. Without a user interface
     * the question is logged and the answer is no.
     */
    virtual bool ask(const Kelo::KString& question, const Kelo::KString& checkboxText, bool& ticked, bool& answer);

    /**
     * The translation engine as the master sees it. The engine library installs
     * its factory; the master creates the engine at construction and deletes it
     * during shutdown(), after the listeners heard shuttingDown().
     */
    class EngineHost {
    public:
        virtual ~EngineHost() = default;
        /** Connects the engine log to sink and switches its log lines on; null: off. */
        virtual void setLogSink(TLogListener* sink) = 0;
        /** Receives the engine's errors ("engine queue overflow" and the like). */
        virtual void setErrorSink(Kelo::ErrorMessageCallback* sink) = 0;
        /** Stops the translator timers (the start of shutdown). */
        virtual void stopTimers() = 0;

        enum class VariableResult { Done, NotAVariable, NotANumber };
        /**
         * Sets the global variable named name (two characters) to value: a
         * decimal number or the name of a variable whose current value is used.
         */
        virtual VariableResult setVariable(const Kelo::KString& name, const Kelo::KString& value) = 0;
        /**
         * Reads the project file without starting it; with add its presets join
         * the loaded ones, otherwise the loaded project is unloaded first. A
         * broken or unreadable file loads nothing and leaves the loaded project
         * as it was: false, error says why (messages went to errors).
         */
        virtual bool loadProject(const Kelo::KString& path, bool add, Kelo::ErrorMessageCallback* errors,
                                 Kelo::KString& error) = 0;
        /** Starts the loaded project: every preset to its initial state, the engine on. */
        virtual void activateProject() = 0;
        /** Unloads the project; false when there was nothing to unload. */
        virtual bool closeProject() = 0;
        /** The file the loaded project came from; "" when none. */
        virtual Kelo::KString getProjectPath() const = 0;
        /** The loaded project has at least one preset. */
        virtual bool hasPresets() const = 0;
        /**
         * Where the project events go (null: nowhere). Returns when no event is
         * being passed to the previous receiver any more.
         */
        virtual void setProjectEvents(TProjectEvents* events) = 0;
        /** A line for the engine's log (written only while the engine log is on). */
        virtual void logLine(const Kelo::KString& text) = 0;
    };
    using EngineFactory = EngineHost* (*)();
    /** Installs the engine factory (null: masters made afterwards have no engine). */
    static void setEngineFactory(EngineFactory factory);
    EngineHost* getEngineHost() const { return engineHost.get(); }

    // Projects (message thread).
    /** The file of the loaded project; "" when none (or without an engine). */
    Kelo::KString getProjectPath() const;
    /**
     * Loads the project file path (add: joins the loaded project) once the
     * program runs and starts it; true when it was loaded (state ProjectOpen).
     * The listeners hear projectLoading, then (when a project is replaced)
     * projectAboutToChange and projectClosed, projectLoaded, and projectActivated
     * once it started. On failure the project loaded before stays.
     */
    bool loadProject(const Kelo::KString& path, bool add);
    /**
     * Unloads the project, if any: "Closing project." when there was one; the
     * engine's events then bring projectAboutToChange and projectClosed().
     */
    void closeProject();
    /** The loaded project has at least one preset. */
    virtual bool hasPresets() const;
    /**
     * Starts the loaded project (every preset to its initial state); the
     * listeners hear projectActivated. False, and nothing started, when the
     * program closes at once or the project has no presets; without quiet the
     * refusal is logged.
     */
    virtual bool activateProject(bool quiet);
    /** Starts the loaded project again, as a user's restart would: activateProject(false). */
    virtual bool activateCurrentProject();
    /** The extensions of a project's documents, in the order they are looked for. */
    static void documentExtensions(Kelo::KStringList& list);
    /**
     * A project is open and beside its file lies a document of the same base
     * name with one of documentExtensions() (a project on the denylist has none).
     */
    virtual bool hasProjectDocuments() const;

    // The engine's project events (any thread; the work is done on the message thread).
    /** The listeners hear projectActivated; state ProjectOpen. */
    void projectStarted() override;
    /** From state Running on, the listeners hear projectAboutToChange. */
    void projectAboutToChange() override;
    /**
     * From state Running on: state Running, the aliases resolved again without
     * a report, projectClosed() to the listeners, and "Project closed." in the
     * engine's log when no project is loaded.
     */
    void projectClosed() override;

    /** While "verbose" or "debug" is on the engine log goes through the logger to log() at level 1. */
    virtual void updateEngineLogging();

    // Settings file (message thread unless stated).
    /** The settings file: next to the program, else in the user settings directory, or as overridden. */
    Kelo::KString getSettingsPath();
    /** Replaces the settings file (the "settings" parameter); loads it at once once the settings were loaded. */
    void setSettingsPath(const Kelo::KString& path);
    /** Backup n (1 newest .. 5): <dir>/<base>_Backup[n]<ext>. */
    static Kelo::KString backupPath(const Kelo::KString& settingsPath, int n);
    static constexpr int backupCount = 5;
    /** Reads the settings file once per path, falling back to the backups; fills the store. */
    void loadSettingsFile();
    void applySettings(Kelo::KIniFile& iniFile);
    /** Writes the settings file (and rotates the backups); false on failure, which is reported. */
    bool saveSettings(bool withBackup);
    void writeSettings(Kelo::KIniFile& iniFile);
    bool exportSettings(const Kelo::KString& path);
    bool importSettings(const Kelo::KString& path);
    /** Arms the save timer for 1 s (after alias changes). */
    void scheduleSaveSoon();
    /** Arms the save timer for 5 s (after store changes), unless still within the quiet time after a load. */
    void scheduleSaveLater();
    bool isSaveScheduled() const { return saveTimer.isActive(); }
    int getFirstTime() const { return firstTime; }

    void settingsChanged() override;    // default timer thread
    void timerCallback(Kelo::KTimer* timer) override;  // default timer thread

    /**
     * Runs work on the thread that owns the user interface. The plain master runs
     * it at once; the GUI master posts it to the message thread, so that the
     * automatic save never races the interface's own reads and writes.
     */
    virtual void runOnMessageThread(std::function<void()> work) { work(); }

protected:
    std::atomic<int> state{Created};
    unsigned flags = 0;
    std::atomic<int> debug{0}, verbose{0}, timedebug{1};
    Kelo::KStringList parameters;
    ShowMessageHandler* showMessageHandler = nullptr;  // guarded by handlerMutex
    std::recursive_mutex handlerMutex;  // held while the handler is called
    TMasterLogFile logFile;
    // Writes console and log-file lines on its own thread; declared after the
    // log file, which it writes to, so that it stops first.
    TLogWriter logWriter;

    // Settings file state (message thread).
    Kelo::KString settingsPath;
    bool settingsLoaded = false;
    bool loadFailed = false;  // the file existed but nothing could be read from it or its backups
    std::atomic<uint32_t> quietUntil{0};
    std::atomic<bool> quietActive{false};
    std::atomic<bool> applyingSettings{false};
    int firstTime = 0;
    int confirmProjectDocs = 1;
    int showProjectDocs = 1;
    Kelo::KStringList docsDenylist;
    Kelo::KTimer saveTimer;

    void setQuietTime(int ms);

    // The thread that made the master (the message thread in the program).
    const std::thread::id ownerThread = std::this_thread::get_id();
    /** Runs work now on the owner thread; from any other, on the message thread (runOnMessageThread). */
    void onOwnerThread(std::function<void()> work);

    Kelo::KStringList deferredParameters;  // alias, route, engine and listener words waiting for run()

    // The engine and its log (message thread). The logger exists once "verbose"
    // or "debug" was on; it is deleted by the destructor, after the engine.
    std::unique_ptr<EngineHost> engineHost;
    std::unique_ptr<TLogger> logger;
    void createEngine();
    void deleteEngine();
    void deleteLogger();

    void runEarlyPass();
    void runMainPass();
    /**
     * Moves the words that the master or a listener (parameterArguments)
     * carries out, each with its argument words, from words to claimed, in order;
     * a last word naming a project file goes as "-project" with it.
     */
    void claimParameters(Kelo::KStringList& words, Kelo::KStringList& claimed);
    /**
     * Carries out and removes the claimed words of words, in order (with
     * deferMidiChanges those that wait for run() are kept); words no one takes
     * any more stay. True when aliases or routes changed.
     */
    bool carryOutParameters(Kelo::KStringList& words, bool deferMidiChanges);
    /** Reports every non-empty word of words as an unknown parameter. */
    void reportUnknown(const Kelo::KStringList& words);
    void runDeferredParameters();
    /** After alias or route parameters changed something: save at once, resolve again. */
    void midiSettingsChanged();
};

/** The process-wide master; created on first use through the installed factory. */
TPKMaster* getMaster();
/** True while the master exists and has not been destroyed. */
bool isMasterAlive();
/** True once a master was destroyed (no listener can be added after that). */
bool masterWasDestroyed();
/** Installs the function that creates the master (the GUI program installs its own). */
void setMasterFactory(TPKMaster* (*factory)());
/** Destroys the master (shut down first when needed). */
void destroyMaster();

}  // namespace Pk
