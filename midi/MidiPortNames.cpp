/*
 * Compares and relates port names as text: a natural order, a base name stripped of direction
 * words, a partner name from a fixed table, the shared part of two names, and the blanking of
 * control bytes. Several helpers first drop an ordinal prefix of digits, a hyphen and blanks, so
 * numbered names relate like unnumbered ones.
 */
#include "midi/MidiPortNames.h"

#include <cctype>
#include <string>

using Kelo::KString;

namespace Pk {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the ordinal prefix "<digits>-<blanks>" at the start of the name, 0 when
// there is none or when the prefix is all there is.
int ordinalPrefixLength(const KString& name)
{
    const char* s = name.c_str();
    int i = 0;
    while (isDigit(s[i]))
        ++i;
    // At least one digit, then a hyphen, then at least one blank are needed; e.g. "12- Keys" gives
    // 4, while "12-Keys" and "12-  " give 0.
    if (i == 0 || s[i] != '-')
        return 0;
    int j = i + 1;
    if (s[j] != ' ')
        return 0;
    while (s[j] == ' ')
        ++j;
    return s[j] == 0 ? 0 : j;
}

KString withoutOrdinalPrefix(const KString& name)
{
    int n = ordinalPrefixLength(name);
    return n > 0 ? name.mid(n) : name;
}

bool removePrefix(KString& text, const char* prefix)
{
    if (!text.startsWith(prefix, true))
        return false;
    text = text.mid(static_cast<int>(std::char_traits<char>::length(prefix)));
    return true;
}

bool removeSuffix(KString& text, const char* suffix)
{
    if (!text.endsWith(suffix, true))
        return false;
    text = text.left(text.length() - static_cast<int>(std::char_traits<char>::length(suffix)));
    return true;
}

}  // namespace

int naturalCompare(const KString& a, const KString& b)
{
    const char* p = a.c_str();
    const char* q = b.c_str();
    // Letters compare case-insensitively one at a time and digit runs compare by value; e.g. "Port
    // 9" sorts before "Port 10", and "Port 007" equals "Port 7".
    while (*p && *q) {
        if (isDigit(*p) && isDigit(*q)) {
            // Compare digit runs by value without converting: skip leading zeros,
            // then the longer run is larger, then the first differing digit decides.
            while (*p == '0' && isDigit(p[1]))
                ++p;
            while (*q == '0' && isDigit(q[1]))
                ++q;
            const char* pe = p;
            const char* qe = q;
            while (isDigit(*pe))
                ++pe;
            while (isDigit(*qe))
                ++qe;
            long pl = pe - p, ql = qe - q;
            if (pl != ql)
                return pl < ql ? -1 : 1;
            for (; p < pe; ++p, ++q)
                if (*p != *q)
                    return *p < *q ? -1 : 1;
            continue;
        }
        int cp = std::toupper(static_cast<unsigned char>(*p));
        int cq = std::toupper(static_cast<unsigned char>(*q));
        if (cp != cq)
            return cp < cq ? -1 : 1;
        ++p;
        ++q;
    }
    // When one string runs out first, the longer one sorts after.
    if (*p)
        return 1;
    if (*q)
        return -1;
    return 0;
}

KString baseName(const KString& name)
{
    KString text = withoutOrdinalPrefix(name);
    int end = text.length();
    // Trailing digits and blanks are set aside and put back after the direction words are
    // stripped; e.g. "1- From Keys In 2" becomes "Keys" plus " 2", giving "Keys 2".
    while (end > 0 && (isDigit(text[end - 1]) || text[end - 1] == ' '))
        --end;
    KString trailing = text.mid(end);
    text = text.left(end);
    // Every strip runs in this order, so one name can lose both a From prefix and an Out suffix.
    removePrefix(text, "From ");
    removeSuffix(text, " In");
    removeSuffix(text, " Input");
    removePrefix(text, "To ");
    removeSuffix(text, " Out");
    removeSuffix(text, " Output");
    return text + trailing;
}

KString counterpartName(const KString& name)
{
    static const char* const pairs[][2] = {
        {"MIDIMATE II 1", "MIDIMATE II 2"},
        {"MIDIMATE II 2", "MIDIMATE II 1"},
        {"MIDIMATE II [1]", "MIDIMATE II [2]"},
        {"MIDIMATE II [2]", "MIDIMATE II [1]"},
    };
    // The first table prefix that starts the name is swapped for its partner and the rest is kept;
    // a name matching none gives an empty string.
    for (const auto& pair : pairs)
        if (name.startsWith(pair[0]))
            return KString(pair[1]) + name.mid(static_cast<int>(std::char_traits<char>::length(pair[0])));
    return KString();
}

KString commonPart(const KString& first, const KString& second)
{
    // Compared as code points so that multi-byte characters match whole.
    std::u32string a(withoutOrdinalPrefix(first).toUTF32());
    std::u32string b(withoutOrdinalPrefix(second).toUTF32());
    const size_t la = a.size(), lb = b.size();
    if (la == 0 || lb == 0)
        return KString();
    // Tries each pair of start positions and stops at the first common run that covers at least
    // half of both names; e.g. "Keys A" and "Keys B" share "Keys " of length 5, enough for 6,
    // giving "Keys".
    for (size_t i = 0; i < la; ++i) {
        for (size_t j = 0; j < lb; ++j) {
            size_t run = 0;
            while (i + run < la && j + run < lb && a[i + run] == b[j + run])
                ++run;
            if (run == 0 || run * 2 < la || run * 2 < lb)
                continue;
            auto trim = [](const std::u32string& s) {
                size_t from = 0, to = s.size();
                while (from < to && s[from] >= 1 && s[from] <= 32)
                    ++from;
                while (to > from && s[to - 1] >= 1 && s[to - 1] <= 32)
                    --to;
                return s.substr(from, to - from);
            };
            std::u32string shared = trim(a.substr(i, run));
            std::u32string restA = trim(a.substr(i + run));
            std::u32string restB = trim(b.substr(j + run));
            auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
            // When both remainders are non-empty and either starts with a digit, the result is
            // empty at once and no other position is tried; e.g. "Port 1" and "Port 2" give
            // nothing.
            if (!restA.empty() && !restB.empty() && (digit(restA[0]) || digit(restB[0])))
                return KString();
            // The shared run is encoded back to UTF-8 by hand, one to four bytes per code point.
            std::string utf8;
            for (char32_t c : shared) {
                if (c < 0x80) {
                    utf8 += static_cast<char>(c);
                } else if (c < 0x800) {
                    utf8 += static_cast<char>(0xC0 | (c >> 6));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    utf8 += static_cast<char>(0xE0 | (c >> 12));
                    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    utf8 += static_cast<char>(0xF0 | (c >> 18));
                    utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            return KString(utf8.c_str());
        }
    }
    return KString();
}

bool sanitizePortText(KString& text)
{
    const char* s = text.c_str();
    int n = text.length();
    bool found = false;
    // A first pass looks for any byte below 0x20 or equal to 0x7F; text without one is left
    // untouched and false is returned.
    for (int i = 0; i < n && !found; ++i)
        found = static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7F;
    if (!found)
        return false;
    KString clean;
    clean.reserve(n);
    // Each such byte becomes a blank, so the length stays the same.
    for (int i = 0; i < n; ++i) {
        char c = s[i];
        clean.append(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    }
    text = clean;
    return true;
}

}  // namespace Pk
