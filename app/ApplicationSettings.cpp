/*
 * Keeps the settings as a map from section name to a map of key to typed value, all guarded by one
 * mutex. Values read from a file arrive as Raw text and become Integer or Boolean the first time a
 * typed getter parses them. Setters work out whether the value really changed and, if so, call
 * changed(). That starts the notify timer, or inside a batch only marks a notification pending.
 * The timer callback clears the pending flag and calls the listeners, and Removed entries stay in
 * the map so that saveTo() can delete their keys from the file.
 */
#include "app/ApplicationSettings.h"

#include "foundation/io/KIniFile.h"
#include "foundation/log/KLog.h"

namespace Kelo {

namespace {
// The single store, created lazily by getInstance() and cleared by its destructor; destroyed
// records that one has already gone.
ApplicationSettings* instance = nullptr;
bool destroyed = false;
}  // namespace

// Uses instance rather than getInstance(), so a listener destroyed after the store does not create
// a new one.
ApplicationSettings::Listener::~Listener()
{
    if (instance)
        instance->removeListener(this);
}

ApplicationSettings* ApplicationSettings::getInstance()
{
    if (!instance) {
        // A second store after destruction is traced as an error, yet still created so the caller
        // gets a usable object.
        if (destroyed)
            trace(2, "Cannot re-instantiate ApplicationSettings!");
        instance = new ApplicationSettings;
    }
    return instance;
}

bool ApplicationSettings::exists()
{
    return instance != nullptr;
}

ApplicationSettings::ApplicationSettings() : notifyTimer(this, 1000, false, "ApplicationSettings_Notify")
{
    // The 20 ms first delay lets a burst of changes collapse into one callback.
    notifyTimer.setFirstDelay(20);
}

ApplicationSettings::~ApplicationSettings()
{
    // Timers are stopped before instance is cleared, so no timer callback runs while the members
    // are being destroyed.
    notifyTimer.stop(true);
    stopTimersOf(this);
    if (instance == this) {
        instance = nullptr;
        destroyed = true;
    }
}

void ApplicationSettings::addListener(Listener* listener)
{
    listeners.add(listener);
}

void ApplicationSettings::removeListener(Listener* listener)
{
    // Waits for a notification of this listener running on the timer thread, so
    // that the listener may be destroyed on return (KListenerList).
    listeners.remove(listener);
}

ApplicationSettings::Section& ApplicationSettings::sectionFor(const KString& name)
{
    // Sections are created on demand; sectionStore owns them and sections only indexes them, so
    // clearAll() must empty both.
    if (Section** found = sections.find(name))
        return **found;
    auto* fresh = new Section;
    sectionStore.add(fresh);
    sections.set(name, fresh);
    return *fresh;
}

ApplicationSettings::Value* ApplicationSettings::find(const KString& section, const KString& key)
{
    Section** s = sections.find(section);
    if (!s)
        return nullptr;
    Value* v = (*s)->find(key);
    // A Removed entry reads as absent, so getters return their fallback and hasKey() gives false.
    return v && v->kind != Removed ? v : nullptr;
}

KString ApplicationSettings::getString(const KString& section, const KString& key, const KString& fallback)
{
    KMutexLock lock(mutex);
    Value* v = find(section, key);
    return v ? v->text : fallback;
}

int ApplicationSettings::getInt(const KString& section, const KString& key, int fallback)
{
    KMutexLock lock(mutex);
    Value* v = find(section, key);
    if (!v)
        return fallback;
    if (v->kind == Integer)
        return v->number;
    // Raw text that parses is converted in place, e.g. "42" becomes Integer 42 with its text
    // dropped, so later reads skip parsing; text that fails stays Raw and yields fallback on every
    // read.
    int parsed = 0;
    if (v->kind == Raw && v->text.parseInt(parsed)) {
        v->kind = Integer;
        v->number = parsed;
        v->text.clear();
        return parsed;
    }
    return fallback;
}

bool ApplicationSettings::getBool(const KString& section, const KString& key, bool fallback)
{
    KMutexLock lock(mutex);
    Value* v = find(section, key);
    if (!v)
        return fallback;
    if (v->kind == Boolean)
        return v->number != 0;
    if (v->kind == Raw) {
        // Only the first character decides: "Yes" and "true" give 1, "no" and "False" give 0,
        // while "maybe" matches neither, stays Raw and yields fallback.
        char c = v->text[0];
        int flag = -1;
        if (c == '0' || c == 'F' || c == 'N' || c == 'f' || c == 'n')
            flag = 0;
        else if (c == '1' || c == 'T' || c == 'Y' || c == 't' || c == 'y')
            flag = 1;
        if (flag >= 0) {
            v->kind = Boolean;
            v->number = flag;
            v->text.clear();
            return flag != 0;
        }
    }
    return fallback;
}

int ApplicationSettings::getEnum(const KString& section, const KString& key, int fallback, const char* const* names,
                                 int count)
{
    // The first name equal to the stored text gives its index; a text matching no name gives
    // fallback.
    KString text = getString(section, key);
    for (int i = 0; i < count; ++i)
        if (names[i] && text.equals(names[i]))
            return i;
    return fallback;
}

void ApplicationSettings::store(const KString& section, const KString& key, int kind, const KString& text,
                                int number, bool isChange)
{
    // Finds the value or inserts a default one, then looks it up again so the reference points at
    // the map's own element.
    Value& v = *[&] {
        Section& s = sectionFor(section);
        if (Value* existing = s.find(key))
            return existing;
        s.set(key, Value());
        return s.find(key);
    }();
    v.kind = kind;
    v.text = text;
    v.number = number;
    if (isChange)
        changed();
}

void ApplicationSettings::setString(const KString& section, const KString& key, const KString& text)
{
    KMutexLock lock(mutex);
    Value* old = find(section, key);
    // Setting Raw text to the same text counts as no change, e.g. a loaded "abc" set to "abc"
    // notifies nobody, though the kind still becomes Text.
    bool isChange = !old || (old->kind != Text && old->kind != Raw) || !old->text.equals(text);
    store(section, key, Text, text, 0, isChange);
}

void ApplicationSettings::setInt(const KString& section, const KString& key, int number)
{
    KMutexLock lock(mutex);
    Value* old = find(section, key);
    bool isChange = !old || (old->kind != Integer && old->kind != Raw) || old->number != number;
    store(section, key, Integer, KString(), number, isChange);
}

void ApplicationSettings::setBool(const KString& section, const KString& key, bool flag)
{
    KMutexLock lock(mutex);
    Value* old = find(section, key);
    int number = flag ? 1 : 0;
    bool isChange = !old || (old->kind != Boolean && old->kind != Raw) || old->number != number;
    store(section, key, Boolean, KString(), number, isChange);
}

void ApplicationSettings::setEnum(const KString& section, const KString& key, int index, const char* const* names,
                                  int count, int defaultIndex)
{
    // With names {"low", "mid", "high"} and defaultIndex 1, index 2 stores "high" while index 1 or
    // 5 removes the key, so a default is never written to the file.
    if (index >= 0 && index < count && index != defaultIndex && names[index])
        setString(section, key, names[index]);
    else
        removeKey(section, key);
}

bool ApplicationSettings::hasKey(const KString& section, const KString& key)
{
    KMutexLock lock(mutex);
    return find(section, key) != nullptr;
}

void ApplicationSettings::removeKey(const KString& section, const KString& key)
{
    KMutexLock lock(mutex);
    bool isChange = find(section, key) != nullptr;
    // When the section exists but the key does not, a Removed entry is still stored without
    // notifying, so the next save deletes any such key the file holds.
    if (!isChange && !sections.contains(section))
        return;  // nothing stored, nothing to delete from the file
    store(section, key, Removed, KString(), 0, isChange);
}

void ApplicationSettings::beginUpdate()
{
    KMutexLock lock(mutex);
    ++batchDepth;
}

void ApplicationSettings::endUpdate()
{
    KMutexLock lock(mutex);
    // Only the outermost endUpdate() starts the timer, and only if a change happened inside the
    // batch; an unmatched call is ignored.
    if (batchDepth > 0 && --batchDepth == 0 && notificationPending)
        notifyTimer.start();
}

void ApplicationSettings::changed()
{
    if (batchDepth > 0)
        notificationPending = true;
    else {
        notificationPending = true;
        notifyTimer.start();
    }
}

bool ApplicationSettings::isListening(Listener* listener)
{
    return listeners.contains(listener);
}

void ApplicationSettings::timerCallback(KTimer*)
{
    {
        KMutexLock lock(mutex);
        // The flag is cleared before listeners run, so a change made during notification marks it
        // again and restarts the timer.
        notificationPending = false;
    }
    // Called without the store's mutex, the last added first; a listener removed
    // meanwhile is skipped, and removeListener() waits for one that is being called.
    listeners.forEach([](Listener* l) { l->settingsChanged(); });
}

void ApplicationSettings::clearAll()
{
    sections.clear();
    sectionStore.clear();
}

void ApplicationSettings::loadFrom(const KIniFile& iniFile, bool replace)
{
    KMutexLock lock(mutex);
    // The batch is opened inline rather than through beginUpdate(), since the mutex is already
    // held; loaded keys are stored without notifying, so only replace produces a notification.
    ++batchDepth;
    if (replace) {
        clearAll();
        changed();
    }
    KStringList names = iniFile.sectionNames();
    for (const KString& name : names) {
        KStringList keys = iniFile.keys(name);
        for (const KString& key : keys)
            store(name, key, Raw, iniFile.getString(name, key), 0, false);
    }
    if (--batchDepth == 0 && notificationPending)
        notifyTimer.start();
}

void ApplicationSettings::saveTo(KIniFile& iniFile)
{
    KMutexLock lock(mutex);
    sections.forEach([&](const KString& sectionName, Section* const& section) {
        section->forEach([&](const KString& key, const Value& v) {
            switch (v.kind) {
            case Boolean:
                iniFile.setBool(sectionName, key, v.number != 0);
                break;
            case Integer:
                iniFile.setInt(sectionName, key, v.number);
                break;
            case Text:
            case Raw:
                iniFile.setString(sectionName, key, v.text);
                break;
            default:
                iniFile.removeKey(sectionName, key);
                break;
            }
        });
    });
}

}  // namespace Kelo
