// KVarWriter: the JSON writer behind KVar::toText and KVar::saveFile.
#include "foundation/json/KVarWriter.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "foundation/core/KList.h"
#include "foundation/json/KVarContainer.h"
#include "foundation/json/KVarScan.h"
#include "foundation/json/KVarUtf8.h"

namespace Kelo {

namespace {

void writeUnitEscape(KVarTextBuffer& out, unsigned unit)
{
    static const char digits[] = "0123456789ABCDEF";
    char escape[6] = {'\\', 'u', digits[(unit >> 12) & 15], digits[(unit >> 8) & 15], digits[(unit >> 4) & 15],
                      digits[unit & 15]};
    out.append(escape, 6);
}

}  // namespace

KVarWriter::KVarWriter(KVarTextBuffer& output, bool compactLayout, const char* lineEndText)
    : out(output), compact(compactLayout), lineEnd(lineEndText ? lineEndText : "\r\n")
{
}

void KVarWriter::writeQuoted(KVarTextBuffer& out, const KString& text)
{
    out.append('"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned char* end = p + text.length();
    while (p < end) {
        const unsigned char* run = p;
        // Bytes from 0x20 to 0x7E other than quote and backslash are copied in one run; every
        // other byte is escaped below, so the quoted text is pure ASCII.
        p = scanPlainForWriting(p, end);
        out.append(reinterpret_cast<const char*>(run), static_cast<int>(p - run));
        if (p >= end)
            break;
        unsigned char c = *p;
        const char* escape = nullptr;
        switch (c) {
        case 7: escape = "\\a"; break;
        case 8: escape = "\\b"; break;
        case 9: escape = "\\t"; break;
        case 10: escape = "\\n"; break;
        case 12: escape = "\\f"; break;
        case 13: escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default: break;
        }
        if (escape) {
            out.append(escape, 2);
            ++p;
            continue;
        }
        uint32_t cp = c;
        // A byte below 0x80 with no short escape, such as 0x01 or 0x7F, is taken alone; higher
        // bytes are decoded as UTF-8.
        int n = c >= 0x80 ? decodeUtf8(p, end, cp) : 1;
        if (n == 0) {
            // Not UTF-8: the byte stands for the character of the same number.
            n = 1;
            cp = c;
        }
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            writeUnitEscape(out, 0xD800 + (cp >> 10));
            writeUnitEscape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            writeUnitEscape(out, cp);
        }
        p += n;
    }
    out.append('"');
}

void KVarWriter::writeLeaf(const KVar& value)
{
    switch (value.kind()) {
    case KVar::KindNull:
    // An empty value has no text of its own and is written as null.
    case KVar::KindEmpty: out.append("null", 4); break;
    case KVar::KindUndefined: out.append("undefined", 9); break;
    case KVar::KindBool: value.boolValue ? out.append("true", 4) : out.append("false", 5); break;
    case KVar::KindDouble:
        // "nan" and "inf" are not JSON: a text holding them could not be read again.
        if (std::isfinite(value.doubleValue))
            out.append(kvarDoubleText(value.doubleValue));
        else
            out.append("null", 4);
        break;
    case KVar::KindText: writeQuoted(out, value.text); break;
    // Reached only for empty containers, since openContainer takes the others.
    case KVar::KindArray: out.append("[]", 2); break;
    case KVar::KindObject: out.append("{}", 2); break;
    case KVar::KindInt:
    case KVar::KindInt64: out.append(value.toString()); break;
    }
}

bool KVarWriter::openContainer(const KVar& value)
{
    // Empty containers return false and get [] or {} from writeLeaf, so no line end appears
    // between their brackets.
    if ((value.kind() != KVar::KindArray && value.kind() != KVar::KindObject) || value.count() == 0)
        return false;
    out.append(value.kind() == KVar::KindArray ? '[' : '{');
    if (!compact)
        out.append(lineEnd);
    return true;
}

void KVarWriter::indent(int depth)
{
    static const char blanks[] = "                                ";  // 32
    // Two blanks per level, appended in chunks of at most 32: depth 20 gives 32 and then 8.
    int n = depth * 2;
    for (; n > 32; n -= 32)
        out.append(blanks, 32);
    out.append(blanks, n);
}

void KVarWriter::write(const KVar& value)
{
    struct Frame {
        const KVar* container;
        int next;
        int depth;
    };
    if (!openContainer(value)) {
        writeLeaf(value);
        return;
    }
    KList<Frame> frames;
    // The root is at depth 0 and its items at depth 1; the explicit stack keeps deep trees off the
    // call stack.
    frames.add({&value, 0, 0});
    while (!frames.isEmpty()) {
        // Fetched again on every pass, since frames.add below may move the frames.
        Frame& frame = frames[frames.size() - 1];
        const KVar& c = *frame.container;
        // next counts the items written; once it reaches the count, the closing bracket goes on a
        // new line at the container's own depth.
        if (frame.next == c.count()) {
            if (!compact) {
                out.append(lineEnd);
                indent(frame.depth);
            }
            out.append(c.kind() == KVar::KindArray ? ']' : '}');
            frames.removeRange(frames.size() - 1, 1);
            continue;
        }
        int i = frame.next++;
        int depth = frame.depth + 1;
        // The comma and line end go before each item after the first, so none follows the last.
        if (i > 0) {
            out.append(',');
            if (!compact)
                out.append(lineEnd);
        }
        if (!compact)
            indent(depth);
        if (c.kind() == KVar::KindObject) {
            // Object names come from the names list at the same index as the element.
            writeQuoted(out, c.box->names[i]);
            if (compact)
                out.append(':');
            else
                out.append(" : ", 3);
        }
        const KVar& child = c.box->elements[i];
        // A nonempty child container is pushed and written on the following passes; any other
        // child is written at once.
        if (openContainer(child))
            frames.add({&child, 0, depth});  // frame is not used after this
        else
            writeLeaf(child);
    }
}

// ---------------------------------------------------------------------------
// The KVar entry point

KString KVar::toText(int flags) const
{
    try {
        KVarTextBuffer text(1024);
        KVarWriter writer(text, (flags & Compact) != 0);
        // With Compact set the text has no line ends or indentation.
        writer.write(*this);
        return text.toString();
    } catch (const std::bad_alloc&) {
        // Only a tree built in code can be this large; its text is not made.
        return KString();
    }
}

}  // namespace Kelo
