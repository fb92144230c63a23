// KFileOutputStream: an output stream into a file on disk through a C FILE. The
// stream owns its FILE and closes it in its destructor. Not synchronised.
#pragma once

#include <cstdio>

#include "foundation/io/KOutputStream.h"

namespace Kelo {

class KFileOutputStream : public KOutputStream {
public:
    KFileOutputStream() = default;
    explicit KFileOutputStream(const KString& filePath);
    ~KFileOutputStream() override;

    /**
     * Opens the path with mode "wb" (or "ab" with append). Does nothing and
     * succeeds when the file is already open; fails for an empty path.
     */
    bool open(bool append = false);
    /**
     * Creates the file at the path, failing when any entry of that name exists
     * already (exclusive create; a symbolic link is not followed). Used for
     * temporary files so that two writers never share one.
     */
    bool createNew();
    /** Closes the file; false when buffered data could not be written out. */
    bool close();
    bool isOpen() const { return file != nullptr; }

    /** A new path closes an open file first. */
    void setPath(const KString& newPath);

    /** Hands buffered data to the operating system. */
    bool flush();
    /** Flushes and waits until the data is on the storage device (fsync). */
    bool sync();
    /** The descriptor of the open file, -1 when closed. */
    int fileDescriptor() const;

    bool write(const void* data, int length) override;
    int64_t size() const override;
    int64_t position() const override;
    int64_t bytesWritten() const override { return written; }
    int64_t capacity() const override { return -1; }

private:
    KString path;
    FILE* file = nullptr;
    int64_t written = 0;
};

}  // namespace Kelo
