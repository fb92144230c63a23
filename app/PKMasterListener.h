// The engine master's listener interface. The master keeps one process-wide list
// (it exists before any master does, a KListenerList); every notification runs
// on the message thread and goes to the listeners from the last registered to
// the first. A listener removes itself in its destructor, also from inside a
// notification.
#pragma once

#include "foundation/core/KList.h"
#include "foundation/thread/KListenerList.h"

namespace Kelo {
class KIniFile;
}

namespace Pk {

class PKMasterListener {
public:
    virtual ~PKMasterListener();

    virtual void masterInitialised() {}
    /** After the early parameters were taken out of a new command line; take your own words out. */
    virtual void parametersReceived(Kelo::KStringList& parameters) {}
    virtual void parametersStarting(Kelo::KStringList& parameters) {}
    virtual void parametersDone() {}
    virtual void loadingSettings(Kelo::KIniFile& iniFile) {}
    virtual void settingsApplied() {}
    virtual void aboutToRun() {}
    virtual void running() {}
    virtual void projectLoading(const Kelo::KString& path) {}
    virtual void projectLoaded(const Kelo::KString& path) {}
    virtual void projectActivated(const Kelo::KString& path) {}
    virtual void projectAboutToChange() {}
    virtual void projectClosed() {}
    virtual void unresolvedAliases(const Kelo::KStringList& aliases) {}
    virtual void savingSettings(Kelo::KIniFile& iniFile) {}
    virtual void settingsWritten() {}
    virtual void shuttingDown() {}
    virtual void shutDown() {}

    /** Registers a listener (once); refused after the master was destroyed. */
    static void addMasterListener(PKMasterListener* listener);
    static void removeMasterListener(PKMasterListener* listener);
    /** Calls notify for each listener, the last registered first. */
    template <typename Fn>
    static void forEachListener(Fn notify)
    {
        listeners().forEach([&](PKMasterListener* l) { notify(l); });
    }
    static Kelo::KListenerList<PKMasterListener>& listeners();
};

}  // namespace Pk
