// XmlReader: turns an XML text into an XmlElement tree. Forgiving rather than
// validating: the declaration may be missing, comments, processing
// instructions and the document type are skipped, end tags are not compared
// with their start tags. Problems are reported as short fixed messages that
// stay in the reader until its next read. Documents come from files and from
// other programs and may be read on threads with small stacks, so the parser
// keeps its open elements in a list instead of recursing, and refuses
// documents nested deeper than maxDepth. One reader belongs to one thread at a
// time.
#pragma once

#include "foundation/core/KString.h"
#include "foundation/xml/XmlElement.h"

namespace Kelo {

class XmlByteBuffer;

class XmlReader {
public:
    /** Deepest element nesting a document may have; the root is at depth 1. */
    static constexpr int maxDepth = 256;

    XmlReader() = default;
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    /**
     * Reads textOrPath: a text that contains a "<" is the document itself,
     * anything else is the path of a file to read. Returns the root element,
     * which the caller owns, or null with message() telling why. With
     * parseChildren false only the root's name and attributes are read.
     */
    XmlElement* read(const KString& textOrPath, bool parseChildren = true);
    /** Reads the document text. */
    XmlElement* readText(const KString& text, bool parseChildren = true);
    /** Reads length bytes at data; a NUL byte ends the document like the end of the data. */
    XmlElement* readBytes(const char* data, int length, bool parseChildren = true);
    /** Reads the file at path; a file that cannot be read fails with the file error text. */
    XmlElement* readFile(const KString& path, bool parseChildren = true);

    /**
     * The message of the last problem: one of the failures "not enough input",
     * "incorrect xml header", "tag name missing", "unmatched quotes",
     * "unmatched tags", "unterminated CDATA section", "tags nested too deeply",
     * "illegal character found in <name>: '<c>'", a file error, or one of the
     * recorded problems "illegal escape sequence" and "DTD entities not
     * supported", which leave the tree intact. Empty after a clean read.
     */
    const KString& message() const { return lastMessage; }
    /** True when the last read returned null. */
    bool failed() const { return failure; }
    /** The trimmed body of the document type declaration of the last read, or "". */
    const KString& docType() const { return docTypeText; }
    /** The path given to the last read of a file, or "". */
    const KString& path() const { return inputPath; }

private:
    KString inputText;
    KString inputPath;
    const char* data = nullptr;
    int length = 0;
    int pos = 0;
    KString lastMessage;
    bool failure = false;
    KString docTypeText;

    XmlElement* parse(bool parseChildren);
    bool skipProlog();
    /** Reads the start tag at pos; null on failure. selfClosed tells whether it ended with "/>". */
    XmlElement* readStartTag(bool& selfClosed);
    bool readAttribute(XmlElement& element);
    bool addText(XmlElement& parent, int start, int end);
    bool readName(KString& name);
    void skipBlanks();
    int find(const char* text, int from) const;
    bool startsWith(const char* text) const;
    void fail(const KString& text);
    KString characterAt(int at) const;
};

}  // namespace Kelo
