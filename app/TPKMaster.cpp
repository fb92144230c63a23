/*
 * Holds the process-wide master singleton, the master's staged lifecycle and its logging.
 * getMaster() creates the master through a replaceable factory. The constructor registers the new
 * object as theMaster and starts the log writer; the destructor shuts down when needed and clears
 * the pointer. Stages only move forward: advanceTo() calls each missing step in order, and each
 * step pulls in the ones before it. log() picks console and file per level through the writer
 * thread.
 */
#include "app/TPKMaster.h"

#include <cstdio>

#include "app/PkException.h"
#include "app/SettingsPaths.h"
#include "foundation/core/KTime.h"
#include "foundation/io/KIniFile.h"
#include "foundation/thread/KTimerManager.h"

namespace Pk {

using Kelo::KString;

namespace {

TPKMaster* theMaster = nullptr;
// Set by the destructor and cleared by a new master. It stays true after destroyMaster(), so
// masterWasDestroyed() still reports it.
bool destroyedFlag = false;

TPKMaster* createPlainMaster()
{
    return new TPKMaster;
}

TPKMaster* (*masterFactory)() = createPlainMaster;

KString& applicationFilePath()
{
    static KString path;
    return path;
}

}  // namespace

bool masterWasDestroyed()
{
    return destroyedFlag;
}

TPKMaster* getMaster()
{
    if (!theMaster)
        theMaster = masterFactory();
    return theMaster;
}

bool isMasterAlive()
{
    return theMaster && !destroyedFlag;
}

void setMasterFactory(TPKMaster* (*factory)())
{
    // Null restores the plain factory, so getMaster() always has one to call.
    masterFactory = factory ? factory : createPlainMaster;
}

void destroyMaster()
{
    if (!theMaster)
        return;
    TPKMaster* master = theMaster;
    // Shutting down before delete runs shutdown() while a derived master is still whole, so its
    // overrides are called. A call from the base destructor would reach only the base version.
    if (master->getState() < TPKMaster::ShutDown)
        master->shutdown();
    delete master;  // the destructor clears the singleton
}

TPKMaster::TPKMaster()
    : logWriter([this](const TLogWriter::Line& line) { writeLogLine(line); }),
      saveTimer(this, 1000, false, "TPKMaster_Save")
{
    theMaster = this;
    destroyedFlag = false;
    logWriter.start();
    createEngine();
}

TPKMaster::~TPKMaster()
{
    if (state <= ProjectOpen)
        shutdown();
    saveTimer.stop(true);
    Kelo::stopTimersOf(this);
    if (Kelo::ApplicationSettings::exists())
        Kelo::ApplicationSettings::getInstance()->removeListener(this);
    Kelo::ErrorMessageCallback::remove(this);
    deleteLogger();
    // Logged after deleteLogger() and before logWriter.stop(), so the exit line still goes through
    // the writer thread's queue.
    log(KString(productName) + " exit.", LogNotice);
    destroyedFlag = true;
    if (theMaster == this)
        theMaster = nullptr;
    logWriter.stop();  // writes what is queued; later lines are written directly
    logFile.close();
    Kelo::AutoDelete::unregister(this);
    Kelo::AutoDelete::deleteAll();
}

// ---------------------------------------------------------------- lifecycle

void TPKMaster::advanceTo(int stage)
{
    if (stage >= ShutDown)
        return;  // saving on the way down belongs to shutdown()
    // Each check names the target and also skips steps already done. E.g. advanceTo(4) from
    // Started runs initialise() then applyParameters(), but not start() and not loadSettings().
    if (stage >= 2 && state <= Created)
        start();
    if (stage >= 3 && state <= Started)
        initialise();
    if (stage >= 4 && state <= Initialised)
        applyParameters();
    if (stage >= 5 && state <= ParametersApplied)
        loadSettings();
    if (stage >= 6 && state <= SettingsLoaded)
        run();
}

void TPKMaster::start()
{
    if (state > Created)
        return;
    state = Started;
    log(KString(productName) + " start.", LogNotice);
    Kelo::ErrorMessageCallback::add(this);
}

void TPKMaster::initialise()
{
    if (state >= Initialised)
        return;
    if (state <= Created)
        start();
    updateEngineLogging();
    if (engineHost)
        engineHost->setProjectEvents(this);
    state = Initialised;
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->masterInitialised(); });
}

void TPKMaster::applyParameters()
{
    advanceTo(ParametersApplied);  // makes sure start() and initialise() ran
    runMainPass();
    if (state < ParametersApplied)
        state = ParametersApplied;
}

void TPKMaster::loadSettings()
{
    if (state <= Initialised)
        applyParameters();
    // The state advances before the file is read, so a failing or throwing load still counts as
    // done and advanceTo() does not retry it.
    if (state < SettingsLoaded)
        state = SettingsLoaded;
    try {
        loadSettingsFile();
        Kelo::KIniFile ini(getSettingsPath());
        Kelo::ApplicationSettings::getInstance()->saveTo(ini);
        applySettings(ini);
        log("Parsing settings done.", LogDebug);
    } catch (const Exception& e) {
        log(e.getMessage(), LogError);
    }
}

void TPKMaster::run()
{
    if (isCloseRequested() || state >= Running)
        return;
    // advanceTo(Running) runs every missing step up to loadSettings(). The state changes only
    // after aboutToRun, so listeners see it between the two notifications.
    advanceTo(Running);
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->aboutToRun(); });
    state = Running;
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->running(); });
    runDeferredParameters();
}

void TPKMaster::shutdown()
{
    if (state >= ShutDown)
        return;
    // Callbacks from other threads end here, while the whole object still stands:
    // a derived master's destructor would otherwise race a settings notification
    // on the timer thread.
    if (Kelo::ApplicationSettings::exists())
        Kelo::ApplicationSettings::getInstance()->removeListener(this);
    saveTimer.stop(true);
    // Saves only when the settings were loaded and the program is not closing at once, so a run
    // that never read the file does not overwrite it.
    if (state >= SettingsLoaded && state <= ProjectOpen && !isCloseRequested())
        saveSettings(true);
    if (engineHost)
        engineHost->stopTimers();
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->shuttingDown(); });
    // The engine is deleted after shuttingDown(), so listeners may still use it then.
    deleteEngine();
    state = ShutDown;
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->shutDown(); });
    Kelo::ErrorMessageCallback::remove(this);
}

// ---------------------------------------------------------------- logging

void TPKMaster::log(const KString& text, int level)
{
    // Errors and notices always reach the console, info only with verbose, and every level with
    // debug. The file takes every level except debug, which needs debug on. E.g. LogInfo without
    // verbose goes to the file only.
    const bool toConsole = debug || level == LogError || level == LogNotice || (level == LogInfo && verbose);
    const bool toFile = level != LogDebug || debug;
    if (toConsole || toFile)
        logWriter.write(text, toConsole, toFile);
    // The handler gets every level, even lines written nowhere else. The lock makes
    // setShowMessageHandler() wait for a call in progress.
    std::lock_guard<std::recursive_mutex> lock(handlerMutex);
    if (showMessageHandler)
        showMessageHandler->showMessage(text, level);
}

void TPKMaster::writeLogLine(const TLogWriter::Line& line)
{
    if (line.toConsole) {
        // timedebug prefixes the millisecond stamp taken when the line was logged, not when it is
        // printed.
        if (timedebug)
            std::printf("%u: %s\n", line.stamp, line.text.c_str());
        else
            std::printf("%s\n", line.text.c_str());
        std::fflush(stdout);
    }
    if (line.toFile)
        logFile.append(line.text);
}

void TPKMaster::setShowMessageHandler(ShowMessageHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(handlerMutex);
    showMessageHandler = handler;
}

void TPKMaster::errorMessage(int kind, const KString& text)
{
    // Kinds 0 to 3 map to error, error, notice and debug; any other kind counts as an error.
    static const int levels[] = {LogError, LogError, LogNotice, LogDebug};
    log(text, kind >= 0 && kind <= 3 ? levels[kind] : LogError);
}

void TPKMaster::printMessage(const KString& text)
{
    Kelo::reportKind(Kelo::KindMessage, text);
}

void TPKMaster::reportError(const KString& text)
{
    Kelo::reportKind(Kelo::KindError, text);
}

void TPKMaster::setVerbose(bool on)
{
    verbose = on ? 1 : 0;
    updateEngineLogging();
}

void TPKMaster::setDebug(bool on)
{
    debug = on ? 1 : 0;
    updateEngineLogging();
}

void TPKMaster::setLogFilePath(const KString& path, const KString& fallbackPath)
{
    logFile.setNoticeHandler([](const KString& notice) {
        // Console only: the log file is the thing that failed.
        std::printf("%u: %s\n", Kelo::nowMs(), notice.c_str());
        std::fflush(stdout);
    });
    logFile.setPath(path, fallbackPath);
}

void TPKMaster::setApplicationFilePath(const KString& path)
{
    applicationFilePath() = path;
}

KString TPKMaster::programFilePath()
{
    if (applicationFilePath().isNotEmpty())
        return applicationFilePath();
    return Kelo::executablePath();
}

KString TPKMaster::programBaseName()
{
    KString name = programFilePath().baseName();
    // Without a readable program file the product name with its blanks removed is used.
    if (name.isEmpty())
        name = KString(productName).replaced(" ", "");
    return name;
}

KString TPKMaster::defaultLogFilePath()
{
    return KString("/tmp/") + programBaseName() + ".log";
}

KString TPKMaster::fallbackLogFilePath()
{
    return Kelo::userSettingsDirectory() + "/" + programBaseName() + ".log";
}

}  // namespace Pk
