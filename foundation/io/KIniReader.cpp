/*
 * Implements KIniReader. parse first collects every valid section header and key entry from all
 * lines. createSections then adds the missing sections and fillSections the chosen values, both in
 * sorted order through insertMiddleFirst, before the whole map is rebalanced. Each entry records
 * its position in the text, so sorting by section and key keeps repeated keys in text order.
 */
#include "foundation/io/KIniReader.h"

#include <algorithm>
#include <cstring>

#include "foundation/io/KIniFile.h"

namespace Kelo {

namespace {

bool isBlank(char c)
{
    // Every byte up to 32, control bytes included, counts; the cast keeps bytes above 127 from
    // turning negative.
    return static_cast<unsigned char>(c) <= 32;
}

// Inserts the items lo..hi-1 (sorted, distinct keys) middle first, so that an
// empty tree comes out balanced.
template <typename Insert>
void insertMiddleFirst(int lo, int hi, const Insert& insert)
{
    // The left half is handled by recursion and the right half by the loop. For 7 items the order
    // is 3, 1, 0, 2, 5, 4, 6, and the recursion depth stays near log n.
    while (lo < hi) {
        int middle = lo + (hi - lo) / 2;
        insert(middle);
        insertMiddleFirst(lo, middle, insert);
        lo = middle + 1;
    }
}

}  // namespace

KIniReader::KIniReader(SectionMap& target, bool keepExistingKeys) : sections(target), keepExisting(keepExistingKeys) {}

void KIniReader::parse(const KStringList& lines)
{
    KString current;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i)
        parseLine(lines[i], current, inSection);
    createSections();
    fillSections();
    sections.rebalance();
}

void KIniReader::parseLine(const KString& line, KString& current, bool& inSection)
{
    const char* p = line.c_str();
    while (*p && isBlank(*p))
        ++p;
    // Empty lines, lines starting with "=" (no key) and "//" comments are skipped.
    if (*p == 0 || *p == '=' || (p[0] == '/' && p[1] == '/'))
        return;
    if (*p == '[') {
        // A header needs a closing bracket and text after it is ignored. An invalid name drops the
        // line, and the current section stays, so the keys that follow still go to the previous
        // section.
        const char* close = std::strchr(p + 1, ']');
        if (!close)
            return;
        KString name = KString(p + 1, static_cast<int>(close - p - 1)).trimmed();
        if (!KIniFile::isValidSectionName(name))
            return;
        current = name;
        inSection = true;
        headers.add(name);
        return;
    }
    // Keys before any valid header are dropped, as are ";" comments.
    if (*p == '"' || *p == ']' || !inSection || *p == ';')
        return;
    const char* equals = std::strchr(p, '=');
    if (!equals)
        return;
    const char* keyEnd = equals;
    // Only the key loses trailing blanks; the value keeps everything after the first "=". So "k =
    // a=b" gives key "k" and value " a=b".
    while (keyEnd > p && isBlank(keyEnd[-1]))
        --keyEnd;
    Entry entry;
    entry.key = KString(p, static_cast<int>(keyEnd - p));
    if (!KIniFile::isValidKey(entry.key))
        return;
    entry.section = current;
    entry.value = KString(equals + 1);
    entry.order = entries.size();
    entries.add(entry);
}

// A header creates its section even when no key follows.
void KIniReader::createSections()
{
    if (headers.isEmpty())
        return;
    // Sorting by bytes makes repeated headers adjacent so they can be skipped. Sections already in
    // the map are not set again, so merged content survives.
    std::sort(headers.begin(), headers.end(), [](const KString& a, const KString& b) { return a.compare(b) < 0; });
    KStringList fresh;
    for (int i = 0; i < headers.size(); ++i) {
        if (i > 0 && headers[i].equals(headers[i - 1]))
            continue;
        if (!sections.contains(headers[i]))
            fresh.add(headers[i]);
    }
    insertMiddleFirst(0, fresh.size(), [&](int i) { sections.set(fresh[i], KMap<KString, KString>()); });
}

void KIniReader::fillSections()
{
    KList<int> sorted;
    sorted.setCapacity(entries.size(), false);
    for (int i = 0; i < entries.size(); ++i)
        sorted.add(i);
    // Ties of section and key fall back to text order, so a run of equal keys lists its values as
    // they appear.
    std::sort(sorted.begin(), sorted.end(), [this](int a, int b) {
        const Entry& x = entries[a];
        const Entry& y = entries[b];
        int c = x.section.compare(y.section);
        if (c == 0)
            c = x.key.compare(y.key);
        return c != 0 ? c < 0 : x.order < y.order;
    });

    // Walk one section at a time; of each run of equal keys take the first
    // value (keepExisting) or the last one (a repeated key replaces).
    KList<int> chosen;
    int i = 0;
    while (i < sorted.size()) {
        const KString& name = entries[sorted[i]].section;
        KMap<KString, KString>* section = sections.find(name);
        chosen.clear();
        int j = i;
        while (j < sorted.size() && entries[sorted[j]].section.equals(name)) {
            int k = j;
            while (k + 1 < sorted.size() && entries[sorted[k + 1]].section.equals(name) &&
                   entries[sorted[k + 1]].key.equals(entries[sorted[j]].key))
                ++k;
            // For "a=1" then "a=2", keepExisting picks 1; otherwise it picks 2.
            chosen.add(keepExisting ? sorted[j] : sorted[k]);
            j = k + 1;
        }
        if (section) {
            insertMiddleFirst(0, chosen.size(), [&](int c) {
                const Entry& e = entries[chosen[c]];
                // With keepExisting, a key that was in the map before this text keeps its old
                // value.
                if (!keepExisting || !section->contains(e.key))
                    section->set(e.key, e.value);
            });
            section->rebalance();
        }
        i = j;
    }
}

}  // namespace Kelo
