// KVarParser: the JSON reader behind KVar::parse and KVar::parseDocument.
#include "foundation/json/KVarParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/json/KVarContainer.h"
#include "foundation/json/KVarScan.h"
#include "foundation/json/KVarTextBuffer.h"
#include "foundation/json/KVarUtf8.h"

namespace Kelo {

namespace {

// Blank and the control bytes 9 to 13 (tab, line feed, vertical tab, form feed, carriage return)
// count as white space, both between tokens and as the end of a number.
bool isWhiteSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }


// Encodes a code point by its range as one to four UTF-8 bytes; for example 0xE9 gives 0xC3 0xA9,
// from 0xC0 | (0xE9 >> 6) and 0x80 | (0xE9 & 0x3F). Lone surrogates get the three-byte form, which
// decodeUtf8 accepts when the text is read back.
void appendUtf8(KVarTextBuffer& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.append(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.append(static_cast<char>(0xC0 | (cp >> 6)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(static_cast<char>(0xE0 | (cp >> 12)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (cp >> 18)));
        out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Appends the bytes from..to, each byte that is not part of a well-formed
// UTF-8 sequence as the UTF-8 of the character of the same number.
void appendRepaired(KVarTextBuffer& out, const char* from, const char* to)
{
    const auto* p = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(to);
    // Each pass copies one run in a single append: the ASCII bytes, then every well-formed
    // multibyte sequence after them. The first byte that decodeUtf8 rejects ends the run and is
    // appended on its own as a two-byte character, so a lone 0xE9 becomes 0xC3 0xA9.
    while (p < end) {
        const unsigned char* clean = p;
        while (p < end && *p < 0x80)
            ++p;
        while (p < end && *p >= 0x80) {
            uint32_t cp;
            int n = decodeUtf8(p, end, cp);
            if (n == 0)
                break;
            p += n;
        }
        out.append(reinterpret_cast<const char*>(clean), static_cast<int>(p - clean));
        if (p < end && *p >= 0x80) {
            appendUtf8(out, *p);
            ++p;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Member names of a large object, hashed, so that checking for a repeated
// name stays cheap for objects with thousands of members. Small objects are
// searched linearly and never build one.

class KVarParser::MemberIndex {
public:
    // Objects are searched with names.indexOf until they pass this many members; the seventeenth
    // name makes stepObject build an index.
    static constexpr int linearLimit = 16;

    explicit MemberIndex(const KList<KString>& memberNames) : names(memberNames)
    {
        // Starts at 64 slots, and rebuild grows this further if needed so that at most half the
        // slots are used; with 17 names it stays 64.
        rebuild(64);
    }
    ~MemberIndex() { delete[] slots; }
    MemberIndex(const MemberIndex&) = delete;
    MemberIndex& operator=(const MemberIndex&) = delete;

    /** Index of the member of that name, -1 when none. */
    int find(const KString& name) const
    {
        unsigned mask = static_cast<unsigned>(capacity - 1);
        // Linear probing from the hashed slot. The table is never more than half full, so a free
        // slot ends every search, and the capacity is a power of two so the mask wraps i.
        for (unsigned i = hash(name) & mask;; i = (i + 1) & mask) {
            int slot = slots[i];
            if (slot == 0)
                return -1;
            if (names[slot - 1].equals(name))
                return slot - 1;
        }
    }

    /** Records that the member at index has just been appended to the names. */
    void added(int index)
    {
        // Keeps the load at one half or less. With capacity 64, index 31 is placed (32 * 2 = 64),
        // while index 32 (66 > 64) doubles to 128 and rehashes every name, the new one included
        // since it is already in names.
        if ((index + 1) * 2 > capacity)
            rebuild(capacity * 2);
        else
            place(index);
    }

private:
    // The names list of the object being parsed; it must outlive the index, which popFrame deletes
    // together with its frame.
    const KList<KString>& names;
    int* slots = nullptr;  // member index + 1, 0 for a free slot
    int capacity = 0;

    static unsigned hash(const KString& name)
    {
        // 32-bit FNV-1a over the bytes up to the first NUL.
        unsigned h = 2166136261u;
        for (const char* p = name.c_str(); *p; ++p)
            h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
        return h;
    }

    void place(int index)
    {
        unsigned mask = static_cast<unsigned>(capacity - 1);
        unsigned i = hash(names[index]) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = index + 1;
    }

    void rebuild(int newCapacity)
    {
        // Doubling keeps the capacity a power of two, as the masks in find and place need, and at
        // least twice the name count.
        while (newCapacity < names.size() * 2)
            newCapacity *= 2;
        delete[] slots;
        // Zero-filled by the (), since 0 marks a free slot.
        slots = new int[newCapacity]();
        capacity = newCapacity;
        for (int i = 0; i < names.size(); ++i)
            place(i);
    }
};

// ---------------------------------------------------------------------------

KVarParser::KVarParser(const char* data, int length)
{
    // A null pointer or a negative length is read as empty text, with pos set to a literal so that
    // pos and end are never null.
    if (!data || length < 0)
        length = 0;
    pos = data ? data : "";
    const void* nul = length > 0 ? std::memchr(pos, 0, static_cast<size_t>(length)) : nullptr;
    // The first NUL ends the input early; memchr looks only within length bytes, and nothing after
    // the NUL is examined.
    end = nul ? static_cast<const char*>(nul) : pos + length;
}

KVarParser::~KVarParser()
{
    // Frames left on the stack by an error or a thrown bad_alloc still own their member indexes,
    // which popping frees.
    while (!frames.isEmpty())
        popFrame();
}

KResult KVarParser::parseValue(KVar& target)
{
    // Reset first, so after a failure the target holds only what was read before it, not its old
    // value.
    target = KVar();
    KResult result = readInto(target);
    if (result.failed())
        return result;
    skipWhiteSpace();
    if (pos < end) {
        // The error shows at most 20 bytes of what follows; "1 2" fails with the excerpt "2".
        int n = end - pos < 20 ? static_cast<int>(end - pos) : 20;
        return KResult::error(KString("unexpected trailing text: \"") + KString(pos, n) + "\"");
    }
    return KResult::success();
}

KResult KVarParser::parseDocument(KVar& target)
{
    target = KVar();
    skipWhiteSpace();
    // Empty or all-blank text succeeds with the empty value set above.
    if (pos >= end)
        return KResult::success();
    if (*pos != '[' && *pos != '{')
        return KResult::error(KString("Expected '{' or '['") + excerpt(pos));
    return readInto(target);
}

KResult KVarParser::readInto(KVar& root)
{
    // A scalar root is complete here. A container root pushes the first frame, and the loop then
    // steps whichever frame is on top until the last one closes.
    Start start = readValue(root);
    if (start == Failed)
        return error;
    if (start == Opens && !open(root))
        return error;
    while (!frames.isEmpty()) {
        // Only the top frame's container changes, and a child frame is popped before its parent
        // appends again, so the target pointers into parent elements stay valid while their frames
        // are on the stack.
        Frame& frame = frames[frames.size() - 1];
        bool ok = frame.target->kind() == KVar::KindArray ? stepArray(frame) : stepObject(frame);
        if (!ok)
            return error;
    }
    return KResult::success();
}

bool KVarParser::open(KVar& container)
{
    // Checked before the push, so at most maxParseDepth containers are open at once; pos - 1 is
    // the '[' or '{' that readValue has just passed, and the excerpt starts there.
    if (frames.size() >= KVar::maxParseDepth)
        return failAt(KString::formatted("Nesting depth exceeds %d levels", KVar::maxParseDepth).c_str(), pos - 1);
    // A new frame expects an item or the closing character first, and has no member index yet.
    frames.add({&container, false, nullptr});
    return true;
}

void KVarParser::popFrame()
{
    // Deleting a null index does nothing, as for small objects and arrays.
    delete frames[frames.size() - 1].index;
    frames.removeRange(frames.size() - 1, 1);
}

// After an item: a "," before the next one, or the closing character, which
// pops the frame (frame is invalid then).
bool KVarParser::stepAfterItem(Frame& frame, char close, const char* expected)
{
    if (pos < end && *pos == ',') {
        ++pos;
        // Clearing afterItem lets the next step accept the closing character as well, which is how
        // a comma before ']' or '}' gets through.
        frame.afterItem = false;
        return true;
    }
    if (closeIfAt(close))
        return true;
    return failAt(expected, pos);
}

bool KVarParser::closeIfAt(char close)
{
    if (pos < end && *pos == close) {
        ++pos;
        popFrame();
        return true;
    }
    return false;
}

// One step inside the array on top of the stack: an item, or the separator
// after one, or the end. An item that opens a container pushes its frame.
bool KVarParser::stepArray(Frame& frame)
{
    skipWhiteSpace();
    if (frame.afterItem)
        return stepAfterItem(frame, ']', "Expected object array item, but found");
    if (closeIfAt(']'))
        return true;
    // Reached only when no ']' was found, so input that stops inside an array fails here.
    if (pos >= end)
        return fail("Unexpected end-of-input in array declaration");
    KVar value;
    Start start = readValue(value);
    if (start == Failed)
        return false;
    frame.afterItem = true;
    // The value is moved into the array before open, so the new frame targets the element in the
    // array, not the local.
    KVar& slot = frame.target->container().appendSlot();
    slot = std::move(value);
    return start == Scalar || open(slot);  // frame may be invalid after open
}

bool KVarParser::stepObject(Frame& frame)
{
    skipWhiteSpace();
    if (frame.afterItem)
        return stepAfterItem(frame, '}', "Expected object member declaration, but found");
    if (closeIfAt('}'))
        return true;
    if (pos >= end)
        return fail("Unexpected end-of-input in object declaration");
    // Member names take only double quotes, though values may be single-quoted.
    if (*pos != '"')
        return failAt("Expected object member declaration, but found", pos);
    const char* nameStart = pos;
    KString name;
    if (!readString(name))
        return false;
    // An empty name is refused, with the excerpt starting at its opening quote.
    if (name.isEmpty())
        return failAt("Expected object member declaration, but found", nameStart);
    skipWhiteSpace();
    if (pos >= end || *pos != ':')
        return failAt("Expected ':', but found", pos);
    ++pos;
    KVar value;
    Start start = readValue(value);
    if (start == Failed)
        return false;
    frame.afterItem = true;

    // A repeated name replaces the earlier value in its place.
    KVar::Container& members = frame.target->container();
    int index = -1;
    // Large objects look the name up in the hash, small ones by a linear search over the names
    // read so far.
    if (frame.index)
        index = frame.index->find(name);
    else
        index = members.names.indexOf(name);
    if (index >= 0) {
        // The first position is kept: {"a":1,"b":2,"a":3} gives a = 3 placed before b.
        members.elements[index] = std::move(value);
    } else {
        index = members.addName(name);
        members.appendSlot() = std::move(value);
        if (frame.index)
            frame.index->added(index);
        else if (members.names.size() > MemberIndex::linearLimit)
            frame.index = new MemberIndex(members.names);
    }
    // For a repeated name whose value opens a container, the new frame targets the element in its
    // earlier place.
    return start == Scalar || open(members.elements[index]);
}

// ---------------------------------------------------------------------------
// Single values

KVarParser::Start KVarParser::readValue(KVar& out)
{
    skipWhiteSpace();
    if (pos >= end) {
        failAt("Syntax error", pos);
        return Failed;
    }
    char c = *pos;
    // Single quotes open a string too; readString then needs the same quote to close it.
    if (c == '"' || c == '\'') {
        KString text;
        if (!readString(text))
            return Failed;
        out = KVar(text);
        return Scalar;
    }
    if (c == '-') {
        // Blanks between sign and digits are skipped, so "- 5" reads as -5, while a sign with no
        // digit after it fails with the excerpt starting at the sign.
        const char* minus = pos++;
        skipWhiteSpace();
        if (pos >= end || !isDigit(*pos)) {
            failAt("Syntax error", minus);
            return Failed;
        }
        return readNumber(out, true) ? Scalar : Failed;
    }
    if (isDigit(c))
        return readNumber(out, false) ? Scalar : Failed;
    if (c == '[' || c == '{') {
        ++pos;
        // Created empty with pos past the bracket; the caller pushes a frame for it.
        out = KVar(c == '[' ? KVar::KindArray : KVar::KindObject);
        return Opens;
    }
    struct Word {
        const char* text;
        int length;
    };
    static const Word words[] = {{"true", 4}, {"false", 5}, {"null", 4}};
    for (const Word& word : words) {
        // Only a prefix is matched; the byte after the word is checked by whatever reads next,
        // such as stepAfterItem or the trailing-text test in parseValue.
        if (end - pos >= word.length && std::memcmp(pos, word.text, static_cast<size_t>(word.length)) == 0) {
            pos += word.length;
            if (word.text[0] == 'n')
                out = KVar(KVar::KindNull);
            else
                out = KVar(word.text[0] == 't');
            return Scalar;
        }
    }
    failAt("Syntax error", pos);
    return Failed;
}

bool KVarParser::readNumber(KVar& out, bool negative)
{
    const char* start = pos;
    uint64_t magnitude = 0;
    bool tooLarge = false;
    // Digits beyond the uint64_t range set tooLarge and are no longer added, so magnitude never
    // wraps; strtod then reads the number as a double. Leading zeros pass, "007" giving 7.
    for (; pos < end && isDigit(*pos); ++pos) {
        unsigned digit = static_cast<unsigned>(*pos - '0');
        if (magnitude > (UINT64_MAX - digit) / 10)
            tooLarge = true;
        else
            magnitude = magnitude * 10 + digit;
    }

    bool fraction = pos < end && (*pos == '.' || *pos == 'e' || *pos == 'E');
    // Without a fraction or exponent the number must end at a blank, ',', ']', '}' or the end of
    // input, so "12a" fails with the excerpt "12a".
    if (!fraction && pos < end && !isWhiteSpace(*pos) && *pos != ',' && *pos != ']' && *pos != '}')
        return failAt("Syntax error in number", start);

    if (fraction || tooLarge) {
        // strtod needs a terminated text: hand it a copy of the characters a
        // number can consist of, and continue where it stopped reading.
        const char* stop = pos;
        // Signs are collected too so that exponents such as 1e-5 pass; strtod stops at the first
        // byte that cannot continue a number. For "1.5e3," the copy is "1.5e3", the value 1500,
        // and pos ends at the comma.
        while (stop < end && (isDigit(*stop) || *stop == '.' || *stop == 'e' || *stop == 'E' || *stop == '+'
                              || *stop == '-'))
            ++stop;
        KString digits(start, static_cast<int>(stop - start));
        char* parsedEnd = nullptr;
        double value = std::strtod(digits.c_str(), &parsedEnd);
        pos = start + (parsedEnd - digits.c_str());
        out = KVar::fromDouble(negative ? -value : value);
        return true;
    }

    // Integers take the narrowest type that holds them: an int up to 2147483647, else an int64
    // from -9223372036854775808 to 9223372036854775807, else a double. -2147483648 has magnitude
    // 2147483648, so it becomes an int64; 0 - magnitude wraps so that the cast gives the negative
    // value.
    if (magnitude > 2147483647u) {
        if (negative && magnitude <= 9223372036854775808ull)
            out = KVar::fromInt64(static_cast<int64_t>(0 - magnitude));
        else if (!negative && magnitude <= 9223372036854775807ull)
            out = KVar::fromInt64(static_cast<int64_t>(magnitude));
        else
            out = KVar::fromDouble(negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude));
        return true;
    }
    int value = static_cast<int>(magnitude);
    out = KVar(negative ? -value : value);
    return true;
}

bool KVarParser::readString(KString& out)
{
    // Called with pos on the opening quote, either of the two readValue accepts; the same
    // character must close the string.
    const char quote = *pos++;
    const auto* endBytes = reinterpret_cast<const unsigned char*>(end);
    // The common case, plain ASCII up to the closing quote: one copy.
    const char* plainEnd = reinterpret_cast<const char*>(
        scanPlainForReading(reinterpret_cast<const unsigned char*>(pos), endBytes, quote));
    if (plainEnd < end && *plainEnd == quote) {
        out = KString(pos, static_cast<int>(plainEnd - pos));
        pos = plainEnd + 1;
        return true;
    }
    // The slow path, for escapes or bytes from 0x80 on; the buffer starts with room for the plain
    // bytes already found plus 64.
    KVarTextBuffer text(static_cast<int>(plainEnd - pos) + 64);
    bool cut = false;  // a \u0000 ends the text: KString stops at the first NUL
    while (true) {
        const char* run = pos;
        while (true) {
            pos = reinterpret_cast<const char*>(
                scanPlainForReading(reinterpret_cast<const unsigned char*>(pos), endBytes, quote));
            if (pos >= end || *pos == quote || *pos == '\\')
                break;
            // Skipping the high byte here and repairing the whole run afterwards keeps a multibyte
            // sequence in one piece for decodeUtf8.
            ++pos;  // a byte from 0x80 on: appendRepaired checks it
        }
        if (!cut)
            appendRepaired(text, run, pos);
        if (pos >= end)
            return fail("Unexpected end-of-input in string constant");
        // The byte taken here is either the closing quote, which ends the loop, or a backslash
        // whose escape follows.
        if (*pos++ == quote)
            break;
        if (pos >= end)
            return fail("Unexpected end-of-input in string constant");
        char escaped = *pos++;
        uint32_t cp;
        switch (escaped) {
        case 'a': cp = 7; break;
        case 'b': cp = 8; break;
        case 'f': cp = 12; break;
        case 'n': cp = 10; break;
        case 'r': cp = 13; break;
        case 't': cp = 9; break;
        case 'u': {
            unsigned unit;
            if (!readUnicodeEscape(unit))
                return false;
            cp = unit;
            // A high surrogate escape directly followed by a low one is one
            // character; a lone surrogate is kept as it came.
            if (unit >= 0xD800 && unit <= 0xDBFF && end - pos >= 6 && pos[0] == '\\' && pos[1] == 'u') {
                const char* back = pos;
                pos += 2;
                unsigned low;
                if (readUnicodeEscape(low) && low >= 0xDC00 && low <= 0xDFFF)
                    cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                else
                    pos = back;
            }
            break;
        }
        default:
            cp = static_cast<unsigned char>(escaped);
            if (cp >= 0x80) {
                // An escaped non-ASCII byte stands for itself: read it with the
                // bytes that follow it as text.
                --pos;
                // The next pass starts its run at that byte, so only the backslash is dropped.
                continue;
            }
            break;
        }
        if (cp == 0)
            cut = true;
        if (cut)
            continue;
        if (escaped == 'u')
            appendUtf8(text, cp);
        else
            text.append(static_cast<char>(cp));
    }
    out = text.toString();
    return true;
}

bool KVarParser::readUnicodeEscape(unsigned& codeUnit)
{
    codeUnit = 0;
    // Exactly four hex digits are needed, "00e9" giving 0xE9; fewer, or the end of input, fails.
    for (int i = 0; i < 4; ++i) {
        int digit = pos < end ? Kelo::hexDigitValue(*pos) : -1;
        if (digit < 0)
            return fail("Syntax error in unicode escape sequence");
        codeUnit = codeUnit * 16 + static_cast<unsigned>(digit);
        ++pos;
    }
    return true;
}

// ---------------------------------------------------------------------------

void KVarParser::skipWhiteSpace()
{
    while (pos < end && isWhiteSpace(*pos))
        ++pos;
}

bool KVarParser::fail(const char* message)
{
    // The message waits in error until readInto returns it after a step reports false; failAt adds
    // an excerpt, fail does not.
    error = KResult::error(message);
    return false;
}

bool KVarParser::failAt(const char* message, const char* at)
{
    error = KResult::error(KString(message) + excerpt(at));
    return false;
}

KString KVarParser::excerpt(const char* at) const
{
    // At most 20 bytes from at, none when at is at or past the end, so the excerpt never reads
    // beyond the input.
    int n = at < end ? (end - at < 20 ? static_cast<int>(end - at) : 20) : 0;
    return KString(": \"") + KString(at, n) + "\"";
}

// ---------------------------------------------------------------------------
// The KVar entry points

KResult KVar::parse(const KString& text) { return parse(text.c_str(), text.length()); }

// A document too large for memory is a failed parse like any other bad input.
static const char* const outOfMemoryText = "Out of memory while parsing";

KResult KVar::parse(const char* data, int length)
{
    try {
        KVarParser parser(data, length);
        // A bad_alloc from a buffer or list unwinds through the parser's destructor, which frees
        // its member indexes, and becomes an ordinary error result.
        return parser.parseValue(*this);
    } catch (const std::bad_alloc&) {
        return KResult::error(outOfMemoryText);
    }
}

KResult KVar::parseDocument(const KString& text) { return parseDocument(text.c_str(), text.length()); }

KResult KVar::parseDocument(const char* data, int length)
{
    try {
        KVarParser parser(data, length);
        return parser.parseDocument(*this);
    } catch (const std::bad_alloc&) {
        return KResult::error(outOfMemoryText);
    }
}

}  // namespace Kelo
