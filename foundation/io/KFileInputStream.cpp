#include "foundation/io/KFileInputStream.h"

#include <sys/stat.h>

namespace Kelo {

KFileInputStream::KFileInputStream(const KString& filePath)
{
    open(filePath);
}

KFileInputStream::~KFileInputStream()
{
    close();
}

bool KFileInputStream::open(const KString& filePath)
{
    close();
    path = filePath;
    setName(filePath);
    readFailed = false;
    if (path.isEmpty())
        return false;
    file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // fopen accepts a directory on Linux and only the first read fails; refuse it
    // here so that callers get "cannot open" instead of an empty file.
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    return true;
}

void KFileInputStream::close()
{
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

int KFileInputStream::read(void* buffer, int length)
{
    if (!file || !buffer || length <= 0)
        return 0;
    size_t n = std::fread(buffer, 1, static_cast<size_t>(length), file);
    if (n < static_cast<size_t>(length) && std::ferror(file))
        readFailed = true;
    return static_cast<int>(n);
}

int64_t KFileInputStream::available() const
{
    if (!file)
        return 0;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    off_t at = ftello(file);
    if (at < 0 || at >= st.st_size)
        return 0;
    return static_cast<int64_t>(st.st_size - at);
}

}  // namespace Kelo
