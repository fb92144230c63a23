// Test helpers for the file tests: a fresh directory under /tmp, removed with
// everything in it when the test ends, and whole-file read and write.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <dirent.h>
#include <string>
#include <vector>

class IoScratchDirectory {
public:
    IoScratchDirectory()
    {
        char pattern[] = "/tmp/kelo-io-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~IoScratchDirectory()
    {
        if (!path.empty())
            nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    IoScratchDirectory(const IoScratchDirectory&) = delete;
    IoScratchDirectory& operator=(const IoScratchDirectory&) = delete;

    /** The directory + "/" + name. */
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;

private:
    static int removeEntry(const char* entry, const struct stat*, int, struct FTW*)
    {
        std::remove(entry);
        return 0;
    }
};

inline bool ioWriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

/** The file's bytes; "<missing>" when it cannot be opened. */
inline std::string ioReadFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    std::string bytes;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    std::fclose(f);
    return bytes;
}

/** Names in the directory, "." and ".." left out. */
inline std::vector<std::string> ioListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}
