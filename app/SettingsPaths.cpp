/*
 * Finds the Linux locations the program needs: the home directory, the per-user and system-wide
 * settings files and the running executable. It also creates a private (0700) directory chain on
 * demand.
 */
#include "app/SettingsPaths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelo {

KString homeDirectory()
{
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls through to the account database.
    if (home && *home)
        return KString(home);
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return KString(found->pw_dir);
    return KString("~");
}

KString userSettingsDirectory()
{
    return homeDirectory() + "/.Kelo";
}

KString settingsPath(const KString& fileName, bool common)
{
    if (common)
        return KString("/etc/Kelo/") + fileName;
    return userSettingsDirectory() + "/" + fileName;
}

KString executablePath()
{
    char buffer[4146];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return KString();
    return KString(buffer, static_cast<int>(n));
}

bool makePrivateDirectory(const KString& dir)
{
    if (dir.isEmpty())
        return false;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    KString parent = dir.directory();
    // Parents are created first by recursion, which stops once directory() gives an empty or
    // unchanged path. The mkdir below alone decides the result.
    if (parent.isNotEmpty() && !parent.equals(dir))
        makePrivateDirectory(parent);
    // EEXIST counts as success, since the directory may appear between the stat and the mkdir.
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace Kelo
