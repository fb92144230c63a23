// The engine master's project side: loading, starting and closing the project
// of the translation engine, the project events that the engine reports (also
// for a project that an action or other engine code changed) and the
// notifications of the master's listeners that follow from them.
#include "app/TPKMaster.h"
#include "foundation/io/KFileSystem.h"

namespace Pk {

using Kelo::KString;
using Kelo::KStringList;

KString TPKMaster::getProjectPath() const
{
    return engineHost ? engineHost->getProjectPath() : KString();
}

bool TPKMaster::isProjectFile(const KString& path)
{
    KString bare = path.trimmed();
    if (bare.length() >= 2 && bare[0] == '"' && bare[bare.length() - 1] == '"')
        bare = bare.mid(1, bare.length() - 2);
    return bare.endsWith(".pktp", true);
}

bool TPKMaster::loadProject(const KString& path, bool add)
{
    if (!engineHost || state < Running || state >= ShutDown)
        return false;
    PKMasterListener::forEachListener([&path](PKMasterListener* l) { l->projectLoading(path); });
    KString error;
    // Replacing a project unloads the old one first: its projectAboutToChange and
    // projectClosed come from the engine during the load.
    const bool loaded = engineHost->loadProject(path, add, this, error);
    if (loaded) {
        if (state == Running)
            state = ProjectOpen;
    } else {
        log(error, LogDebug);
    }
    PKMasterListener::forEachListener([&path](PKMasterListener* l) { l->projectLoaded(path); });
    if (loaded)
        activateProject(true);
    return loaded;
}

void TPKMaster::closeProject()
{
    if (!engineHost)
        return;
    if (getProjectPath().isNotEmpty() || hasPresets())
        log("Closing project.", LogInfo);
    engineHost->closeProject();
}

bool TPKMaster::hasPresets() const
{
    return engineHost && engineHost->hasPresets();
}

bool TPKMaster::activateProject(bool quiet)
{
    const char* refusal = nullptr;
    if (isCloseRequested())
        refusal = "Project not started: the program closes at once.";
    else if (!hasPresets())
        refusal = "Project not started: it has no presets.";
    if (refusal) {
        if (!quiet)
            log(refusal, LogInfo);
        return false;
    }
    engineHost->activateProject();  // the engine's projectStarted brings projectActivated
    return true;
}

bool TPKMaster::activateCurrentProject()
{
    return activateProject(false);
}

void TPKMaster::documentExtensions(KStringList& list)
{
    for (const char* extension : {".txt", ".pdf", ".html", ".htm", ".rtf", ".ppt", ".doc", ".url"})
        list.add(extension);
}

bool TPKMaster::hasProjectDocuments() const
{
    if (state != ProjectOpen)
        return false;
    const KString path = getProjectPath();
    if (path.isEmpty() || docsDenylist.contains(path))
        return false;
    KStringList extensions;
    documentExtensions(extensions);
    const KString directory = path.directory();
    const KString stem = directory.isEmpty() ? path.baseName() : directory + "/" + path.baseName();
    for (const KString& extension : extensions)
        if (Kelo::fileExists(stem + extension))
            return true;
    return false;
}

// ---------------------------------------------------------------- engine events

void TPKMaster::onOwnerThread(std::function<void()> work)
{
    if (std::this_thread::get_id() == ownerThread) {
        work();
        return;
    }
    runOnMessageThread([this, work = std::move(work)] {
        // Posted work may run after this master went away.
        if (isMasterAlive() && getMaster() == this)
            work();
    });
}

void TPKMaster::projectStarted()
{
    onOwnerThread([this] {
        if (state < Running || state >= ShutDown)
            return;
        state = ProjectOpen;
        const KString path = getProjectPath();
        PKMasterListener::forEachListener([&path](PKMasterListener* l) { l->projectActivated(path); });
    });
}

void TPKMaster::projectAboutToChange()
{
    onOwnerThread([this] {
        if (state < Running || state >= ShutDown)
            return;
        PKMasterListener::forEachListener([](PKMasterListener* l) { l->projectAboutToChange(); });
    });
}

void TPKMaster::projectClosed()
{
    onOwnerThread([this] {
        if (state < Running || state >= ShutDown)
            return;
        state = Running;
        resolveAliases(false);
        PKMasterListener::forEachListener([](PKMasterListener* l) { l->projectClosed(); });
        if (engineHost && getProjectPath().isEmpty())
            engineHost->logLine("Project closed.");
    });
}

}  // namespace Pk
