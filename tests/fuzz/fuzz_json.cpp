// Fuzz target for the JSON parser and writer: any bytes are parsed as one value
// and as a document. A value that parses is written in both layouts and parsed
// again. Aborts when a written text does not parse, when writing what came back
// does not give the same text again, or when the second tree differs from the
// first although the written form carries it exactly.
//
// The written form carries a tree exactly unless it holds a double (written with
// twenty decimals, so tiny values lose digits) or a text that is not strict
// UTF-8 (stray bytes are written as the Latin-1 character of their value, and
// separately encoded surrogate halves come back as one character). For those
// only the written text must be stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/core/KList.h"
#include "foundation/json/KVar.h"

using namespace Kelo;

namespace {

bool isStrictUtf8(const KString& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned char* end = p + text.length();
    while (p < end) {
        unsigned char b = *p;
        int n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80)
            n = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            n = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else
            return false;
        if (end - p < n)
            return false;
        for (int i = 1; i < n; ++i)
            if (p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xBF))
                return false;
        p += n;
    }
    return true;
}

/** True when writing and parsing again must give an equal tree. */
bool carriedExactly(const KVar& root)
{
    KList<const KVar*> pending;
    pending.add(&root);
    while (!pending.isEmpty()) {
        const KVar* v = pending[pending.size() - 1];
        pending.removeRange(pending.size() - 1, 1);
        switch (v->kind()) {
        case KVar::KindDouble: return false;
        case KVar::KindText:
            if (!isStrictUtf8(v->toString()))
                return false;
            break;
        case KVar::KindObject:
            for (int i = 0; i < v->count(); ++i) {
                if (!isStrictUtf8(v->memberName(i)))
                    return false;
                pending.add(&v->memberAt(i));
            }
            break;
        case KVar::KindArray:
            for (int i = 0; i < v->count(); ++i)
                pending.add(&v->item(i));
            break;
        default: break;
        }
    }
    return true;
}

[[noreturn]] void failure(const char* what, const KString& text)
{
    std::fprintf(stderr, "fuzz_json: %s\n%s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    int length = static_cast<int>(size);

    KVar document;
    KResult documentResult = document.parseDocument(text, length);
    if (documentResult.failed() && documentResult.message.isEmpty())
        failure("document failure without a message", KString());

    KVar first;
    KResult result = first.parse(text, length);
    if (result.failed()) {
        if (result.message.isEmpty())
            failure("failure without a message", KString());
        first.toText(KVar::Compact);  // what was read so far must still write
        return 0;
    }

    bool exact = carriedExactly(first);
    for (int flags : {int(KVar::Readable), int(KVar::Compact)}) {
        KString written = first.toText(flags);
        KVar second;
        KResult again = second.parse(written);
        if (again.failed())
            failure(again.message.c_str(), written);
        if (!second.toText(flags).equals(written))
            failure("written text is not stable", written);
        if (exact && !second.equals(first))
            failure("tree changed in a round trip", written);
    }
    return 0;
}
