// ApplicationSettings: the process-wide, typed, in-memory store of the program's
// persistent settings (sections of named values). The store never touches the
// disk: the engine master fills it from the settings file and copies it back
// when it saves. Changes are notified asynchronously and coalesced: any number
// of changes within 20 ms, or inside a beginUpdate()/endUpdate() batch, give one
// settingsChanged() on the default timer thread.
//
// Threads: setters and getters run on the message thread; the master's
// automatic save reads the whole store on the default timer thread. Every
// operation therefore takes the store's own mutex (typed reads convert raw
// values in place, so even reads write). Listeners are called without it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KMap.h"
#include "foundation/core/KMutex.h"
#include "foundation/thread/KListenerList.h"
#include "foundation/thread/KTimer.h"

namespace Kelo {

class KIniFile;

class ApplicationSettings : public AutoDelete, public KTimer::Listener {
public:
    enum Kind { Boolean = 0, Integer = 1, Text = 2, Raw = 3, Removed = 4 };

    struct Value {
        int kind = Removed;
        KString text;
        int number = 0;
    };
    using Section = KMap<KString, Value>;

    class Listener {
    public:
        virtual ~Listener();
        /**
         * Default timer thread. Carries no detail: re-read what you care about.
         * Must not block on the message thread: removeListener() there waits
         * for a notification in progress.
         */
        virtual void settingsChanged() = 0;
    };

    /** Creates the store on first use; after its destruction a new one is made and an error traced. */
    static ApplicationSettings* getInstance();
    static bool exists();
    ~ApplicationSettings() override;

    void addListener(Listener* listener);
    /** After it returns the listener is not called any more and may be destroyed. */
    void removeListener(Listener* listener);
    bool isListening(Listener* listener);

    KString getString(const KString& section, const KString& key, const KString& fallback = KString());
    int getInt(const KString& section, const KString& key, int fallback = 0);
    bool getBool(const KString& section, const KString& key, bool fallback = false);
    int getEnum(const KString& section, const KString& key, int fallback, const char* const* names, int count);
    void setString(const KString& section, const KString& key, const KString& text);
    void setInt(const KString& section, const KString& key, int number);
    void setBool(const KString& section, const KString& key, bool flag);
    /** Stores names[index] unless index is out of range or the default; then removes the key. */
    void setEnum(const KString& section, const KString& key, int index, const char* const* names, int count,
                 int defaultIndex);
    bool hasKey(const KString& section, const KString& key);
    /** Marks the key removed: it is deleted from the settings file at the next save. */
    void removeKey(const KString& section, const KString& key);

    void beginUpdate();
    void endUpdate();

    /** Stores every key of iniFile as raw text; with replace the store is emptied first. */
    void loadFrom(const KIniFile& iniFile, bool replace);
    /** Writes every value into iniFile (removed ones delete their key); unknown keys stay. */
    void saveTo(KIniFile& iniFile);

    void timerCallback(KTimer* timer) override;

private:
    ApplicationSettings();

    KMutex mutex;  // guards sections, depth and pending
    KOwnedList<Section> sectionStore;
    KMap<KString, Section*> sections;
    KListenerList<Listener> listeners{ListenerOrder::LatestFirst};
    int batchDepth = 0;
    bool notificationPending = false;
    KTimer notifyTimer;

    Section& sectionFor(const KString& name);
    Value* find(const KString& section, const KString& key);
    void store(const KString& section, const KString& key, int kind, const KString& text, int number,
               bool changed);
    void changed();
    void clearAll();
};

}  // namespace Kelo
