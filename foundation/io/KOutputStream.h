// KOutputStream: the byte sink the foundation writes through (INI files, XML and
// JSON writers). Subclasses supply write() and the size and position queries;
// the text helpers here sit on top of write(). Not synchronised: one owner.
#pragma once

#include <cstdint>

#include "foundation/core/KString.h"

namespace Kelo {

class KOutputStream {
public:
    KOutputStream() = default;
    explicit KOutputStream(const KString& streamName) : name(streamName) {}
    virtual ~KOutputStream() = default;

    KOutputStream(const KOutputStream&) = delete;
    KOutputStream& operator=(const KOutputStream&) = delete;

    /** Writes length bytes; false when not all of them could be written. */
    virtual bool write(const void* data, int length) = 0;
    /** Bytes held by the target: the file's size, or the bytes in the memory buffer. */
    virtual int64_t size() const = 0;
    /** Where the next byte goes; -1 when unknown. */
    virtual int64_t position() const = 0;
    /** Bytes written through this stream since it was opened or reset. */
    virtual int64_t bytesWritten() const = 0;
    /** Room reserved for data: the memory buffer's capacity; -1 for a file (unbounded). */
    virtual int64_t capacity() const = 0;

    bool writeText(const KString& text) { return writeChars(text.c_str(), text.length()); }
    bool writeChar(char c) { return write(&c, 1); }
    /** A length below 0 means up to the NUL. */
    bool writeChars(const char* text, int length = -1);
    /** Writes the line-end string. */
    bool writeLineEnd() { return writeText(lineEnd); }
    /** Writes c followed by the line end. */
    bool writeCharLine(char c) { return writeChar(c) && writeLineEnd(); }

    const KString& getName() const { return name; }
    void setName(const KString& newName) { name = newName; }
    void setLineEnd(const KString& text) { lineEnd = text; }

private:
    KString name;
    KString lineEnd{"\r\n"};
};

}  // namespace Kelo
