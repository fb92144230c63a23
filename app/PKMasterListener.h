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
    /**
     * Parameters of a listener's own that the master carries out where they
     * stand on the command line, among its own words (and at the first start
     * keeps, with them, until the program runs). Returns the number of argument
     * words that follow word when it is one of this listener's parameters, -1
     * when it is not. Such words never reach parametersStarting.
     */
    virtual int parameterArguments(const Kelo::KString& word) { return -1; }
    /**
     * Carries out one of the listener's parameters with the words that followed
     * it: fewer than parameterArguments asked for when the line ended early,
     * which the listener reports.
     */
    virtual void carryOutParameter(const Kelo::KString& word, const Kelo::KStringList& arguments) {}
    virtual void loadingSettings(Kelo::KIniFile& iniFile) {}
    virtual void settingsApplied() {}
    virtual void aboutToRun() {}
    virtual void running() {}
    /** A project file is about to be read. */
    virtual void projectLoading(const Kelo::KString& path) {}
    /** After a project file was read, or failed to be (the project before it then stays). */
    virtual void projectLoaded(const Kelo::KString& path) {}
    /** The loaded project was started: every preset in its initial state. */
    virtual void projectActivated(const Kelo::KString& path) {}
    /** The project is about to be unloaded (closed, or replaced by another). */
    virtual void projectAboutToChange() {}
    /** The project was unloaded, by the master or by anything else that cleared it. */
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
