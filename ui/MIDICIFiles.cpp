/*
 * Saves JSON files for the views and picks where they go. chooseSaveFile opens the dialog at the
 * path in a "Tessarin" setting and passes the chosen path to its callback. saveJson turns a KVar
 * into readable text and writes it with writeFileAtomically. Only a successful save writes that
 * same setting, so the next dialog opens at the file saved last. A failed save logs the error,
 * shows an error box and leaves both the setting and the target file as they were.
 */
#include "ui/MIDICIFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/ApplicationSettings.h"
#include "foundation/log/KLog.h"
#include "ui/KMessageBox.h"

namespace KeloUI::MIDICIFiles {

Kelo::KString homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
    return "~";
}

bool writeFileAtomically(const Kelo::KString& path, const std::string& text, Kelo::KString& reason)
{
    if (path.isEmpty()) {
        reason = "no file name";
        return false;
    }
    // The temporary file sits next to the target, so the final rename stays within one filesystem;
    // for "/a/b.json" mkstemp replaces the six X's to give something like "/a/b.json.tmp-k3Zq9x".
    std::string pattern = std::string(path.c_str()) + ".tmp-XXXXXX";
    // mkstemp rewrites its template in place, so it needs a writable, null-terminated copy rather
    // than the std::string's buffer.
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // Used only while fd is still open: it closes fd and removes the temporary file, so a failure
    // leaves nothing behind.
    auto fail = [&](int error) {
        reason = std::strerror(error);
        ::close(fd);
        ::unlink(temp.data());
        return false;
    };
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; an EINTR interruption
    // retries the same chunk.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp makes the file private: a replaced file keeps its permissions, a
    // new one gets those of a file the user's tools write.
    struct stat existing {};
    ::fchmod(fd, ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
    // Flushing before the rename means the name never points at a file whose data is not yet on
    // disk.
    if (::fsync(fd) != 0)
        return fail(errno);
    // fd is closed here whatever close returns, so this path unlinks directly instead of calling
    // fail, which would close it again.
    if (::close(fd) != 0) {
        reason = std::strerror(errno);
        ::unlink(temp.data());
        return false;
    }
    if (::rename(temp.data(), path.c_str()) != 0) {
        reason = std::strerror(errno);
        ::unlink(temp.data());
        return false;
    }
    return true;
}

bool saveJson(const Kelo::KVar& value, const Kelo::KString& path, const char* settingKey,
              const juce::String& errorText, juce::String* shownError)
{
    const Kelo::KString text = value.toText(Kelo::KVar::Readable);
    Kelo::KString reason;
    if (!writeFileAtomically(path, std::string(text.c_str(), static_cast<size_t>(text.length())), reason)) {
        Kelo::reportError("error writing file %s: %s", path.c_str(), reason.c_str());
        const juce::String text = errorText + "\n\n" + juce::String::fromUTF8(path.c_str()) + ": " +
                                  juce::String::fromUTF8(reason.c_str());
        if (shownError)
            *shownError = text;
        KMessageBox::showError(text);
        return false;
    }
    Kelo::ApplicationSettings::getInstance()->setString("Tessarin", settingKey, path);
    return true;
}

void chooseSaveFile(const char* settingKey, std::function<void(const Kelo::KString&)> onChosen)
{
    Kelo::KString start = Kelo::ApplicationSettings::getInstance()->getString("Tessarin", settingKey);
    if (start.isEmpty())
        start = homeDirectory();
    // The dialog lives until it has answered.
    auto chooser = std::make_shared<juce::FileChooser>("Select File", juce::File(juce::String::fromUTF8(start.c_str())),
                                                       "*.json");
    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                      juce::FileBrowserComponent::warnAboutOverwriting;
    chooser->launchAsync(flags, [chooser, onChosen](const juce::FileChooser& done) {
        const juce::File file = done.getResult();
        // A cancelled dialog gives the default File, so onChosen is not called.
        if (file != juce::File())
            onChosen(Kelo::KString(file.getFullPathName().toRawUTF8()));
    });
}

}  // namespace KeloUI::MIDICIFiles
