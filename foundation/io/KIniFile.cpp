/*
 * Implements KIniFile. Loading reads the whole stream into lines, strips a UTF-8 byte-order mark,
 * rejects XML or JSON text through detectTextFormat, and hands INI text to KIniReader, which fills
 * the sections map. Every reader and writer trims section names and keys and checks them with
 * isValidSectionName and isValidKey, so an invalid name behaves as absent. save() writes through
 * write() into an exclusively created temporary file beside the target, syncs and closes it,
 * renames it over the target with moveFile and then syncs the directory. Each failure there
 * deletes the temporary file and returns false.
 */
#include "foundation/io/KIniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "foundation/core/KTime.h"
#include "foundation/io/KFileInputStream.h"
#include "foundation/io/KFileOutputStream.h"
#include "foundation/io/KFileSystem.h"
#include "foundation/io/KIniReader.h"
#include "foundation/io/KTextFormat.h"
#include "foundation/log/KLog.h"

namespace Kelo {

namespace {

// True when text holds any byte of the NUL-terminated set bytes; an empty set gives false.
bool holdsAny(const KString& text, const char* bytes)
{
    for (const char* b = bytes; *b; ++b)
        if (text.indexOf(*b) >= 0)
            return true;
    return false;
}

// Each CR and each LF becomes one blank, so "a\r\nb" turns into "a" + two blanks + "b"; the copy
// is skipped when neither occurs.
KString withoutLineBreaks(const KString& value)
{
    if (value.indexOf('\n') < 0 && value.indexOf('\r') < 0)
        return value;
    return value.replaced("\r", " ").replaced("\n", " ");
}

// Returns the first byte above 32, or the terminator when every byte is a blank; the pointer is
// only valid while text lives and is unchanged.
const char* firstNonBlank(const KString& text)
{
    const char* p = text.c_str();
    while (*p && static_cast<unsigned char>(*p) <= 32)
        ++p;
    return p;
}

}  // namespace

bool KIniFile::isValidSectionName(const KString& name)
{
    return !holdsAny(name, "\"[]{\r\n");
}

bool KIniFile::isValidKey(const KString& key)
{
    return key.isNotEmpty() && !holdsAny(key, "\"=[]\r\n") && !key.startsWith(";") && !key.startsWith("//");
}

KIniSection* KIniFile::sectionFor(const KString& trimmedName, bool create)
{
    // The name must already be trimmed. After set, the second find returns a pointer to the stored
    // section rather than to the temporary.
    KIniSection* section = sections.find(trimmedName);
    if (!section && create) {
        sections.set(trimmedName, KIniSection());
        section = sections.find(trimmedName);
    }
    return section;
}

const KIniSection* KIniFile::findSection(const KString& section) const
{
    KString name = section.trimmed();
    return isValidSectionName(name) ? sections.find(name) : nullptr;
}

// ---- loading

bool KIniFile::load(int flags)
{
    // The flags are reset and the sections cleared before the open, so without Merge a missing
    // file still leaves the content empty.
    xmlDetected = jsonDetected = false;
    if (!(flags & Merge))
        sections.clear();
    KFileInputStream in(path);
    if (!in.isOpen())
        return false;
    return parse(in, flags);
}

bool KIniFile::load(KInputStream& stream, int flags)
{
    xmlDetected = jsonDetected = false;
    if (!(flags & Merge))
        sections.clear();
    return parse(stream, flags);
}

bool KIniFile::parse(KInputStream& stream, int flags)
{
    KStringList lines;
    char piece[4096];
    int state = 0;
    int n;
    // The same state is passed to every splitLines call, so splitting can go on across the
    // 4096-byte piece boundaries.
    while ((n = stream.read(piece, sizeof piece)) > 0)
        lines.splitLines(piece, n, state);
    // A read error discards everything read so far; nothing reaches the sections.
    if (stream.failed())
        return false;
    // A byte-order mark would hide the first section header.
    if (lines.size() > 0 && lines[0].startsWith("\xEF\xBB\xBF"))
        lines.set(0, lines[0].mid(3));

    // XML or JSON text only sets its flag; the sections stay as load left them.
    switch (detectTextFormat(lines)) {
    case KTextFormat::Xml:
        xmlDetected = true;
        return false;
    case KTextFormat::Json:
        jsonDetected = true;
        return false;
    case KTextFormat::Ini:
        break;
    }
    // With KeepExistingKeys the reader leaves keys that are already present untouched.
    KIniReader reader(sections, (flags & KeepExistingKeys) != 0);
    reader.parse(lines);
    return true;
}

// ---- reading values

bool KIniFile::hasSection(const KString& section) const
{
    return findSection(section) != nullptr;
}

bool KIniFile::hasKey(const KString& section, const KString& key) const
{
    const KIniSection* s = findSection(section);
    KString name = key.trimmed();
    return s && isValidKey(name) && s->contains(name);
}

KString KIniFile::getString(const KString& section, const KString& key, const KString& fallback) const
{
    const KIniSection* s = findSection(section);
    KString name = key.trimmed();
    if (!s || !isValidKey(name))
        return fallback;
    const KString* value = s->find(name);
    return value ? *value : fallback;
}

int KIniFile::getInt(const KString& section, const KString& key, int fallback) const
{
    if (!hasKey(section, key))
        return fallback;
    KString value = getString(section, key);
    // Parsing starts at the first byte above 32, and trailing text is accepted, so " 42abc" gives
    // 42. errno is reset so that ERANGE can only come from this call. "3000000000" fits long long
    // but exceeds INT_MAX, so it yields fallback.
    const char* p = firstNonBlank(value);
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return fallback;
    return static_cast<int>(number);
}

bool KIniFile::getBool(const KString& section, const KString& key, bool fallback) const
{
    if (!hasKey(section, key))
        return fallback;
    KString value = getString(section, key);
    // Only the first non-blank byte counts, so "yes", "True" and "no" work. "2", or an empty value
    // (the terminator), reaches default and gives fallback.
    switch (*firstNonBlank(value)) {
    case '0': case 'F': case 'N': case 'f': case 'n':
        return false;
    case '1': case 'T': case 'Y': case 't': case 'y':
        return true;
    default:
        return fallback;
    }
}

KStringList KIniFile::sectionNames() const
{
    KStringList names;
    sections.forEach([&](const KString& name, const KIniSection&) { names.add(name); });
    return names;
}

KStringList KIniFile::keys(const KString& section) const
{
    KStringList names;
    if (const KIniSection* s = findSection(section))
        s->forEach([&](const KString& key, const KString&) { names.add(key); });
    return names;
}

// ---- changing values

bool KIniFile::setString(const KString& section, const KString& key, const KString& value)
{
    KString sectionName = section.trimmed();
    KString name = key.trimmed();
    if (!isValidSectionName(sectionName) || !isValidKey(name))
        return false;
    // Creates the section with its first key.
    sectionFor(sectionName, true)->set(name, withoutLineBreaks(value));
    return true;
}

bool KIniFile::setInt(const KString& section, const KString& key, int value)
{
    return setString(section, key, KString::fromInt(value));
}

bool KIniFile::setBool(const KString& section, const KString& key, bool value)
{
    return setString(section, key, value ? "1" : "0");
}

bool KIniFile::setIntUnlessDefault(const KString& section, const KString& key, int value, int fallback)
{
    // When the value equals fallback the key is removed, so only non-default values reach the
    // file; the result is then true whatever removeKey returns.
    if (value != fallback)
        return setInt(section, key, value);
    removeKey(section, key);
    return true;
}

bool KIniFile::removeKey(const KString& section, const KString& key)
{
    KString sectionName = section.trimmed();
    KString name = key.trimmed();
    if (!isValidSectionName(sectionName) || !isValidKey(name))
        return false;
    KIniSection* s = sectionFor(sectionName, false);
    if (!s)
        return false;
    bool removed = s->remove(name);
    // Dropping the emptied section makes hasSection false afterwards.
    if (s->isEmpty())
        sections.remove(sectionName);
    return removed;
}

bool KIniFile::removeSection(const KString& section)
{
    KString name = section.trimmed();
    // True only when the section existed.
    return isValidSectionName(name) && sections.remove(name);
}

// ---- writing

void KIniFile::toLines(KStringList& list, bool clear, const KString& sectionName) const
{
    // The header lines are added on every call; with clear false they follow whatever list already
    // held.
    if (clear)
        list.clear();
    if (header.isNotEmpty()) {
        int state = 0;
        list.splitLines(header.c_str(), header.length(), state);
    }
    sections.forEach([&](const KString& name, const KIniSection& section) {
        // Here the section filter ignores case, while all lookups compare bytes.
        if (section.isEmpty() || (sectionName.isNotEmpty() && !name.equalsIgnoreCase(sectionName)))
            return;
        list.add("[" + name + "]");
        section.forEach([&](const KString& key, const KString& value) { list.add(key + "=" + value); });
        list.add(KString());
    });
}

bool KIniFile::write(KOutputStream& out) const
{
    bool ok = true;
    if (header.isNotEmpty()) {
        ok = out.writeText(header);
        // The header is terminated with a line feed if it lacks one; a failure of either write
        // stays in ok.
        if (!header.endsWith("\n"))
            ok = out.writeChar('\n') && ok;
    }
    sections.forEach([&](const KString& name, const KIniSection& section) {
        // Once a write has failed, the remaining sections are skipped; inside a section, the ok &&
        // chain stops further writes.
        if (!ok || section.isEmpty())
            return;
        // Each section is "[name]\n", its "key=value\n" lines, then an empty line.
        ok = out.writeChar('[') && out.writeText(name) && out.writeChars("]\n", 2);
        section.forEach([&](const KString& key, const KString& value) {
            ok = ok && out.writeText(key) && out.writeChar('=') && out.writeText(value) && out.writeChar('\n');
        });
        ok = ok && out.writeChar('\n');
    });
    return ok;
}

KString KIniFile::uniqueTempName(const KString& candidate, const KString& ownPath)
{
    // An empty candidate (no name from makeTempName) gives an empty result.
    if (candidate.isEmpty())
        return KString();
    if (!candidate.equals(ownPath) && !entryExists(candidate))
        return candidate;
    KString directory = candidate.directory();
    // A candidate without a directory lives in the working directory; "." keeps the numbered names
    // there.
    if (directory.isEmpty())
        directory = ".";
    if (!directory.endsWith("/"))
        directory += "/";
    KString base = candidate.baseName();
    KString extension = candidate.extension();
    // The counter goes between the base name and the extension and runs from 1 to 99999; each
    // attempt costs one existence test.
    for (int counter = 1; counter < 100000; ++counter) {
        KString name = directory + base + KString::fromInt(counter) + extension;
        if (!name.equals(ownPath) && !entryExists(name))
            return name;
    }
    return KString();
}

bool KIniFile::save()
{
    // Without a path nothing touches the disk.
    if (path.isEmpty())
        return false;
    // A bare file name lives in the working directory; make that explicit so the
    // temporary file is created there too (rename cannot cross file systems, and
    // /tmp is often one of its own).
    KString target = path.indexOf('/') < 0 ? KString("./") + path : path;
    KString directory = target.directory();
    // The result of makeDirectories is not checked; a missing directory shows up when createNew
    // fails.
    if (!directoryExists(directory))
        makeDirectories(directory);

    // The temporary file is created exclusively: a name taken in the meantime (by
    // another writer, or planted as a link) fails and the next attempt draws a
    // new one.
    static const int waitsMs[] = {5, 10, 15, 20};
    KFileOutputStream out;
    KString temp;
    for (int wait : waitsMs) {
        // makeTempName gets the target when it exists (a name beside it) or the directory
        // otherwise. uniqueTempName then steps past a name that equals the target or already
        // exists.
        temp = uniqueTempName(makeTempName(fileExists(target) ? target : directory), target);
        if (temp.isNotEmpty()) {
            out.setPath(temp);
            if (out.createNew())
                break;
        }
        temp.clear();
        sleepMs(wait);
    }
    if (temp.isEmpty()) {
        trace(2, "inifile: cannot create temp file for: %s", path.c_str());
        return false;
    }

    // The new file takes the place of the old one: keep its permissions.
    struct stat old;
    // A regular old file passes its mode bits to the new one. An fchmod error is ignored and the
    // file keeps its creation mode, as it does when there is no old file.
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)fchmod(out.fileDescriptor(), old.st_mode & 07777);

    // Syncing before the rename makes sure the data is on the device before the new name can point
    // at it. A failed close also counts as a failed write.
    bool written = write(out) && out.sync();
    if (!out.close())
        written = false;
    if (!written) {
        trace(2, "inifile: cannot write to temp file: %s", temp.c_str());
        deleteFile(temp);
        return false;
    }

    bool moved = false;
    // There are five rename attempts 1 ms apart, on top of the attempts moveFile makes itself.
    for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
        if (attempt > 0)
            sleepMs(1);
        moved = moveFile(temp, target);
    }
    if (!moved) {
        trace(2, "inifile: could not rename temp file to: %s", path.c_str());
        deleteFile(temp);
        return false;
    }
    // Make the rename itself durable.
    syncDirectory(directory);
    return true;
}

}  // namespace Kelo
