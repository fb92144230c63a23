/*
 * Free functions over paths built on POSIX calls: existence checks, delete, copy, rename with
 * retries, recursive directory creation, modification time, temporary names and directory sync.
 * makeTempName builds candidates from a directory, a base and an extension, and tests each with
 * entryExists. So a name taken by any entry is skipped, including a dangling symbolic link.
 */
#include "foundation/io/KFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/KTime.h"

namespace Kelo {

bool fileExists(const KString& path)
{
    struct stat st;
    return path.isNotEmpty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool directoryExists(const KString& path)
{
    struct stat st;
    return path.isNotEmpty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entryExists(const KString& path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as an entry even when its target is
    // gone. fileExists and directoryExists use stat instead.
    return path.isNotEmpty() && lstat(path.c_str(), &st) == 0;
}

bool deleteFile(const KString& path)
{
    return path.isNotEmpty() && std::remove(path.c_str()) == 0;
}

bool copyFile(const KString& from, const KString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    // Opening the target with "wb" would truncate the source when both are the
    // same file.
    struct stat a, b;
    if (stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return S_ISREG(a.st_mode);
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char block[8192];
    bool ok = true;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    // A read error, or a failing close of the target, also fails the copy; the partly written
    // target stays in place.
    if (std::ferror(in))
        ok = false;
    std::fclose(in);
    if (std::fclose(out) != 0)
        ok = false;
    return ok;
}

bool moveFile(const KString& from, const KString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    // Up to five rename attempts, with a 1 ms pause after each failure.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (std::rename(from.c_str(), to.c_str()) == 0)
            return true;
        sleepMs(1);
    }
    return false;
}

bool makeDirectories(const KString& path)
{
    if (path.isEmpty())
        return false;
    if (directoryExists(path))
        return true;
    // Create every prefix that ends before a "/", then the whole path.
    const char* text = path.c_str();
    int n = path.length();
    for (int i = 1; i <= n; ++i) {
        if (i < n && text[i] != '/')
            continue;
        // A slash right after another slash would repeat the previous prefix, so it is skipped.
        // Example: "/a/b" creates "/a" and then "/a/b"; the root alone is never created because i
        // starts at 1.
        if (text[i - 1] == '/')
            continue;
        KString prefix = path.left(i);
        // EEXIST is tolerated here, and the final check catches an existing entry that is not a
        // directory.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return directoryExists(path);
}

bool fileTime(const KString& path, struct tm& localTime, int& size)
{
    struct stat st;
    if (path.isEmpty() || stat(path.c_str(), &st) != 0)
        return false;
    time_t t = st.st_mtime;
    if (!localtime_r(&t, &localTime))
        return false;
    // Sizes above 2^31-1 come back as -1.
    size = st.st_size > 0x7FFFFFFF ? -1 : static_cast<int>(st.st_size);
    return true;
}

KString tempDirectory()
{
    return KString("/tmp");
}

namespace {

// Temporary names only need to avoid collisions, so a per-thread generator
// seeded from the system's entropy is enough; rand() stays untouched for MUIDs.
// A child of fork() inherits the generator's state, so it reseeds when the
// process id changes.
KString randomPart()
{
    static const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator;
    thread_local pid_t seededFor = 0;
    pid_t pid = getpid();
    if (seededFor != pid) {
        std::random_device device;
        std::seed_seq seed{device(), device(), static_cast<unsigned>(pid), static_cast<unsigned>(time(nullptr))};
        generator.seed(seed);
        seededFor = pid;
    }
    char text[7];
    for (int i = 0; i < 6; ++i)
        text[i] = symbols[generator() % 36];
    text[6] = 0;
    return KString(text);
}

}  // namespace

KString makeTempName(const KString& pathOrDirectory)
{
    KString directory("/tmp"), base("temp"), extension(".tmp");
    if (pathOrDirectory.isNotEmpty()) {
        if (directoryExists(pathOrDirectory))
            directory = pathOrDirectory;
        else {
            directory = pathOrDirectory.directory();
            if (directory.isEmpty())
                directory = "/tmp";
            KString name = pathOrDirectory.baseName();
            // For a path that is not an existing directory, the name goes into its directory (or
            // /tmp if it has none) and uses its base name plus "_tmp" and its extension, if it has
            // one.
            base = name.isEmpty() ? KString("temp") : name + "_tmp";
            KString ext = pathOrDirectory.extension();
            if (ext.isNotEmpty())
                extension = ext;
        }
    }
    if (!directory.endsWith("/"))
        directory += "/";
    KString name;
    // 36^6 names: a free one turns up at once in practice; the bound only keeps a
    // pathological directory from holding the caller forever.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // After 1000 taken names, the last candidate is returned as it is.
        name = directory + base + randomPart() + extension;
        if (!entryExists(name))
            break;
    }
    return name;
}

bool syncDirectory(const KString& path)
{
    // An empty path syncs the current directory; O_DIRECTORY makes open fail for anything that is
    // not a directory.
    int fd = ::open(path.isEmpty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace Kelo
