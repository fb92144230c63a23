// The master's log file: one line per call, "YYYY-MM-DD hh:mm:ss: text", rotated
// to the name with "1" before the extension when it grows past the rotate size.
//
// The default path lies in /tmp, a directory every user can write and whose file
// names anyone can predict. The file is therefore opened without following
// symbolic links, created with mode 0600, and never appended to, renamed or
// deleted when another user owns it. When the primary path is not usable the
// lines go to the fallback path (in the user's own settings directory) instead,
// and that is announced once through the notice callback.
//
// append() may be called from any thread; the object's own mutex guards the file.
#pragma once

#include <cstdio>
#include <functional>

#include "foundation/core/KMutex.h"
#include "foundation/core/KString.h"

namespace Pk {

class TMasterLogFile {
public:
    static constexpr long defaultRotateSize = 0x40000;  // 262144 bytes

    TMasterLogFile() = default;
    ~TMasterLogFile();
    TMasterLogFile(const TMasterLogFile&) = delete;
    TMasterLogFile& operator=(const TMasterLogFile&) = delete;

    void setPath(const Kelo::KString& primary, const Kelo::KString& fallback);
    /** The path lines currently go to ("" when none is set). */
    Kelo::KString currentPath() const;
    bool hasPath() const;
    void setRotateSize(long bytes);
    /** Receives the one-time notice that the fallback path is used. */
    void setNoticeHandler(std::function<void(const Kelo::KString&)> handler);

    /** Appends one line with the local date and time; a failed write is retried once. */
    void append(const Kelo::KString& text);
    void close();

    /** "<dir>/<base>1<ext>" for "<dir>/<base><ext>". */
    static Kelo::KString rotatedPath(const Kelo::KString& path);

private:
    mutable Kelo::KMutex mutex;
    Kelo::KString primaryPath, fallbackPath;
    bool usingFallback = false;
    FILE* file = nullptr;
    long rotateSize = defaultRotateSize;
    std::function<void(const Kelo::KString&)> noticeHandler;

    bool writeLine(const Kelo::KString& line);
    bool ensureOpen();
    bool openSafely(const Kelo::KString& path, Kelo::KString& problem);
    bool rotate(const Kelo::KString& path, Kelo::KString& problem);
    void switchToFallback(const Kelo::KString& problem);
    const Kelo::KString& activePath() const { return usingFallback ? fallbackPath : primaryPath; }
};

}  // namespace Pk
