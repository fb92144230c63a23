// TPKMaster: the engine master. Brings the program up in stages (driven by the
// application and the content panel on the message thread), carries out the
// command-line parameters, collects every log line (console, log file, user
// interface) and tells its listeners about each step. One per process.
//
// Threads: everything runs on the message thread except log(), errorMessage()
// and logMessage(), which any thread may call.
#pragma once

#include <atomic>

#include "app/PKMasterListener.h"
#include "app/TMasterLogFile.h"
#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/log/KLog.h"
#include "foundation/log/TLogListener.h"

namespace Pk {

/** Log levels of the master's log function. */
enum LogLevel { LogDebug = 0, LogInfo = 1, LogError = 2, LogNotice = 3 };

class TPKMaster : public Kelo::AutoDelete, public TLogMessageCallback, public Kelo::ErrorMessageCallback {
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

    /** Receives every line the master logs, of any level; called on the logging thread. */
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

    // Logging (any thread).
    virtual void log(const Kelo::KString& text, int level);
    virtual void logInfo(const Kelo::KString& text) { log(text, LogInfo); }
    void errorMessage(int kind, const Kelo::KString& text) override;
    void logMessage(const Kelo::KString& text) override { log(text, LogInfo); }
    virtual void printMessage(const Kelo::KString& text);
    virtual void reportError(const Kelo::KString& text);
    void setShowMessageHandler(ShowMessageHandler* handler) { showMessageHandler = handler; }
    /** Sets the log file (primary) and where lines go when it cannot be used (fallback). */
    void setLogFilePath(const Kelo::KString& path, const Kelo::KString& fallbackPath);
    Kelo::KString getLogFilePath() const { return logFile.currentPath(); }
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
    bool isTimeDebug() const { return timedebug; }

    // User-facing messages; the GUI master turns them into dialogs.
    virtual void showMessage(const Kelo::KString& text) { log(text, LogInfo); }
    virtual void showError(const Kelo::KString& text) { log(text, LogError); }

    virtual void updateEngineLogging() {}

protected:
    std::atomic<int> state{Created};
    unsigned flags = 0;
    std::atomic<int> debug{0}, verbose{0}, timedebug{1};
    Kelo::KStringList parameters;
    std::atomic<ShowMessageHandler*> showMessageHandler{nullptr};
    TMasterLogFile logFile;

    void runEarlyPass();
    void runMainPass();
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
