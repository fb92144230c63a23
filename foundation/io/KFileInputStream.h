// KFileInputStream: an input stream from a file on disk, opened with mode "rb".
// The stream owns its FILE and closes it in its destructor. Not synchronised.
#pragma once

#include <cstdio>

#include "foundation/io/KInputStream.h"

namespace Kelo {

class KFileInputStream : public KInputStream {
public:
    KFileInputStream() = default;
    /** Opens the file at once; isOpen() tells whether that worked. */
    explicit KFileInputStream(const KString& filePath);
    ~KFileInputStream() override;

    /** Opens path for reading; a directory is refused. Closes a file open before. */
    bool open(const KString& filePath);
    void close();
    bool isOpen() const { return file != nullptr; }

    int read(void* buffer, int length) override;
    /** The file size minus the current position; 0 for pipes and devices. */
    int64_t available() const override;
    bool failed() const override { return readFailed; }

private:
    KString path;
    FILE* file = nullptr;
    bool readFailed = false;
};

}  // namespace Kelo
