// The ".pktp" project reader: TPresetHandler::load and TTransList::load.
//
// A project file is input: it is read whole and checked before anything of it
// is installed. Counts and lengths inside values are checked against the text,
// presets and translators are bounded, XML nesting is bounded by the XML
// reader. A broken file (no "Version", a malformed port list, broken
// "Properties" XML, too many presets) is reported with its path and line and
// changes nothing. Damaged translator parts do not break the file: they are
// reported with their place and kept verbatim.
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/PkException.h"
#include "engine/EngineContext.h"
#include "engine/ProjectText.h"
#include "engine/TPresetHandler.h"
#include "engine/TTransAction.h"
#include "foundation/io/KIniFile.h"
#include "foundation/io/KMemInputStream.h"
#include "foundation/io/KReadFile.h"
#include "foundation/xml/XmlElement.h"
#include "foundation/xml/XmlReader.h"
#include "midi/MidiManager.h"

namespace Pk {

using Kelo::KIniFile;
using Kelo::KMutexLock;
using Kelo::KString;

namespace {

// A file over 16 MiB, or more than 4096 presets or translators per preset, fails the load before
// anything is installed.
constexpr int maxProjectBytes = 16 * 1024 * 1024;
constexpr int maxPresets = 4096;
constexpr int maxTranslators = 4096;

const char* const incompatibleText =
    "This project file is not compatible with this version of Kelo Tessarin. \nPlease try to get an updated "
    "project file.";
const char* const laterVersionText =
    "This project file was created with a later version of Kelo Tessarin.\n    The file will be loaded, but newer "
    "features will be ignored.\n    Also, you may see error messages for specific translators that are not "
    "supported.\n    Be careful when saving this project file, as some of the newer features will be lost when "
    "saving.\n";

/** What makes a file unreadable; where in the file, if known. */
struct LoadFailure {
    KString section;
    KString key;
    KString what;
};

// The 1-based line of key in section ([section] itself when key is empty), 0 when not found.
int lineOf(const KString& text, const KString& section, const KString& key)
{
    // Scans line by line. A "[name]" header sets inSection by a case-insensitive name match, while
    // a "key=value" line matches only on the exact trimmed key. Returns the key's line, else the
    // line of the last matching header, else 0. For "[Project]\nVersion=x" with ("Project",
    // "Version") the result is 2.
    int line = 0;
    bool inSection = section.isEmpty();
    int sectionLine = 0;
    int start = 0;
    const int n = text.length();
    // start == n is still visited so that a final line with no newline gets counted; the break
    // below stops after it.
    while (start <= n) {
        int end = text.indexOf('\n', start);
        if (end < 0)
            end = n;
        ++line;
        const KString l = text.mid(start, end - start).trimmed();
        if (l.startsWith("[")) {
            const int close = l.indexOf(']');
            const KString name = close > 0 ? l.mid(1, close - 1).trimmed() : KString();
            inSection = name.equalsIgnoreCase(section);
            if (inSection) {
                sectionLine = line;
                if (key.isEmpty())
                    return line;
            }
        } else if (inSection && key.isNotEmpty()) {
            const int eq = l.indexOf('=');
            if (eq > 0 && l.left(eq).trimmed().equals(key))
                return line;
        }
        if (end >= n)
            break;
        start = end + 1;
    }
    return sectionLine;
}

void readAliasList(const KIniFile& ini, const KString& section, const char* key, int direction, MIDIAliasList& list)
{
    // The failure carries the section and key so the message points at the bad port list.
    if (!readMidiAliasList(ini.getString(section, key), 0, direction, list))
        throw LoadFailure{section, key, "illegal ini format"};
}

void reportOption(TranslatorLoadParams& params, TTransMsg* t, const KString& options, int pos, int kind,
                  const KString& text)
{
    params.errorMessage(kind, text);
    // Everything from pos onward is kept verbatim in unparsedOptions, so the part that could not
    // be read is not lost.
    t->unparsedOptions = options.mid(pos);
}

// Options are a run of four-character codes, each followed by its own fields, read left to right
// until one fails.
void readOptions(TTransMsg* t, const KString& s, TranslatorLoadParams& params)
{
    if (s.isEmpty())
        return;
    const int n = s.length();
    int p = 0;
    // A non-empty string of four characters or fewer cannot hold a code and its value.
    if (n <= 4) {
        reportOption(params, t, s, 0, Kelo::KindWarning, KString("corrupt options: ") + s);
        return;
    }
    // A tail shorter than five characters ends the loop without a report.
    while (n - p >= 5) {
        const KString code = s.mid(p, 4);
        if (code.equals("Actv") || code.equals("Stop") || code.equals("OutO")) {
            // Each flag takes two hex digits. "Actv01Stop00" sets active to 1 and stop to 0, with
            // p moving 0, 6, 12.
            int* flag = code.equals("Actv") ? &t->active : code.equals("Stop") ? &t->stop : &t->outputOriginal;
            int value = 0;
            // A missing or unreadable value clears the flag before the rest of the options is
            // kept.
            if (n - p < 6 || !actiontext::readHex2(s, p + 4, value)) {
                *flag = 0;
                reportOption(params, t, s, p, Kelo::KindWarning, KString("corrupt options: ") + s.mid(p));
                return;
            }
            *flag = value > 0 ? 1 : 0;
            p += 6;
        } else if (code.equals("Dlay")) {
            TTransAction* out = t->getOutgoing();
            // The delay is stored on the outgoing action, so without one it has nowhere to go.
            if (!out) {
                reportOption(params, t, s, p, Kelo::KindWarning,
                             "[internal error] cannot specify delay if no outgoing action is defined.");
                return;
            }
            int q = p + 4;
            int kind = 0, value = 0;
            int unit = DelayNone;
            // From the code on, at least 12 characters must remain. readValue advances q past the
            // value, and the unit suffix must follow it directly.
            if (n - p >= 12 && actiontext::readValue(s, q, kind, value)) {
                const KString rest = s.mid(q);
                if (rest.startsWith(":Seconds")) {
                    unit = DelaySeconds;
                    q += 8;
                } else if (rest.startsWith(":Millis")) {
                    unit = DelayMillis;
                    q += 7;
                }
            }
            if (unit == DelayNone) {
                reportOption(params, t, s, p, Kelo::KindWarning, KString("corrupt options: ") + s.mid(p));
                return;
            }
            out->delayUnit = unit;
            out->delayKind = kind;
            out->delayValue = value;
            p = q;
        } else if (code.equals("StMa")) {
            // StMa and everything after it are kept unread, with no warning.
            t->unparsedOptions = s.mid(p);
            return;
        } else {
            reportOption(params, t, s, p, Kelo::KindWarning, KString("corrupt options: ") + s.mid(p));
            return;
        }
    }
}

TTransAction* readAction(const KString& text, bool incoming, TTransMsg* t, TranslatorLoadParams& params)
{
    if (text.isEmpty())
        return nullptr;
    // Set before createAction and load so that load sees, through params, which side it is
    // reading.
    params.incoming = incoming ? 1 : 0;
    TTransAction* action = createAction(text.c_str(), incoming);
    // An action that may not appear on this side is discarded and handled as unreadable.
    if (action && !(action->directionMask() & (incoming ? MayBeIncoming : MayBeOutgoing))) {
        delete action;
        action = nullptr;
    }
    // An action of type ActionUnknown is returned as created, with no load and no warning.
    if (action && action->typeId() != ActionUnknown) {
        action->setTranslator(t);
        bool ok;
        // Any exception from load counts as a failed load. The translator is attached only for the
        // duration of this call.
        try {
            ok = action->load(text, &params) > 0;
        } catch (...) {
            ok = false;
        }
        action->setTranslator(nullptr);
        if (!ok) {
            delete action;
            action = nullptr;
        }
    }
    // Unreadable text becomes a TTransUnknownAction that keeps the text; the warning shows its
    // first four characters.
    if (!action) {
        params.errorMessage(Kelo::KindWarning, KString::formatted(incoming ? "Incoming Action corrupt or not supported: %s"
                                                                           : "Outgoing Action corrupt or not supported: %s",
                                                                  text.left(4).c_str()));
        action = new TTransUnknownAction(incoming);
        action->load(text, nullptr);
    }
    return action;
}

}  // namespace

int TTransList::load(const KIniFile& ini, const KString& section, TranslatorLoadParams& params, int version,
                     bool notify)
{
    // Reloading replaces every translator. translatorIndex stays -1 while preset-level keys are
    // read and becomes 0 before the first translator.
    clearTranslators();
    params.translatorIndex = -1;
    name = ini.getString(section, "Name").trimmed();
    initialActive = ini.getBool(section, "Active", false) ? 1 : 0;
    ignoresSwitch = ini.getBool(section, "PresetSwitchIgnore", false) ? 1 : 0;
    // In files of version 2 or older, a preset named "(always active)" or "[always active]" is
    // also treated as ignoring preset switches.
    if (version <= 2 && !ignoresSwitch &&
        (name.equalsIgnoreCase("(always active)") || name.equalsIgnoreCase("[always active]")))
        ignoresSwitch = 1;
    comments = unescapeProjectText(ini.getString(section, "Comments"));
    readAliasList(ini, section, "DefaultInPorts", MIDIAlias::Input, defaultInPorts);
    readAliasList(ini, section, "DefaultOutPorts", MIDIAlias::Output, defaultOutPorts);

    params.translatorIndex = 0;
    // Translators use the keys Name0, Incoming0, Outgoing0 and Options0, then 1 and so on. The
    // first index with all four empty ends the list, so entries after a gap are never read.
    for (int i = 0;; ++i) {
        const KString n = KString::fromInt(i);
        const KString tName = ini.getString(section, KString("Name") + n);
        const KString in = ini.getString(section, KString("Incoming") + n);
        const KString out = ini.getString(section, KString("Outgoing") + n);
        const KString options = ini.getString(section, KString("Options") + n);
        if (tName.isEmpty() && in.isEmpty() && out.isEmpty() && options.isEmpty())
            break;
        // Index 4096 is the first one refused, after 4096 translators have been read.
        if (i >= maxTranslators)
            throw LoadFailure{section, KString("Name") + n, "too many translators in one preset"};
        TTransMsg* t = new TTransMsg;
        t->name = tName;
        // The translator is added before its parts are read, so it stays in the preset even if
        // reading them throws.
        addTranslator(t);
        try {
            params.actionIndex = 0;
            TTransAction* inAction = readAction(in, true, t, params);
            TTransAction* outAction = readAction(out, false, t, params);
            t->setIncoming(inAction, false, false);
            t->setOutgoing(outAction, false, false);
            params.actionIndex = -1;
            // Before version 1 these flags have their own keys, with Stop defaulting to on; the
            // options read next may still override them.
            if (version < 1) {
                t->outputOriginal = ini.getBool(section, KString("OutputOriginal") + n, false) ? 1 : 0;
                t->stop = ini.getBool(section, KString("Stop") + n, true) ? 1 : 0;
            }
            readOptions(t, options, params);
        } catch (const Exception& e) {
            params.actionIndex = -1;
            params.errorMessage(Kelo::KindError, e.getMessage());
        }
        params.actionIndex = -1;
        ++params.translatorIndex;
    }
    // With notify, active is cleared first so setActive starts from off. Without it, the state is
    // stored with no call.
    if (notify) {
        active.store(0);
        setActive(initialActive != 0);
    } else {
        active.store(initialActive);
    }
    return translators.size();
}

int TPresetHandler::load(const KString& path, Kelo::ErrorMessageCallback* errors, bool append, bool activate)
{
    int length = 0, allocated = 0;
    KString error;
    char* data = Kelo::readFile(path, length, allocated, error, 1);
    // An unreadable file and one larger than maxProjectBytes are both reported and thrown with the
    // path; the buffer is freed in either case, including when it is null.
    if (!data || length > maxProjectBytes) {
        std::free(data);
        // Non-null data means the read worked, so the only failure left is the size.
        const KString what = data ? KString("file too large") : error;
        Kelo::reportErrorText(KString::formatted("ERROR loading project file: '%s': %s", path.c_str(), what.c_str()));
        throw Exception(KString::formatted("%s: %s", path.c_str(), what.c_str()));
    }
    const KString text(data, length);
    std::free(data);
    return loadText(text, path, errors, append, activate);
}

int TPresetHandler::loadText(const KString& text, const KString& path, Kelo::ErrorMessageCallback* errors,
                             bool append, bool activate)
{
    // Everything is parsed into these locals first. staged owns the new presets, so a failure
    // below frees them and leaves the handler untouched.
    int fileVersion = 2;
    Kelo::KMap<KString, KString> newProperties;
    MIDIAliasList newIn, newOut;
    std::vector<std::unique_ptr<TTransList>> staged;
    KIniFile ini(path);
    try {
        // The size limit is checked here too, for text passed in directly rather than through
        // load.
        if (text.length() > maxProjectBytes)
            throw LoadFailure{KString(), KString(), "file too large"};
        Kelo::KMemInputStream stream(text.c_str(), text.length());
        if (!ini.load(stream))
            throw LoadFailure{KString(), KString(), "illegal ini format"};
        fileVersion = ini.getInt("Project", "Version", -1);
        // A missing or negative Version refuses the file. A version above 2 is still loaded, with
        // a warning only when errors is given.
        if (!ini.hasKey("Project", "Version") || fileVersion < 0)
            throw LoadFailure{"Project", KString(), incompatibleText};
        if (fileVersion > 2 && errors)
            errors->errorMessage(Kelo::KindError, laterVersionText);

        const KString comments = unescapeProjectText(ini.getString("Project", "Comments"));
        if (comments.isNotEmpty())
            newProperties.set("Comments", comments);
        // Author fields become properties only when they are non-empty.
        for (const char* key : {"Author", "AuthorContact", "AuthorWWW", "AuthorCopyright"}) {
            const KString value = ini.getString("Project", key);
            if (value.isNotEmpty())
                newProperties.set(key, value);
        }
        const KString xml = ini.getString("Project", "Properties");
        if (xml.trimmed().isNotEmpty()) {
            Kelo::XmlReader reader;
            std::unique_ptr<Kelo::XmlElement> root(reader.readText(xml));
            if (!root)
                throw LoadFailure{"Project", "Properties", KString("broken XML: ") + reader.message()};
            // Only element children with a Key attribute and non-empty text become properties.
            for (Kelo::XmlElement* e = root->firstChild(); e; e = e->nextSibling()) {
                const KString key = e->attribute("Key");
                const KString value = e->text();
                if (!e->isText() && key.isNotEmpty() && value.isNotEmpty())
                    newProperties.set(key, value);
            }
        }
        readAliasList(ini, "Project", "DefaultInPorts", MIDIAlias::Input, newIn);
        readAliasList(ini, "Project", "DefaultOutPorts", MIDIAlias::Output, newOut);

        TranslatorLoadParams params(errors);
        // When appending, presetIndex counts on from the presets already present, so messages
        // number each preset as it will be installed.
        const int first = append ? getPresetCount() : 0;
        // Sections Preset.0, Preset.1 and so on are read until the first missing number; a
        // Preset.4096 section fails the whole file.
        for (int n = 0;; ++n) {
            const KString section = KString("Preset.") + KString::fromInt(n);
            if (!ini.hasSection(section))
                break;
            if (n >= maxPresets)
                throw LoadFailure{section, KString(), "too many presets"};
            params.presetIndex = first + n;
            std::unique_ptr<TTransList> preset(new TTransList(nullptr));
            // The preset gets the engine before load but no handler until it is installed. notify
            // is false, so nothing is activated during parsing.
            preset->engine = engine;
            preset->load(ini, section, params, fileVersion, false);
            staged.push_back(std::move(preset));
        }
    } catch (const LoadFailure& failure) {
        const int line = failure.section.isEmpty() ? 1 : lineOf(text, failure.section, failure.key);
        const KString where = KString::formatted("%s:%d", path.c_str(), line);
        Kelo::reportErrorText(KString::formatted("ERROR loading project file: '%s' (line %d: %s)", path.c_str(), line,
                                                 failure.what.c_str()));
        throw Exception(where + ": " + failure.what);
    }

    // The file is sound: install it.
    beginUpdate();
    // beginUpdate and endUpdate bracket the whole install, with loadDepth and busy raised
    // throughout.
    ++loadDepth;
    busy.store(1);
    // Without append the old project is cleared first; with append, the new properties and ports
    // are added to the existing ones.
    if (!append)
        clear();
    {
        // The project fields and the preset list change together under listMutex.
        KMutexLock lock(listMutex);
        version = fileVersion;
        newProperties.forEach([this](const KString& k, const KString& v) { properties.set(k, v); });
        for (MIDIAlias* a : newIn)
            projectInPorts.add(a);
        for (MIDIAlias* a : newOut)
            projectOutPorts.add(a);
        projectPath = path;
        for (auto& p : staged) {
            p->handler = this;
            presets.add(p.get());
        }
    }
    // Called after the lock is released, once the new ports are in place.
    declareProjectPorts();
    // Routes are loaded only when the file has a routes section, and projectRoutes is set even if
    // some routes failed. Route errors are passed on only when errors is given.
    if (ini.hasSection(MIDIRouter::routesSection)) {
        Kelo::KStringList routeErrors;
        MIDIRouter::getInstance()->loadFromProject(ini, &routeErrors);
        projectRoutes.store(1);
        for (const KString& e : routeErrors)
            if (errors)
                errors->errorMessage(Kelo::KindError, e);
    }
    for (auto& p : staged) {
        // presets already holds the pointer, so ownership leaves staged here. Each preset goes
        // from off to its initial state only after every preset is in the list.
        TTransList* preset = p.release();
        preset->active.store(0);
        preset->setActive(preset->initialActive != 0);
    }
    typesChanged.store(1);
    busy.store(0);
    --loadDepth;
    endUpdate();
    if (activate)
        activateProject();
    // When appending, the count includes the presets that were already present.
    return getPresetCount();
}

}  // namespace Pk
