/*
 * Implements single-instance handling with an flock-held lock file and a Unix stream socket in a
 * private directory. claim() prepares the directory and takes the lock without blocking. On
 * success it binds the socket and starts a listener thread that polls it together with an eventfd
 * used only to wake it for shutdown. Each connection carries a four-byte little-endian length and
 * that many bytes of command line, answered with one acknowledgement byte. forward() is the
 * sending side for a copy that found the lock held, and stopListener() and the destructor undo
 * claim() in reverse order.
 */
#include "app/InstanceChannel.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "foundation/core/KTime.h"

namespace Kelo {

namespace {

// How long the listener waits for each chunk of a peer's message before dropping the connection.
constexpr int peerReadTimeoutMs = 2000;
constexpr char ackByte = 'K';

KString errnoText(const char* what)
{
    return KString::formatted("%s: %s", what, std::strerror(errno));
}

// Reads exactly n bytes, giving up after timeoutMs without progress.
bool readFully(int fd, void* buffer, size_t n, int timeoutMs)
{
    // The timeout applies to each wait, not to the total; poll returning 0 is a timeout and recv
    // returning 0 a closed peer, and both fail.
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        struct pollfd pfd {fd, POLLIN, 0};
        int r = poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeFully(int fd, const void* buffer, size_t n)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of raising SIGPIPE.
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

bool fillAddress(const KString& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so on Linux, where it holds 108 bytes, the path
    // may have at most 107 characters.
    if (path.length() >= static_cast<int>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), static_cast<size_t>(path.length()) + 1);
    return true;
}

}  // namespace

KString InstanceChannel::defaultDirectory(const KString& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime directory is used only when absolute, a directory, owned by the effective user
    // and closed to group and others; otherwise name "app" for uid 1000 gives "/tmp/app-1000".
    if (runtime && *runtime == '/') {
        struct stat st {};
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
            return KString(runtime) + "/" + name;
    }
    return KString::formatted("/tmp/%s-%u", name.c_str(), static_cast<unsigned>(geteuid()));
}

InstanceChannel::InstanceChannel(const KString& name, const KString& dir)
    : directory(dir.isNotEmpty() ? dir : defaultDirectory(name))
{
}

InstanceChannel::~InstanceChannel()
{
    // The listener thread polls listenFd, so it is stopped before the socket is closed; only the
    // copy that bound the socket unlinks its file, and the lock goes last.
    stopListener();
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(socketPath().c_str());
    }
    if (lockFd >= 0)
        ::close(lockFd);  // releases the lock
}

// The directory must be ours alone: a real directory (not a link), owned by us,
// with no access for group or others. Anything else may be another user's trap.
bool InstanceChannel::preparePrivateDirectory()
{
    // An existing path is accepted here and checked below; lstat rather than stat makes a symbolic
    // link fail the directory test.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText(directory.c_str());
        return false;
    }
    struct stat st {};
    if (lstat(directory.c_str(), &st) != 0) {
        error = errnoText(directory.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = directory + " is not a private directory of this user";
        return false;
    }
    return true;
}

InstanceChannel::Role InstanceChannel::claim(Handler onCommandLine)
{
    if (!preparePrivateDirectory())
        return Role::Unavailable;

    KString lockPath = directory + "/lock";
    // O_NOFOLLOW refuses a lock file that is a symbolic link.
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        error = errnoText(lockPath.c_str());
        return Role::Unavailable;
    }
    // EWOULDBLOCK means another process holds the lock, which makes this copy Secondary; any other
    // failure leaves it Unavailable.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        error = held ? KString("another copy is running") : errnoText("lock");
        ::close(lockFd);
        lockFd = -1;
        return held ? Role::Secondary : Role::Unavailable;
    }

    // The lock is ours, so any socket file is a leftover of a run that crashed.
    KString path = socketPath();
    ::unlink(path.c_str());
    sockaddr_un address {};
    if (!fillAddress(path, address)) {
        error = path + ": path too long for a socket";
        return Role::Unavailable;
    }
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 8) != 0) {
        error = errnoText("socket");
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
        return Role::Unavailable;
    }
    ::chmod(path.c_str(), 0600);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = errnoText("eventfd");
        return Role::Unavailable;
    }
    // The handler is stored before the thread starts, so the thread sees it from its first
    // connection on.
    handler = std::move(onCommandLine);
    listener = std::thread([this] { listen(); });
    return Role::Primary;
}

void InstanceChannel::listen()
{
    // Connections are served one at a time on this thread; a slow peer holds the next one back for
    // up to peerReadTimeoutMs per read.
    for (;;) {
        struct pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A readable eventfd means stopListener() asked the thread to end; a poll error ends it as
        // well.
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                serveOne(fd);
                ::close(fd);
            }
        }
    }
}

void InstanceChannel::serveOne(int fd)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the connecting process's credentials; a peer of another user is dropped
    // without reply.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid())
        return;
    unsigned char header[4];
    if (!readFully(fd, header, sizeof header, peerReadTimeoutMs))
        return;
    // The length is little-endian: bytes 0x10 0 0 0 mean 16 bytes of text follow; anything above
    // maxMessageBytes is dropped before allocating.
    uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    if (size > static_cast<uint32_t>(maxMessageBytes))
        return;
    std::vector<char> buffer(size);
    if (size > 0 && !readFully(fd, buffer.data(), size, peerReadTimeoutMs))
        return;
    KString text(buffer.data(), static_cast<int>(size));
    // The acknowledgement goes out before the handler runs, so the sender finishes without waiting
    // for it.
    writeFully(fd, &ackByte, 1);
    if (handler)
        handler(text);
}

bool InstanceChannel::forward(const KString& commandLine, int timeoutMs)
{
    int size = commandLine.length();
    if (size > maxMessageBytes) {
        error = "command line too long to forward";
        return false;
    }
    sockaddr_un address {};
    if (!fillAddress(socketPath(), address)) {
        error = "socket path too long";
        return false;
    }
    // Only connect() is retried, every 50 ms until timeoutMs has passed, about 60 attempts for the
    // default 3000; once connected, a failed exchange returns false at once.
    uint32_t started = nowMs();
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errnoText("socket");
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                       static_cast<unsigned char>(size >> 16),
                                       static_cast<unsigned char>(size >> 24)};
            char ack = 0;
            // The same timeoutMs bounds the wait for the acknowledgement byte.
            bool ok = writeFully(fd, header, 4) && writeFully(fd, commandLine.c_str(), static_cast<size_t>(size)) &&
                      readFully(fd, &ack, 1, timeoutMs) && ack == ackByte;
            ::close(fd);
            if (!ok)
                error = "the running copy did not answer";
            return ok;
        }
        error = errnoText("connect");
        ::close(fd);
        // The running copy may hold the lock but not listen yet.
        if (msSince(started) >= timeoutMs)
            return false;
        sleepMs(50);
    }
}

void InstanceChannel::stopListener()
{
    if (listener.joinable()) {
        // An eventfd takes writes of exactly eight bytes; adding 1 makes it readable and wakes the
        // poll in listen().
        uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
        listener.join();
    }
    if (wakeFd >= 0) {
        ::close(wakeFd);
        wakeFd = -1;
    }
}

}  // namespace Kelo
