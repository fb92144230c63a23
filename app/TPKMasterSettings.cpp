// The engine master's settings file: where it lives, how it is loaded (with the
// backups as fallback), applied, written and saved with rotating backups.
#include <sys/stat.h>

#include "app/PkException.h"
#include "app/SettingsPaths.h"
#include "app/TPKMaster.h"
#include "foundation/core/KTime.h"
#include "foundation/io/KFileSystem.h"
#include "foundation/io/KIniFile.h"

namespace Pk {

using Kelo::KIniFile;
using Kelo::KString;

namespace {

// Holds FirstTime, the project-docs flags and CurrentProject; tryLoad takes a file without
// FirstTime here as corrupt.
const char* const currentSection = "Current";
// Holds the denylisted project paths as Project1, Project2 and so on; applySettings stops reading
// at the first missing number.
const char* const denylistSection = "ProjectDocs.Denylist";

// What stat reports about a regular file; with a missing path or any other kind of file, every
// field keeps its default.
struct FileFacts {
    bool exists = false;
    long long size = 0;
    KString modified;
};

FileFacts factsOf(const KString& path)
{
    FileFacts facts;
    struct stat st {};
    // A directory at the path counts as missing, so its size is never reported.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return facts;
    facts.exists = true;
    facts.size = static_cast<long long>(st.st_size);
    struct tm local {};
    localtime_r(&st.st_mtime, &local);
    facts.modified = KString::dateText(local);
    return facts;
}

}  // namespace

// The result is cached in settingsPath. Without an override, a .pkts file beside the program is
// used when it exists; otherwise a file named after the program, or after productName when that
// name is empty, goes in the user settings directory.
KString TPKMaster::getSettingsPath()
{
    // With SettingsOverridden set, even an empty settingsPath is returned as it is, and no default
    // is searched.
    if (settingsPath.isNotEmpty() || (flags & SettingsOverridden))
        return settingsPath;
    KString program = programFilePath();
    if (program.isNotEmpty()) {
        KString beside = program.withoutExtension() + ".pkts";
        if (Kelo::fileExists(beside)) {
            settingsPath = beside;
            return settingsPath;
        }
    }
    KString name = program.fileName().withoutExtension();
    if (name.isEmpty())
        name = productName;
    settingsPath = Kelo::userSettingsDirectory() + "/" + name + ".pkts";
    return settingsPath;
}

// Builds the base name, then "_Backup", then n only when n is 2 or more, then the extension; so n
// = 1 gives no number and n = 3 ends in "_Backup3".
KString TPKMaster::backupPath(const KString& path, int n)
{
    KString dir = path.directory();
    KString result = dir.isEmpty() ? KString() : dir + "/";
    result += path.baseName() + "_Backup";
    if (n >= 2)
        result += KString::fromInt(n);
    return result + path.extension();
}

// Clears both load flags so that loadSettingsFile reads the new file. Once past ParametersApplied,
// the file is loaded and applied at once.
void TPKMaster::setSettingsPath(const KString& path)
{
    settingsPath = path;
    flags |= SettingsOverridden;
    settingsLoaded = false;
    loadFailed = false;
    if (state > ParametersApplied) {
        loadSettingsFile();
        // The store, just filled from the new file, writes its values into ini, and applySettings
        // then reads the master's own keys from it.
        KIniFile ini(getSettingsPath());
        Kelo::ApplicationSettings::getInstance()->saveTo(ini);
        applySettings(ini);
    }
}

// Opens a window of ms milliseconds in which scheduleSaveLater ignores change notices.
void TPKMaster::setQuietTime(int ms)
{
    quietUntil = Kelo::nowMs() + static_cast<uint32_t>(ms);
    quietActive = true;
}

// Tries the file; returns true when it loaded with its "FirstTime" mark, else
// reports why not.
static bool tryLoad(KIniFile& ini, const KString& path, bool& existed)
{
    FileFacts facts = factsOf(path);
    existed = facts.exists;
    if (!facts.exists)
        return false;
    // An empty file keeps existed true, so the caller keeps a _Broken copy and goes on to the
    // backups.
    if (facts.size == 0) {
        Kelo::reportError("load settings ERROR: exists, but empty. last modified=%s  filename:%s",
                          facts.modified.c_str(), path.c_str());
        return false;
    }
    ini.setPath(path);
    if (!ini.load()) {
        Kelo::reportError("load settings ERROR: last modified=%s  filesize=%lld   filename:%s", facts.modified.c_str(),
                          facts.size, path.c_str());
        // A file that holds XML or JSON gets a second report that names the format.
        if (ini.looksLikeXml() || ini.looksLikeJson())
            Kelo::reportError("the settings file holds %s, not INI text: %s", ini.looksLikeXml() ? "XML" : "JSON",
                              path.c_str());
        return false;
    }
    // writeSettings writes FirstTime on every save, so a file that parsed without it is taken as
    // corrupt.
    if (!ini.hasKey(currentSection, "FirstTime")) {
        Kelo::reportError("load settings ERROR: exists, but corrupt. last modified=%s  filesize=%lld  filename:%s",
                          facts.modified.c_str(), facts.size, path.c_str());
        return false;
    }
    Kelo::printMessage("load settings OK: last modified=%s  filesize=%lld   filename:%s", facts.modified.c_str(),
                       facts.size, path.c_str());
    return true;
}

// settingsLoaded is set before anything is read, so a failed load is not retried until
// setSettingsPath clears the flag.
void TPKMaster::loadSettingsFile()
{
    if (settingsLoaded)
        return;
    settingsLoaded = true;
    KString path = getSettingsPath();
    KIniFile ini(path);
    bool existed = false;
    bool loaded = tryLoad(ini, path, existed);
    // When the file is missing but a backup exists, it counts as vanished and is reported as an
    // error.
    if (!loaded && !existed) {
        bool anyBackup = false;
        for (int n = 1; n <= backupCount && !anyBackup; ++n)
            anyBackup = Kelo::fileExists(backupPath(path, n));
        if (!anyBackup)
            Kelo::printMessage("load settings: file does not exist. filename:%s", path.c_str());
        else
            Kelo::reportError("load settings: settings file vanished. filename:%s", path.c_str());
    }
    if (!loaded && existed) {
        // Keep what could not be read, so that restoring a backup loses nothing.
        KString broken = path.withoutExtension() + "_Broken" + path.extension();
        if (Kelo::copyFile(path, broken))
            Kelo::reportWarning("the unreadable settings file was kept as %s", broken.c_str());
    }
    // Fall back to the backups, newest first: backup 1 is a copy of the last save,
    // so when that save went wrong the older ones may still be good.
    bool triedBackup = false;
    // Each backup is copied over the main file and read from there, so a good backup also becomes
    // the main file. A failed copy ends the search.
    for (int n = 1; !loaded && n <= backupCount; ++n) {
        KString backup = backupPath(path, n);
        if (!Kelo::fileExists(backup))
            continue;
        triedBackup = true;
        Kelo::sleepMs(10);
        if (!Kelo::copyFile(backup, path)) {
            Kelo::reportError("backup settings file exists, but failed to copy.");
            break;
        }
        Kelo::reportWarning("overriding settings file with backup.");
        bool ignored = false;
        loaded = tryLoad(ini, path, ignored);
    }
    // The message names whether a backup was tried. loadFailed then makes the next save leave the
    // backups alone.
    if (!loaded && (existed || triedBackup)) {
        KString why = "--> cannot use backup: ";
        if (triedBackup)
            why += " / already tried backup";
        else
            why += " / backup file does not exist";
        Kelo::reportError("%s", why.c_str());
        loadFailed = true;
    }
    // With nothing usable, the store loads from an emptied ini instead of half-read content.
    if (!loaded)
        ini.clear();
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    store->loadFrom(ini, true);
    // Change notices that the load itself causes within 300 ms schedule no save; the master starts
    // listening only after the load.
    setQuietTime(300);
    store->addListener(this);
    if (loaded)
        log(KString::formatted("Loaded settings file: %s", path.c_str()), LogDebug);
}

// Raises state to at least SettingsLoaded. Inside one store update, each listener reads the ini
// first and then the master reads its own keys. applyingSettings keeps scheduleSaveSoon idle
// meanwhile, and settingsApplied comes after the update has ended.
void TPKMaster::applySettings(KIniFile& iniFile)
{
    advanceTo(ParametersApplied + 1);
    if (state < SettingsLoaded)
        state = SettingsLoaded;
    applyingSettings = true;
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    store->beginUpdate();
    PKMasterListener::forEachListener([&](PKMasterListener* l) { l->loadingSettings(iniFile); });
    // A missing key keeps the current value; writeSettings leaves out these two keys when they are
    // 1.
    confirmProjectDocs = iniFile.getInt(currentSection, "ConfirmProjectDocs", confirmProjectDocs);
    showProjectDocs = iniFile.getInt(currentSection, "ShowProjectDocs", showProjectDocs);
    // A file without FirstTime gives 1.
    firstTime = iniFile.getInt(currentSection, "FirstTime", 1);
    flags &= ~ProjectFromParameters;
    docsDenylist.clear();
    for (int n = 1;; ++n) {
        KString key = KString("Project") + KString::fromInt(n);
        if (!iniFile.hasKey(denylistSection, key))
            break;
        docsDenylist.add(iniFile.getString(denylistSection, key));
    }
    // Renewed so that the store's notices from this update schedule no delayed save.
    setQuietTime(300);
    store->endUpdate();
    applyingSettings = false;
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->settingsApplied(); });
}

// Listeners write first, then the master's keys. CurrentProject is always written empty and
// FirstTime always "0". The denylist section is removed and rebuilt, so entries dropped since the
// last save disappear.
void TPKMaster::writeSettings(KIniFile& iniFile)
{
    PKMasterListener::forEachListener([&](PKMasterListener* l) { l->savingSettings(iniFile); });
    iniFile.setString(currentSection, "CurrentProject", KString());
    if (confirmProjectDocs != 1)
        iniFile.setInt(currentSection, "ConfirmProjectDocs", confirmProjectDocs);
    else
        iniFile.removeKey(currentSection, "ConfirmProjectDocs");
    if (showProjectDocs != 1)
        iniFile.setInt(currentSection, "ShowProjectDocs", showProjectDocs);
    else
        iniFile.removeKey(currentSection, "ShowProjectDocs");
    iniFile.setString(currentSection, "FirstTime", "0");
    iniFile.removeSection(denylistSection);
    // Numbers start at 1 and have no gaps, the form applySettings reads back.
    for (int i = 0; i < docsDenylist.size(); ++i)
        iniFile.setString(denylistSection, KString("Project") + KString::fromInt(i + 1), docsDenylist[i]);
    PKMasterListener::forEachListener([](PKMasterListener* l) { l->settingsWritten(); });
}

// Refused until settings were applied. The store and the master's keys go into an ini at the
// settings path. With backupCount 3, rotation deletes _Backup3, moves _Backup2 to _Backup3 and
// _Backup to _Backup2, then copies the saved file to _Backup. Any Exception becomes a report and
// false.
bool TPKMaster::saveSettings(bool withBackup)
{
    if (state <= ParametersApplied) {
        Kelo::printMessage("cannot save settings, because not yet loaded.");
        return false;
    }
    loadSettingsFile();  // a save never replaces a file that was not read
    KString path = getSettingsPath();
    try {
        Kelo::makeDirectories(path.directory());
        KIniFile ini(path);
        Kelo::ApplicationSettings::getInstance()->saveTo(ini);
        writeSettings(ini);
        if (!ini.save())
            throw Exception("cannot write settings file");
        // After a load that read nothing, the backups hold the only good copies:
        // the first save then leaves them where they are.
        if (withBackup && !loadFailed) {
            Kelo::deleteFile(backupPath(path, backupCount));
            for (int n = backupCount - 1; n >= 1; --n) {
                KString from = backupPath(path, n);
                if (Kelo::fileExists(from))
                    Kelo::moveFile(from, backupPath(path, n + 1));
            }
            Kelo::copyFile(path, backupPath(path, 1));
            log("created settings file backup.", LogDebug);
        }
        // Cleared after every successful save, so later saves rotate the backups again.
        loadFailed = false;
        if (logFile.hasPath()) {
            FileFacts facts = factsOf(path);
            logToFile(KString::formatted("save settings OK: last modified=%s  filesize=%lld   filename:%s",
                                              facts.modified.c_str(), facts.size, path.c_str()));
        }
        return true;
    } catch (const Exception& e) {
        Kelo::reportError("save settings ERROR: %s.  filename: %s", e.getMessage().c_str(), path.c_str());
        return false;
    }
}

// Writes the same content as a save to any path, without the state check or backups.
bool TPKMaster::exportSettings(const KString& path)
{
    KIniFile ini(path);
    Kelo::ApplicationSettings::getInstance()->saveTo(ini);
    writeSettings(ini);
    bool ok = ini.save();
    if (ok)
        log(KString::formatted("Settings saved successfully to %s.", path.c_str()), LogDebug);
    else
        log(KString::formatted("Error saving settings to file: %s.", path.c_str()), LogError);
    return ok;
}

// A file that fails to load changes nothing. settingsPath stays as it was, so the next save writes
// the imported values to the usual file.
bool TPKMaster::importSettings(const KString& path)
{
    KIniFile ini(path);
    if (!ini.load()) {
        log(KString::formatted("Error loading settings from file: %s.", path.c_str()), LogError);
        return false;
    }
    Kelo::ApplicationSettings* store = Kelo::ApplicationSettings::getInstance();
    store->beginUpdate();
    store->loadFrom(ini, true);
    applySettings(ini);
    store->endUpdate();
    log(KString::formatted("Settings loaded successfully from %s.", path.c_str()), LogDebug);
    return true;
}

// Sets a 1-second interval and starts the save timer.
void TPKMaster::scheduleSaveSoon()
{
    if (applyingSettings)
        return;
    saveTimer.setInterval(1000);
    saveTimer.start();
}

// Inside the quiet window this returns without scheduling. After the window, quietActive is
// cleared so that later calls skip the clock. The int32_t cast keeps the difference negative
// across a counter wrap: with quietUntil 5 and now 0xFFFFFFF0, the difference is -21.
void TPKMaster::scheduleSaveLater()
{
    if (quietActive) {
        if (static_cast<int32_t>(Kelo::nowMs() - quietUntil.load()) < 0)
            return;
        quietActive = false;
    }
    saveTimer.setInterval(5000);
    saveTimer.start();
}

// A change notice from the store goes through the quiet window and the 5-second delay.
void TPKMaster::settingsChanged()
{
    scheduleSaveLater();
}

// The tick is posted to the message thread. It saves with backup only while this master is the
// live one, settings are loaded, shutdown has not begun and no close was requested.
void TPKMaster::timerCallback(Kelo::KTimer*)
{
    runOnMessageThread([this] {
        if (isMasterAlive() && getMaster() == this && state >= SettingsLoaded && state < ShutDown &&
            !isCloseRequested())
            saveSettings(true);
    });
}

}  // namespace Pk
