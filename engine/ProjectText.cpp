/*
 * Decodes and encodes pieces of project-file text: escaped strings become raw characters again,
 * and MIDI alias lists are read from and written to a form built from 4-digit hex counts and
 * lengths. readHex4 is the number reader both parsers share. writeMidiAliasList writes exactly the
 * layout readMidiAliasList parses, so "MIDA0001" + "0005" + "Synth" reads back as one alias named
 * Synth.
 */
#include "engine/ProjectText.h"

#include <vector>

#include "midi/MIDIAlias.h"
#include "midi/MIDIAliasManager.h"

namespace Pk {

using Kelo::KString;

namespace {

// Reads exactly four hex digits at pos, most significant first: "00FF" gives 0*4096 + 0*256 +
// 15*16 + 15 = 255. It fails when fewer than four characters remain or one is not a hex digit;
// value may then hold a partial result.
bool readHex4(const KString& text, int pos, int& value)
{
    if (pos < 0 || pos + 4 > text.length())
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = Kelo::hexDigitValue(text[pos + i]);
        if (d < 0)
            return false;
        value = value * 16 + d;
    }
    return true;
}

}  // namespace

KString unescapeProjectText(const KString& text)
{
    KString out;
    const int n = text.length();
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= n)
            break;  // a backslash at the end is dropped
        const char e = text[++i];
        // value starts as the escaped character itself, so an unknown escape such as \q gives q. A
        // \x without two hex digits after it gives x, and the characters that follow are copied as
        // ordinary text.
        char value = e;
        switch (e) {
        case '\\': value = '\\'; break;
        case 'a': value = 7; break;
        case 'b': value = 8; break;
        case 'f': value = 12; break;
        case 'n': value = 10; break;
        case 'r': value = 13; break;
        case 't': value = 9; break;
        case 'v': value = 11; break;
        case '0': value = 0; break;
        case 'x':
            if (i + 2 < n && Kelo::hexDigitValue(text[i + 1]) >= 0 && Kelo::hexDigitValue(text[i + 2]) >= 0) {
                value = static_cast<char>(Kelo::hexDigitValue(text[i + 1]) * 16 + Kelo::hexDigitValue(text[i + 2]));
                i += 2;
            }
            break;
        default: break;
        }
        // A zero is never appended, so \0 and \x00 disappear instead of cutting the text short.
        if (value != 0)
            out += value;
    }
    return out;
}

bool readMidiAliasList(const KString& text, int pos, int direction, MIDIAliasList& list)
{
    list.clear();
    // When pos equals the length, an empty string is tested, which counts as no list and leaves
    // the list empty.
    if (pos < 0 || pos > text.length() || !KString(text.c_str() + pos).startsWith("MIDA"))
        return true;
    int p = pos + 4;
    int count = 0;
    if (!readHex4(text, p, count))
        return false;
    p += 4;
    // Every entry takes at least its four length digits: a count the text cannot
    // hold is refused before anything is looked up.
    if (count > (text.length() - p) / 4)
        return false;
    std::vector<KString> names;
    for (int i = 0; i < count; ++i) {
        int length = 0;
        if (!readHex4(text, p, length))
            return false;
        p += 4;
        // A length of up to 0xFFFF is checked against the remaining text before mid, so a name
        // never reaches past the end.
        if (length > text.length() - p)
            return false;
        names.push_back(text.mid(p, length));
        p += length;
    }
    // Names are looked up only after the whole list has parsed, so a malformed list returns false
    // without touching the alias manager.
    MIDIAliasManager* aliases = MIDIAliasManager::getInstance();
    for (const KString& name : names) {
        // Blank or whitespace-only names are skipped; an entry "0000" adds nothing.
        if (name.trimmed().isEmpty())
            continue;
        if (MIDIAlias* alias = aliases->find(name, direction, true))
            list.add(alias);
    }
    return true;
}

KString writeMidiAliasList(const MIDIAliasList& list)
{
    // The count and each name length are masked to 16 bits so that they fit in four digits.
    KString text = KString::formatted("MIDA%04X", static_cast<unsigned>(list.size() & 0xFFFF));
    for (MIDIAlias* alias : list) {
        const KString name = alias->getName();
        text += KString::formatted("%04X", static_cast<unsigned>(name.length() & 0xFFFF));
        text += name;
    }
    return text;
}

}  // namespace Pk
