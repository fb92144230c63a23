// KVarWriter: writes a KVar as JSON text in one of the two fixed layouts, so
// that equal values always give byte-equal texts. Compact: no line ends and no
// blanks. Readable: one member or item per line, indented by two blanks per
// level, with the given line end.
//
// The tree is walked with an explicit stack: values built in code may be
// nested arbitrarily deep (the readable layout then grows with the square of
// the depth, as every line carries its indentation).
#pragma once

#include "foundation/json/KVar.h"
#include "foundation/json/KVarTextBuffer.h"

namespace Kelo {

class KVarWriter {
public:
    KVarWriter(KVarTextBuffer& output, bool compact, const char* lineEnd = "\r\n");

    void write(const KVar& value);

    /** A text between double quotes with the writer's escapes (exposed for tests). */
    static void writeQuoted(KVarTextBuffer& out, const KString& text);

private:
    KVarTextBuffer& out;
    bool compact;
    const char* lineEnd;

    /** Writes a value that is not a non-empty container. */
    void writeLeaf(const KVar& value);
    /** Writes the opening bracket of a non-empty container; false for anything else. */
    bool openContainer(const KVar& value);
    void indent(int depth);
};

}  // namespace Kelo
