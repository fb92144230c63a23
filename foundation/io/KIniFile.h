// KIniFile: the INI file in which the program keeps its settings. Sections of
// key=value lines, kept in memory in byte order of their names and written in
// that order; nothing touches the disk until save(), which writes a temporary
// file beside the target, flushes it to the device and renames it over the old
// file, so a crash leaves either the old or the new file, never a torn one.
//
// Not synchronised: a KIniFile belongs to one owner at a time.
#pragma once

#include "foundation/core/KList.h"
#include "foundation/core/KMap.h"
#include "foundation/core/KString.h"

namespace Kelo {

class KInputStream;
class KOutputStream;

/** One section: key to value, both compared byte-wise. */
using KIniSection = KMap<KString, KString>;

class KIniFile {
public:
    /** Flags of load(). */
    enum LoadFlags {
        KeepExistingKeys = 1,  ///< a key already present keeps its value
        Merge = 2              ///< the current content stays; otherwise it is cleared first
    };

    KIniFile() = default;
    explicit KIniFile(const KString& filePath) : path(filePath) {}

    void setPath(const KString& filePath) { path = filePath; }

    /** Text written before the first section (a line feed is added when missing); never read from a file. */
    const KString& getHeader() const { return header; }
    void setHeader(const KString& text) { header = text; }

    /**
     * Reads the file at the path. False when it cannot be read or looks like XML
     * or JSON (see looksLikeXml() and looksLikeJson()); without Merge the content
     * is cleared even then.
     */
    bool load(int flags = 0);
    /** The same from a stream, read to its end. */
    bool load(KInputStream& stream, int flags = 0);
    /** Set by the last load when the text was XML or JSON. */
    bool looksLikeXml() const { return xmlDetected; }
    bool looksLikeJson() const { return jsonDetected; }

    /** Writes the file through a temporary file beside it; false (and an error trace) on failure. */
    bool save();
    /** Writes the text exactly as save() puts it in the file. */
    bool write(KOutputStream& out) const;
    /**
     * The text as lines: the header lines, then for each section with keys (only
     * the one named sectionName, ignoring case, when that is not empty) "[name]",
     * its "key=value" lines and an empty line.
     */
    void toLines(KStringList& list, bool clear, const KString& sectionName = KString()) const;

    // Section names and keys are trimmed of bytes up to 32 first. An invalid name
    // (see isValidSectionName and isValidKey) reads as absent and is never written.
    bool hasSection(const KString& section) const;
    bool hasKey(const KString& section, const KString& key) const;
    KString getString(const KString& section, const KString& key, const KString& fallback = KString()) const;
    /** The value as a decimal integer after leading blanks; fallback when absent, not a number or out of range. */
    int getInt(const KString& section, const KString& key, int fallback = 0) const;
    /** By the first non-blank byte: "0FNfn" false, "1TYty" true, else fallback. */
    bool getBool(const KString& section, const KString& key, bool fallback = false) const;

    /**
     * Stores the value, creating the section when needed. The file has no escapes,
     * so a line break in the value would start a new line in the file (and could
     * forge keys or sections): carriage returns and line feeds are stored as blanks.
     * False for an invalid section name or key.
     */
    bool setString(const KString& section, const KString& key, const KString& value);
    bool setInt(const KString& section, const KString& key, int value);
    /** Stores "1" or "0". */
    bool setBool(const KString& section, const KString& key, bool value);
    /** Stores the value unless it equals fallback; then the key is removed. */
    bool setIntUnlessDefault(const KString& section, const KString& key, int value, int fallback);
    /** A section left without keys goes too. True when the key existed. */
    bool removeKey(const KString& section, const KString& key);
    bool removeSection(const KString& section);
    /** Removes every section (the header stays). */
    void clear() { sections.clear(); }

    /** In ascending byte order. */
    KStringList sectionNames() const;
    KStringList keys(const KString& section) const;
    /** The section itself, null when absent; valid until the file's content changes. */
    const KIniSection* findSection(const KString& section) const;

    /**
     * A section name (already trimmed) is valid unless it holds a double quote, a
     * bracket, "{" (a header starting with "[" and holding "{" reads as JSON) or a
     * line break.
     */
    static bool isValidSectionName(const KString& name);
    /**
     * A key (already trimmed) is valid when it is not empty, holds no double
     * quote, "=", bracket or line break, and does not start with ";" or "//"
     * (such lines are comments when read back).
     */
    static bool isValidKey(const KString& key);

    /**
     * The temporary name save() writes to: candidate itself, unless it equals
     * ownPath or an entry of that name exists; then its directory + "/" + its base
     * name + a counter from 1 + its extension, the first such name that is free.
     * Empty when no free name turns up.
     */
    static KString uniqueTempName(const KString& candidate, const KString& ownPath);

private:
    KString path;
    KString header;
    KMap<KString, KIniSection> sections;
    bool xmlDetected = false;
    bool jsonDetected = false;

    bool parse(KInputStream& stream, int flags);
    KIniSection* sectionFor(const KString& trimmedName, bool create);
};

}  // namespace Kelo
