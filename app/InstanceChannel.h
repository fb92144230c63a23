// InstanceChannel: keeps one running copy of the program per user and carries a
// second start's command line to it.
//
// The running copy holds an exclusive lock on a file in a private directory
// (mode 0700, owned by the user: $XDG_RUNTIME_DIR/<name> or /tmp/<name>-<uid>)
// and listens on a Unix domain socket beside it. A second start finds the lock
// taken, connects, sends its command line and ends. The listener accepts only
// peers of the same user id and messages up to maxMessageBytes; a socket left by
// a crashed run is replaced, since the lock died with that run.
//
// Threads: claim(), forward() and the destructor run on the caller's thread (the
// message thread); the handler runs on the channel's own listener thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "foundation/core/KString.h"

namespace Kelo {

class InstanceChannel {
public:
    enum class Role { Primary, Secondary, Unavailable };
    using Handler = std::function<void(const KString& commandLine)>;

    static constexpr int maxMessageBytes = 64 * 1024;

    /** name: a file-name-safe program name; directory: "" for the default location. */
    explicit InstanceChannel(const KString& name, const KString& directory = KString());
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    /**
     * Tries to become the running copy. Primary: the lock is ours and the listener
     * runs. Secondary: another copy holds the lock. Unavailable: the private
     * directory or socket cannot be used safely (see lastError()); the caller runs
     * without single-instance handling.
     */
    Role claim(Handler handler);

    /** Sends commandLine to the running copy, retrying for up to timeoutMs while it starts up. */
    bool forward(const KString& commandLine, int timeoutMs = 3000);

    const KString& lastError() const { return error; }
    KString socketPath() const { return directory + "/socket"; }

    /** The default private directory for name. */
    static KString defaultDirectory(const KString& name);

private:
    KString directory;
    KString error;
    int lockFd = -1;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread listener;
    Handler handler;

    bool preparePrivateDirectory();
    void listen();
    void serveOne(int fd);
    void stopListener();
};

}  // namespace Kelo
