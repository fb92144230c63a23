// XmlReader: the iterative parser behind XmlElement trees.
#include "foundation/xml/XmlReader.h"

#include <cstdlib>
#include <cstring>

#include "foundation/core/KList.h"
#include "foundation/io/KReadFile.h"
#include "foundation/xml/XmlByteBuffer.h"
#include "foundation/xml/XmlEntities.h"

namespace Kelo {

namespace {

bool isNameChar(char c)
{
    // Only ASCII counts, so a tag or attribute name containing bytes above 127 fails to parse.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

bool isBlank(char c)
{
    // Every byte up to 32, control characters included, counts as blank.
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

XmlElement* XmlReader::read(const KString& textOrPath, bool parseChildren)
{
    // Any '<' marks the argument as markup text. An empty string also goes to readText, where
    // parse fails with "not enough input"; anything else is treated as a file path.
    if (textOrPath.isEmpty() || textOrPath.indexOf('<') >= 0)
        return readText(textOrPath, parseChildren);
    return readFile(textOrPath, parseChildren);
}

XmlElement* XmlReader::readText(const KString& text, bool parseChildren)
{
    inputText = text;
    inputPath.clear();
    // data points into the member inputText, so the bytes stay alive while parse runs; data is
    // reset to null afterwards.
    data = inputText.c_str();
    length = inputText.length();
    XmlElement* root = parse(parseChildren);
    data = nullptr;
    return root;
}

XmlElement* XmlReader::readBytes(const char* bytes, int size, bool parseChildren)
{
    inputText.clear();
    inputPath.clear();
    data = bytes;
    // strnlen stops at the first NUL, so bytes after an embedded NUL are ignored. A null pointer
    // or a size of 0 or less gives length 0, which parse reports as "not enough input".
    length = bytes && size > 0 ? static_cast<int>(strnlen(bytes, static_cast<size_t>(size))) : 0;
    XmlElement* root = parse(parseChildren);
    data = nullptr;
    return root;
}

XmlElement* XmlReader::readFile(const KString& filePath, bool parseChildren)
{
    inputText.clear();
    inputPath = filePath;
    KString error;
    int size = 0;
    int allocated = 0;
    // The file buffer belongs to this method and is freed once parse has built the tree.
    char* bytes = Kelo::readFile(filePath, size, allocated, error);
    if (!bytes) {
        lastMessage = error;
        failure = true;
        docTypeText.clear();
        return nullptr;
    }
    data = bytes;
    length = static_cast<int>(strnlen(bytes, static_cast<size_t>(size)));
    XmlElement* root = parse(parseChildren);
    data = nullptr;
    std::free(bytes);
    return root;
}

XmlElement* XmlReader::parse(bool parseChildren)
{
    // All parse state is reset, so one reader can be used again; the message of an earlier read is
    // cleared.
    pos = 0;
    lastMessage.clear();
    failure = false;
    docTypeText.clear();

    if (length <= 0) {
        fail("not enough input");
        return nullptr;
    }
    if (!skipProlog())
        return nullptr;

    bool selfClosed = false;
    XmlElement* root = readStartTag(selfClosed);
    // A self-closed root has no children. With parseChildren false, the root comes back with its
    // attributes only and the rest of the input is not read.
    if (!root || selfClosed || !parseChildren)
        return root;

    // The elements whose end tag has not been read yet, innermost last.
    KList<XmlElement*> open;
    open.add(root);
    while (open.size() > 0) {
        XmlElement* current = open[open.size() - 1];
        int markup = find("<", pos);
        // The text up to the next '<' becomes a text node of the innermost open element. If no '<'
        // is left, the input ended with elements still open. An '&' without a ';' (addText returns
        // false) also ends here as "unmatched tags".
        if (!addText(*current, pos, markup < 0 ? length : markup) || markup < 0) {
            pos = length;
            fail("unmatched tags");
            break;
        }
        pos = markup;
        if (startsWith("</")) {
            // End tags are not compared with their start tags.
            int end = find(">", pos + 2);
            if (end < 0) {
                fail("unmatched tags");
                break;
            }
            pos = end + 1;
            // This closes the innermost element. When the root closes, the loop ends, and anything
            // after the root's end tag is never read.
            open.removeRange(open.size() - 1, 1);
        } else if (startsWith("<!--")) {
            int end = find("-->", pos + 4);
            if (end < 0) {
                fail("unmatched tags");
                break;
            }
            pos = end + 3;
        } else if (startsWith("<![CDATA[")) {
            int start = pos + 9;
            int end = find("]]>", start);
            if (end < 0) {
                fail("unterminated CDATA section");
                break;
            }
            // CDATA content is added as a text node as it is, with no reference decoding and no
            // trimming of blanks, unlike addText.
            current->addChild(XmlElement::createTextNode(KString(data + start, end - start)));
            pos = end + 3;
        } else if (startsWith("<?")) {
            int end = find("?>", pos + 2);
            if (end < 0) {
                fail("unmatched tags");
                break;
            }
            pos = end + 2;
        } else if (open.size() >= maxDepth) {
            fail("tags nested too deeply");
            break;
        } else {
            XmlElement* child = readStartTag(selfClosed);
            // readStartTag has already recorded the failure.
            if (!child)
                break;
            current->addChild(child);
            if (!selfClosed)
                open.add(child);
        }
    }
    // Any failure deletes the partly built tree and returns null, with the reason in lastMessage.
    // Problems from reference decoding set only lastMessage and not failure, so the tree is
    // returned with that message.
    if (failure) {
        delete root;
        return nullptr;
    }
    return root;
}

bool XmlReader::skipProlog()
{
    // Anything before the first markup (a byte order mark, stray text) is passed over.
    for (;;) {
        int markup = find("<", pos);
        if (markup < 0) {
            pos = length;
            fail("not enough input");
            return false;
        }
        pos = markup;
        if (startsWith("<?")) {
            int end = find("?>", pos + 2);
            if (end < 0) {
                // The message tells an unterminated "<?xml" declaration apart from other
                // processing instructions left open.
                fail(startsWith("<?xml") ? "incorrect xml header" : "not enough input");
                return false;
            }
            pos = end + 2;
        } else if (startsWith("<!--")) {
            int end = find("-->", pos + 4);
            if (end < 0) {
                fail("not enough input");
                return false;
            }
            pos = end + 3;
        } else if (startsWith("<!DOCTYPE")) {
            int start = pos + 9;
            int nesting = 1;
            int at = start;
            // Nested '<' and '>' are counted so that declarations inside the doctype do not end it
            // early. Example: "<!DOCTYPE a [<!ENTITY b 'c'>]>": nesting goes 1, then 2 at the
            // inner '<', back to 1 at its '>', and 0 at the last '>'.
            for (; at < length; ++at) {
                if (data[at] == '<')
                    ++nesting;
                else if (data[at] == '>' && --nesting == 0)
                    break;
            }
            if (at >= length) {
                fail("unmatched tags");
                return false;
            }
            // The doctype text is kept for callers but not interpreted.
            docTypeText = KString(data + start, at - start).trimmed();
            pos = at + 1;
        } else {
            // Any other markup ends the prolog with pos on its '<'. A leading "</x>" then fails in
            // readStartTag with "tag name missing".
            return true;
        }
    }
}

XmlElement* XmlReader::readStartTag(bool& selfClosed)
{
    selfClosed = false;
    // On entry pos stands on the '<'.
    ++pos;  // the "<"
    skipBlanks();
    KString name;
    if (!readName(name)) {
        fail("tag name missing");
        return nullptr;
    }
    auto* element = new XmlElement(name);
    for (;;) {
        skipBlanks();
        if (pos >= length) {
            fail("unmatched tags");
            break;
        }
        char c = data[pos];
        if (c == '/' && pos + 1 < length && data[pos + 1] == '>') {
            pos += 2;
            selfClosed = true;
            return element;
        }
        if (c == '>') {
            ++pos;
            return element;
        }
        // The message quotes the offending character through characterAt, which takes a whole
        // UTF-8 character rather than one byte of it.
        if (!isNameChar(c)) {
            fail("illegal character found in " + name + ": '" + characterAt(pos) + "'");
            break;
        }
        if (!readAttribute(*element))
            break;
    }
    // Here the element is not yet attached to any tree, so deleting it frees the only reference.
    delete element;
    return nullptr;
}

bool XmlReader::readAttribute(XmlElement& element)
{
    KString name;
    // The result can be ignored because readStartTag calls this only when the current byte is a
    // name character, so the name is never empty.
    readName(name);
    // Step 0 expects the "=", step 1 the opening quote, each after optional blanks.
    for (int step = 0; step < 2; ++step) {
        skipBlanks();
        if (pos >= length) {
            fail("unmatched tags");
            return false;
        }
        char c = data[pos];
        bool expected = step == 0 ? c == '=' : (c == '"' || c == '\'');
        if (!expected) {
            fail("illegal character found in " + element.name() + ": '" + characterAt(pos) + "'");
            return false;
        }
        if (step == 0)
            ++pos;
    }
    char quote = data[pos];
    char quoteText[2] = {quote, 0};
    // The value ends at the next quote of the same kind, so the other kind may appear inside, as
    // in 'say "hi"'.
    int close = find(quoteText, pos + 1);
    XmlByteBuffer value;
    // Decode problems are written straight into lastMessage without setting failure; a later call
    // to fail() overwrites them.
    if (close < 0 || !XmlEntities::decode(data + pos + 1, close - pos - 1, value, lastMessage)) {
        // Moving pos to the end makes any further search find nothing.
        pos = length;
        fail("unmatched quotes");
        return false;
    }
    element.appendAttribute(name, value.toString());
    pos = close + 1;
    return true;
}

bool XmlReader::addText(XmlElement& parent, int start, int end)
{
    // Blanks and line ends around a text are layout; references inside it (a
    // tab written as a character reference) are content and are kept.
    while (start < end && isBlank(data[start]))
        ++start;
    while (end > start && isBlank(data[end - 1]))
        --end;
    // A text made only of blanks adds no node.
    if (start == end)
        return true;
    XmlByteBuffer text;
    if (!XmlEntities::decode(data + start, end - start, text, lastMessage))
        return false;
    parent.addChild(XmlElement::createTextNode(text.toString()));
    return true;
}

bool XmlReader::readName(KString& name)
{
    int start = pos;
    while (pos < length && isNameChar(data[pos]))
        ++pos;
    if (pos == start)
        return false;
    name = KString(data + start, pos - start);
    return true;
}

void XmlReader::skipBlanks()
{
    while (pos < length && isBlank(data[pos]))
        ++pos;
}

int XmlReader::find(const char* text, int from) const
{
    if (from >= length)
        return -1;
    // The result is an absolute offset into data. It is -1 when the text is not found or when from
    // is at or beyond the end.
    const void* hit = memmem(data + from, static_cast<size_t>(length - from), text, std::strlen(text));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - data) : -1;
}

bool XmlReader::startsWith(const char* text) const
{
    size_t n = std::strlen(text);
    // The remaining length is checked first, so memcmp never reads past length.
    return static_cast<size_t>(length - pos) >= n && std::memcmp(data + pos, text, n) == 0;
}

void XmlReader::fail(const KString& text)
{
    lastMessage = text;
    failure = true;
}

KString XmlReader::characterAt(int at) const
{
    uint32_t codePoint;
    int n = XmlEntities::decodeUtf8(data + at, length - at, codePoint);
    return KString(data + at, n);
}

}  // namespace Kelo
