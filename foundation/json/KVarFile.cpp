// KVar's file functions: loading a JSON document from a file and saving the
// written form to one. Callable from any thread that owns the KVar.
#include <cstdlib>
#include <new>

#include "foundation/io/KFileOutputStream.h"
#include "foundation/io/KReadFile.h"
#include "foundation/json/KVar.h"
#include "foundation/json/KVarTextBuffer.h"
#include "foundation/json/KVarWriter.h"

namespace Kelo {

KResult KVar::loadFile(const KString& path)
{
    int length = 0;
    int allocated = 0;
    KString readError;
    char* data = readFile(path, length, allocated, readError);
    if (!data) {
        *this = KVar();
        return KResult::error(KString("error reading file: ") + path);
    }
    KResult result = parseDocument(data, length);
    std::free(data);
    return result;
}

KResult KVar::saveFile(const KString& path, int flags) const
{
    try {
        KVarTextBuffer text(1024);
        KVarWriter writer(text, (flags & Compact) != 0);
        writer.write(*this);
        KFileOutputStream file(path);
        if (!file.open())
            return KResult::failure();
        // A failed write or close must not pass for a saved file.
        bool written = file.write(text.bytes(), text.size());
        bool closed = file.close();
        return written && closed ? KResult::success() : KResult::failure();
    } catch (const std::bad_alloc&) {
        return KResult::failure();
    }
}

}  // namespace Kelo
