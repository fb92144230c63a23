/*
 * Appends time-stamped lines to a log file under one mutex and opens it lazily. writeLine() opens
 * through ensureOpen(), writes and flushes, and closes the FILE on any error so the next attempt
 * starts afresh. ensureOpen() drops a handle whose file was unlinked, rotates one past rotateSize,
 * and switches once to the fallback path when the primary fails. openSafely() and rotate() refuse
 * links, non-regular files and files of other users.
 */
#include "app/TMasterLogFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SettingsPaths.h"

namespace Pk {

using Kelo::KMutexLock;
using Kelo::KString;

TMasterLogFile::~TMasterLogFile()
{
    close();
}

void TMasterLogFile::setPath(const KString& primary, const KString& fallback)
{
    KMutexLock lock(mutex);
    // A new path closes the current file, so the next append opens the new one, and the fallback
    // switch is forgotten.
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    primaryPath = primary;
    fallbackPath = fallback;
    usingFallback = false;
}

KString TMasterLogFile::currentPath() const
{
    KMutexLock lock(mutex);
    return activePath();
}

bool TMasterLogFile::hasPath() const
{
    KMutexLock lock(mutex);
    return primaryPath.isNotEmpty();
}

void TMasterLogFile::setRotateSize(long bytes)
{
    KMutexLock lock(mutex);
    rotateSize = bytes;
}

void TMasterLogFile::setNoticeHandler(std::function<void(const KString&)> handler)
{
    KMutexLock lock(mutex);
    noticeHandler = std::move(handler);
}

void TMasterLogFile::close()
{
    KMutexLock lock(mutex);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

KString TMasterLogFile::rotatedPath(const KString& path)
{
    // E.g. "/tmp/pk.log" gives "/tmp/pk1.log".
    return path.withoutExtension() + "1" + path.extension();
}

void TMasterLogFile::append(const KString& text)
{
    // The time stamp is taken before the mutex, so it records when the caller logged, not when the
    // file was free.
    KString line = KString::nowText() + ": " + text + "\n";
    KMutexLock lock(mutex);
    if (primaryPath.isEmpty())
        return;
    if (!writeLine(line))
        writeLine(line);  // the file was closed on failure: one fresh try
}

bool TMasterLogFile::writeLine(const KString& line)
{
    if (!ensureOpen())
        return false;
    if (std::fputs(line.c_str(), file) < 0 || std::fflush(file) != 0) {
        std::fclose(file);
        file = nullptr;
        return false;
    }
    return true;
}

// Opens the file when needed, first closing one that vanished or whose position
// cannot be read, and rotating one that grew too large.
bool TMasterLogFile::ensureOpen()
{
    if (file) {
        struct stat st {};
        // st_nlink 0 means the file was deleted while open. Closing it makes the open below
        // recreate the file at the path.
        if (std::ftell(file) < 0 || fstat(fileno(file), &st) != 0 || st.st_nlink == 0) {
            std::fclose(file);
            file = nullptr;
        } else if (st.st_size > rotateSize) {
            std::fclose(file);
            file = nullptr;
            KString problem;
            if (!rotate(activePath(), problem)) {
                // A failed rotation on the fallback path gives up. On the primary path it switches
                // to the fallback, which the open below then uses.
                if (usingFallback)
                    return false;
                switchToFallback(problem);
            }
        }
    }
    if (file)
        return true;
    KString problem;
    if (openSafely(activePath(), problem))
        return true;
    // There is only one switch: once on the fallback, or without one, a failed open drops the line
    // (append() tries once more).
    if (usingFallback || fallbackPath.isEmpty())
        return false;
    switchToFallback(problem);
    return openSafely(activePath(), problem);
}

void TMasterLogFile::switchToFallback(const KString& problem)
{
    usingFallback = true;
    Kelo::makePrivateDirectory(fallbackPath.directory());
    if (noticeHandler)
        noticeHandler(KString::formatted("Log file %s is not usable (%s); logging to %s instead.",
                                         primaryPath.c_str(), problem.c_str(), fallbackPath.c_str()));
}

bool TMasterLogFile::openSafely(const KString& path, KString& problem)
{
    if (path.isEmpty()) {
        problem = "no path";
        return false;
    }
    // O_NOFOLLOW fails with ELOOP on a symbolic link, and O_APPEND puts each write at the current
    // end. Mode 0600 applies only when the file is created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        problem = errno == ELOOP ? KString("it is a symbolic link") : KString(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "not a regular file";
        ::close(fd);
        return false;
    }
    // A file of the same name created by someone else is never written to.
    if (st.st_uid != geteuid()) {
        problem = "owned by another user";
        ::close(fd);
        return false;
    }
    // A file we created ourselves earlier may carry a wider mode: tighten it.
    if ((st.st_mode & 077) != 0)
        fchmod(fd, 0600);
    file = fdopen(fd, "a");
    if (!file) {
        problem = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // A file already over the limit when opened is rotated, and the recursive call opens a fresh
    // one at the same path.
    if (st.st_size > rotateSize) {
        std::fclose(file);
        file = nullptr;
        if (!rotate(path, problem))
            return false;
        return openSafely(path, problem);
    }
    return true;
}

// Moves path to its rotated name, replacing an older rotated file of ours. A
// rotated name held by another user, or a link there, stops the rotation.
bool TMasterLogFile::rotate(const KString& path, KString& problem)
{
    KString old = rotatedPath(path);
    struct stat st {};
    // lstat examines the name itself, so a link at the rotated name counts as non-regular and is
    // refused.
    if (lstat(old.c_str(), &st) == 0) {
        if (st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
            problem = KString("cannot replace ") + old;
            return false;
        }
        if (::unlink(old.c_str()) != 0) {
            problem = KString("cannot remove ") + old + ": " + std::strerror(errno);
            return false;
        }
    }
    if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
        problem = "owned by another user";
        return false;
    }
    if (::rename(path.c_str(), old.c_str()) != 0) {
        problem = KString("cannot rename: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace Pk
