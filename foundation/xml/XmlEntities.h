// XmlEntities: the character rules of the XML files: escaping texts and
// attribute values for the writer, decoding entity and character references for
// the reader, and the UTF-8 steps both need. Stateless; any thread.
#pragma once

#include <cstdint>

#include "foundation/core/KString.h"
#include "foundation/xml/XmlByteBuffer.h"

namespace Kelo {

class XmlEntities {
public:
    /**
     * Appends text escaped for a file: letters, digits and a fixed set of
     * punctuation as they are; the double quote, "&", "<" and ">" as named
     * entities; line feed and carriage return as they are in texts and as
     * character references in attribute values; every other character as a
     * decimal character reference of its code point. Bytes that are not valid
     * UTF-8 are taken as Latin-1 characters.
     */
    static void escape(const KString& text, bool inAttribute, XmlByteBuffer& out);

    /**
     * Appends text[0..length) with its references decoded: the five named
     * entities (names ignoring case) and decimal or hexadecimal character
     * references (stored as UTF-8). A malformed character reference sets
     * problem to "illegal escape sequence", an unknown named entity sets it to
     * "DTD entities not supported"; both stay in the text as written. Returns
     * false when an "&" has no ";" after it within the text: the caller reads
     * no further.
     */
    static bool decode(const char* text, int length, XmlByteBuffer& out, KString& problem);

    /**
     * Reads one character at p (available bytes, at least 1). Returns the bytes
     * used; a byte that does not start a valid, shortest UTF-8 sequence is one
     * character of its own value.
     */
    static int decodeUtf8(const char* p, int available, uint32_t& codePoint);
    /** Appends the UTF-8 form of a code point (below 0x110000, not a surrogate). */
    static void appendUtf8(uint32_t codePoint, XmlByteBuffer& out);
};

}  // namespace Kelo
