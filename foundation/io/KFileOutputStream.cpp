/*
 * Writes bytes through a C FILE opened on the stored path. open truncates or appends, and
 * createNew refuses any existing entry. close, setPath and the destructor end the FILE. written
 * counts the bytes fwrite accepted since the last open, while size and position ask the file
 * itself.
 */
#include "foundation/io/KFileOutputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelo {

KFileOutputStream::KFileOutputStream(const KString& filePath) : KOutputStream(filePath), path(filePath) {}

KFileOutputStream::~KFileOutputStream()
{
    close();
}

bool KFileOutputStream::open(bool append)
{
    // An already open file is kept as it is, whatever append asks for.
    if (file)
        return true;
    if (path.isEmpty())
        return false;
    file = std::fopen(path.c_str(), append ? "ab" : "wb");
    written = 0;
    return file != nullptr;
}

bool KFileOutputStream::createNew()
{
    if (file)
        return false;
    if (path.isEmpty())
        return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    file = fdopen(fd, "wb");
    // When fdopen fails, the descriptor is closed and the file just created is removed, so a
    // failed createNew leaves no entry behind.
    if (!file) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    written = 0;
    return true;
}

bool KFileOutputStream::close()
{
    if (!file)
        return true;
    bool ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
}

void KFileOutputStream::setPath(const KString& newPath)
{
    if (newPath.equals(path))
        return;
    close();
    path = newPath;
    setName(newPath);
}

bool KFileOutputStream::flush()
{
    return file && std::fflush(file) == 0;
}

bool KFileOutputStream::sync()
{
    if (!flush())
        return false;
    int fd = fileno(file);
    // fsync is retried when a signal interrupts it; any other error fails the call.
    while (fsync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

int KFileOutputStream::fileDescriptor() const
{
    return file ? fileno(file) : -1;
}

bool KFileOutputStream::write(const void* data, int length)
{
    // A zero length succeeds with nothing written, and a negative length fails.
    if (length <= 0)
        return length == 0;
    if (!file || !data)
        return false;
    size_t n = std::fwrite(data, 1, static_cast<size_t>(length), file);
    // A partial write still adds the bytes that went through.
    written += static_cast<int64_t>(n);
    return n == static_cast<size_t>(length);
}

int64_t KFileOutputStream::size() const
{
    if (!file)
        return -1;
    // Buffered bytes count as written: flush so that the size includes them.
    std::fflush(file);
    struct stat st;
    if (fstat(fileno(file), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t KFileOutputStream::position() const
{
    if (!file)
        return -1;
    return static_cast<int64_t>(ftello(file));
}

}  // namespace Kelo
