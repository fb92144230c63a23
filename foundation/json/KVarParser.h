// KVarParser: reads JSON text into a KVar. It accepts what the program's peers
// send beyond strict JSON (single-quoted strings, blanks after a minus sign,
// leading zeros, a comma before a closing bracket) and reports the first error
// with its fixed text and an excerpt of the input.
//
// Nested arrays and objects are tracked on an explicit stack, not by
// recursion, so documents from outside can be parsed on threads with small
// stacks; nesting deeper than KVar::maxParseDepth is refused.
#pragma once

#include "foundation/core/KList.h"
#include "foundation/json/KResult.h"
#include "foundation/json/KVar.h"

namespace Kelo {

class KVarParser {
public:
    /** The text ends after length bytes or at the first NUL, whichever comes first. */
    KVarParser(const char* data, int length);
    ~KVarParser();
    KVarParser(const KVarParser&) = delete;
    KVarParser& operator=(const KVarParser&) = delete;

    /** Any single value, then only white space. */
    KResult parseValue(KVar& target);
    /** An object or an array (empty text: an empty value); what follows is not examined. */
    KResult parseDocument(KVar& target);

private:
    class MemberIndex;
    struct Frame {
        KVar* target;
        bool afterItem;
        MemberIndex* index;  // hash of the member names of a large object, else null
    };
    enum Start { Scalar, Opens, Failed };

    const char* pos;
    const char* end;
    KList<Frame> frames;
    KResult error;

    KResult readInto(KVar& root);
    bool stepArray(Frame& frame);
    bool stepObject(Frame& frame);
    bool stepAfterItem(Frame& frame, char close, const char* expected);
    bool closeIfAt(char close);
    bool open(KVar& container);
    void popFrame();

    Start readValue(KVar& out);
    bool readNumber(KVar& out, bool negative);
    bool readString(KString& out);
    bool readUnicodeEscape(unsigned& codeUnit);
    void skipWhiteSpace();

    bool fail(const char* message);
    bool failAt(const char* message, const char* at);
    KString excerpt(const char* at) const;
};

}  // namespace Kelo
