/*
 * A list of KString on top of KList<KString> that adds lookup, sorting, joining and splitting,
 * working directly on the inherited items and count. Lines come in through splitLines. setLines
 * calls it once on a whole buffer, and loadFile calls it per 4096-byte block with one state
 * carried across the calls. So a line, or a "\r\n", split between blocks still ends up as one
 * item. splitCommandLine, setLines and loadFile clear the list first.
 */
#include "foundation/core/KList.h"

#include <cstdio>

namespace Kelo {

int KStringList::add(const KString& text, bool unique)
{
    // With unique set, a text equal to an existing item apart from case is refused, and -1 comes
    // back instead of an index.
    if (unique && indexOfIgnoreCase(text.c_str()) >= 0)
        return -1;
    return KList<KString>::add(text);
}

int KStringList::indexOf(const char* text) const
{
    for (int i = 0; i < count; ++i)
        if (items[i].equals(text))
            return i;
    return -1;
}

int KStringList::indexOfIgnoreCase(const char* text) const
{
    for (int i = 0; i < count; ++i)
        if (items[i].equalsIgnoreCase(text))
            return i;
    return -1;
}

namespace {

void quicksort(KString* items, int lo, int hi, bool ignoreCase)
{
    // Recurse into the smaller half only, so the depth stays logarithmic.
    while (lo < hi) {
        // The pivot is copied rather than referenced, because the swaps below may move the middle
        // element and comparing against a moved slot would break the partition.
        KString pivot = items[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (items[i].compare(pivot.c_str(), ignoreCase) < 0)
                ++i;
            while (items[j].compare(pivot.c_str(), ignoreCase) > 0)
                --j;
            if (i <= j) {
                KString t = items[i];
                items[i] = items[j];
                items[j] = t;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            quicksort(items, lo, j, ignoreCase);
            lo = i;
        } else {
            quicksort(items, i, hi, ignoreCase);
            hi = j;
        }
    }
}

}  // namespace

void KStringList::sort(bool ignoreCase)
{
    if (count > 1)
        quicksort(items, 0, count - 1, ignoreCase);
}

KString KStringList::join() const
{
    KString result;
    for (int i = 0; i < count; ++i) {
        result += items[i];
        result += separator;
    }
    return result;
}

KString KStringList::join(const char* separatorText) const
{
    KString result;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            result += separatorText;
        result += items[i];
    }
    return result;
}

// state bit 1: the last item is an unfinished line; bit 2: a "\r" ended the
// previous piece, so a "\n" at the start of this one belongs to it.
void KStringList::splitLines(const char* data, int length, int& state)
{
    if (!data || length <= 0)
        return;
    int start = 0;
    for (int i = 0; i < length; ++i) {
        char c = data[i];
        // Example: the pieces "ab\r" and "\ncd" give "ab" and then "cd", with no empty line
        // between them.
        if (c == '\n' && i == 0 && (state & 2)) {
            start = 1;
            state &= ~2;
            continue;
        }
        state &= ~2;
        if (c != '\n' && c != '\r')
            continue;
        KString piece(data + start, i - start);
        // A line left unfinished by the previous piece gets this text appended instead of becoming
        // a new item.
        if (state & 1) {
            items[count - 1].append(data + start, i - start);
            state &= ~1;
        } else
            KList<KString>::add(piece);
        if (c == '\r') {
            // A "\r\n" pair is one break, and so is a lone "\r" or "\n"; two breaks in a row, as
            // in "a\n\nb", give an empty item.
            if (i + 1 < length && data[i + 1] == '\n')
                ++i;
            else if (i + 1 == length)
                state |= 2;
        }
        start = i + 1;
    }
    // Text after the last break is kept as an item and marked unfinished, so the next piece
    // continues it.
    if (start < length) {
        if (state & 1)
            items[count - 1].append(data + start, length - start);
        else
            KList<KString>::add(KString(data + start, length - start));
        state |= 1;
    }
}

void KStringList::setLines(const char* data, int length)
{
    clear();
    int state = 0;
    splitLines(data, length, state);
}

bool KStringList::loadFile(const char* path)
{
    clear();
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return false;
    char buffer[4096];
    int state = 0;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        splitLines(buffer, static_cast<int>(n), state);
    // A read error makes the result false, but the lines read before it stay in the list.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

void KStringList::splitCommandLine(const char* text)
{
    clear();
    if (!text)
        return;
    KString word;
    bool quoted = false;
    for (const char* p = text;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Bytes up to 32 end a word outside quotes. Quote marks toggle quoting and are dropped,
        // and empty words are skipped, so the text a "b c"d gives "a" and "b cd".
        if (c == 0 || (c <= 32 && !quoted)) {
            if (word.isNotEmpty())
                KList<KString>::add(word);
            word.clear();
            if (c == 0)
                break;
        } else if (c == '"')
            quoted = !quoted;
        else
            word.append(static_cast<char>(c));
    }
}

}  // namespace Kelo
