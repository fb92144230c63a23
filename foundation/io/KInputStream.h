// KInputStream: the byte source the foundation reads through (INI files, line
// lists). Subclasses supply read() and available(). Not synchronised: one owner.
#pragma once

#include <cstdint>

#include "foundation/core/KString.h"

namespace Kelo {

class KInputStream {
public:
    KInputStream() = default;
    explicit KInputStream(const KString& streamName) : name(streamName) {}
    virtual ~KInputStream() = default;

    KInputStream(const KInputStream&) = delete;
    KInputStream& operator=(const KInputStream&) = delete;

    /** Reads up to length bytes into buffer; the count read, 0 at the end (or on an error). */
    virtual int read(void* buffer, int length) = 0;
    /** Bytes left to read; 0 when unknown (a pipe) or at the end. */
    virtual int64_t available() const = 0;
    /** True once a read failed for another reason than the end of the data. */
    virtual bool failed() const { return false; }

    const KString& getName() const { return name; }
    void setName(const KString& newName) { name = newName; }

private:
    KString name;
};

}  // namespace Kelo
