// XmlEntities: escaping for the writer, reference decoding for the reader.
#include "foundation/xml/XmlEntities.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace Kelo {

namespace {

// decode puts these in problem and carries on decoding; it does not stop for either.
const char* const illegalEscapeMessage = "illegal escape sequence";
const char* const dtdEntityMessage = "DTD entities not supported";

/** Characters written as they are, besides ASCII letters and digits. */
bool isPlainPunctuation(unsigned char c)
{
    // strchr would find the string's terminator for 0, so without this check a NUL byte would
    // count as plain.
    return c != 0 && std::strchr(" .,;:-()_+=?!'#@[]/\\*%~{}", c) != nullptr;
}

bool isPlain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || isPlainPunctuation(c);
}

// Example: U+00E9 gives "&#233;". Sixteen bytes hold the longest possible form, ten digits plus
// "&#", ";" and the NUL.
void appendCharacterReference(uint32_t codePoint, XmlByteBuffer& out)
{
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "&#%u;", static_cast<unsigned>(codePoint));
    out.append(digits, n);
}

// These are the UTF-16 halves. decode joins a high half with the low half that follows it and
// rejects a low half that stands alone.
bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/**
 * Parses the body of a character reference (the text between "&#" and ";"):
 * up to 10 decimal digits (so the whole reference has at most 13 characters) or
 * "x" and up to 8 hexadecimal digits. False when malformed; the value is not
 * range-checked here.
 */
bool parseCharacterReference(const char* body, int length, uint32_t& value)
{
    // The 64-bit accumulator holds ten decimal digits (up to 9999999999) without wrapping, so the
    // 32-bit limit below catches values that are too large.
    uint64_t v = 0;
    if (length >= 1 && (body[0] == 'x' || body[0] == 'X')) {
        // "x" alone has no digits; eight hex digits are the most that fit in 32 bits.
        if (length < 2 || length > 9)
            return false;
        for (int i = 1; i < length; ++i) {
            int h = hexValue(body[i]);
            if (h < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(h);
        }
    } else {
        if (length < 1 || length > 10)
            return false;
        for (int i = 0; i < length; ++i) {
            if (body[i] < '0' || body[i] > '9')
                return false;
            v = v * 10 + static_cast<unsigned>(body[i] - '0');
        }
    }
    // Example: "4294967296" has ten digits but is one more than the 32-bit maximum, so it is
    // rejected.
    if (v > 0xFFFFFFFFu)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

/** A character reference at text (starting with "&#" and ending at the ';' at end). */
bool characterReferenceAt(const char* text, const char* limit, uint32_t& value, const char*& after)
{
    // Four bytes is the shortest reference: "&#", one digit and ";".
    if (limit - text < 4 || text[0] != '&' || text[1] != '#')
        return false;
    // The search runs up to limit, so it may stop at a ';' far away; parseCharacterReference then
    // rejects the body because it is not all digits.
    const void* semicolon = std::memchr(text + 2, ';', static_cast<size_t>(limit - text - 2));
    if (!semicolon)
        return false;
    const char* end = static_cast<const char*>(semicolon);
    if (!parseCharacterReference(text + 2, static_cast<int>(end - text - 2), value))
        return false;
    after = end + 1;
    return true;
}

bool namedEntity(const char* name, int length, char& decoded)
{
    static const struct {
        const char* name;
        char value;
    } entities[] = {{"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}};
    for (const auto& e : entities) {
        // Input is lowercased before comparing against the lower-case table, so "&AMP;" and "&Lt;"
        // decode too.
        if (static_cast<int>(std::strlen(e.name)) != length)
            continue;
        bool same = true;
        for (int i = 0; i < length && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == e.name[i];
        if (same) {
            decoded = e.value;
            return true;
        }
    }
    return false;
}

}  // namespace

int XmlEntities::decodeUtf8(const char* text, int available, uint32_t& codePoint)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    unsigned char c = p[0];
    codePoint = c;
    if (c < 0x80)
        return 1;
    int need;
    uint32_t value;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Lead bytes C0 and C1 are left out because they could only give overlong forms below 0x80.
    // Continuation bytes (80 to BF) and F5 to FF fall through to the else branch and come back as
    // one character of their own byte value.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        value = c & 0x0F;
        if (c == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (c == 0xED)
            high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        value = c & 0x07;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    // A sequence cut off by the end of the input gives back the lead byte alone, as one character.
    if (available < need + 1)
        return 1;
    for (int i = 1; i <= need; ++i) {
        unsigned char b = p[i];
        // Only the second byte has a narrowed range. Example: E0 80 80 would be an overlong form
        // of 0, and it is rejected because 0x80 is below 0xA0.
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return 1;
        // Example: C3 A9 starts with value 0x03; then (0x03 << 6) | 0x29 gives 0xE9.
        value = (value << 6) | (b & 0x3F);
    }
    codePoint = value;
    return need + 1;
}

void XmlEntities::appendUtf8(uint32_t c, XmlByteBuffer& out)
{
    char bytes[4];
    int n;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        // Callers keep c below 0x110000, so c >> 18 is at most 4 and the lead byte at most F4.
        bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.append(bytes, n);
}

void XmlEntities::escape(const KString& text, bool inAttribute, XmlByteBuffer& out)
{
    const char* s = text.c_str();
    int length = text.length();
    int i = 0;
    while (i < length) {
        // Runs of plain bytes are copied with one append each, not byte by byte.
        int run = i;
        while (run < length && isPlain(static_cast<unsigned char>(s[run])))
            ++run;
        out.append(s + i, run - i);
        i = run;
        if (i >= length)
            break;
        char c = s[i];
        switch (c) {
        case '"': out.append("&quot;"); break;
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        // In attribute values, line ends become references so that they survive the
        // attribute-value normalisation of XML readers, which turns literal line breaks into
        // spaces.
        case '\n':
            if (inAttribute)
                out.append("&#10;");
            else
                out.append(c);
            break;
        case '\r':
            if (inAttribute)
                out.append("&#13;");
            else
                out.append(c);
            break;
        default: {
            // One reference per character, not per UTF-16 half: a reference to a
            // lone surrogate would not read back as the character it came from.
            uint32_t codePoint;
            // Example: "é" as C3 A9 uses 2 bytes and gives "&#233;"; a lone byte E9 that is not
            // valid UTF-8 also gives "&#233;" (taken as Latin-1); a tab gives "&#9;".
            i += decodeUtf8(s + i, length - i, codePoint);
            appendCharacterReference(codePoint, out);
            continue;
        }
        }
        ++i;
    }
}

bool XmlEntities::decode(const char* text, int length, XmlByteBuffer& out, KString& problem)
{
    const char* p = text;
    const char* limit = text + length;
    while (p < limit) {
        const void* amp = std::memchr(p, '&', static_cast<size_t>(limit - p));
        if (!amp) {
            out.append(p, static_cast<int>(limit - p));
            break;
        }
        const char* start = static_cast<const char*>(amp);
        out.append(p, static_cast<int>(start - p));
        const void* semicolon = std::memchr(start + 1, ';', static_cast<size_t>(limit - start - 1));
        // The bytes before this "&" have already been appended to out when false is returned.
        if (!semicolon)
            return false;
        const char* end = static_cast<const char*>(semicolon);
        p = end + 1;
        const char* name = start + 1;
        int nameLength = static_cast<int>(end - name);

        // Example: "&#x41;" gives the name "#x41", the body "x41" and the value 0x41, which is
        // appended as "A".
        if (nameLength >= 1 && name[0] == '#') {
            uint32_t value = 0;
            bool valid = parseCharacterReference(name + 1, nameLength - 1, value);
            if (valid && isHighSurrogate(value)) {
                // A character outside the 16-bit range written as two references
                // to its UTF-16 halves: join them back into the character.
                uint32_t second = 0;
                const char* after = nullptr;
                if (characterReferenceAt(p, limit, second, after) && isLowSurrogate(second)) {
                    // Example: "&#55357;&#56832;" gives 0xD83D and 0xDE00; 0x10000 + (0x3D << 10)
                    // + 0x200 = 0x1F600, and p moves past the second reference.
                    value = 0x10000 + ((value - 0xD800) << 10) + (second - 0xDC00);
                    p = after;
                } else {
                    // A high half with no low half after it is invalid. p still stands after the
                    // first reference, so only that reference is kept as written.
                    valid = false;
                }
            }
            // A lone low half, a value above U+10FFFF and 0 are all rejected here.
            if (valid && (value == 0 || value > 0x10FFFF || isLowSurrogate(value)))
                valid = false;  // a NUL would cut the text short; the rest is no character
            if (valid) {
                appendUtf8(value, out);
            } else {
                problem = illegalEscapeMessage;
                // The original bytes from start to p are kept, so the reference stays in the text
                // exactly as it was written.
                out.append(start, static_cast<int>(p - start));
            }
            continue;
        }
        char decoded;
        if (namedEntity(name, nameLength, decoded)) {
            out.append(decoded);
        } else {
            problem = dtdEntityMessage;
            // Any other name, such as "&nbsp;", stays in the text as written.
            out.append(start, static_cast<int>(p - start));
        }
    }
    return true;
}

}  // namespace Kelo
