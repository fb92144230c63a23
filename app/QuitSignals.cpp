/*
 * Turns termination signals into bytes on a non-blocking pipe, so a main loop can poll readFd()
 * and handle the request outside signal context. The handler writes the signal number as one byte,
 * and take() reads one back, or 0 when none is waiting. uninstall() restores default handling and
 * closes both ends.
 */
#include "app/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace Kelo {

namespace {

// Atomic because the signal handler reads it; uninstall() swaps in -1 before closing the
// descriptor.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::vector<int> installed;

extern "C" void onQuitSignal(int signal)
{
    // errno is saved and restored because the handler may interrupt code that is about to read it.
    const int saved = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // Non-blocking: a full pipe already holds a request to quit.
        ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

}  // namespace

bool QuitSignals::install(std::initializer_list<int> signals)
{
    // The pipe is made once; further calls only add signals.
    if (readEnd < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        readEnd = fds[0];
        writeEnd.store(fds[1]);
    }
    for (int signal : signals) {
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND: the first signal asks for the ordinary shut-down; one more
        // of its kind takes the default action, so a stuck shut-down can be ended.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
        installed.push_back(signal);
    }
    return true;
}

void QuitSignals::uninstall()
{
    for (int signal : installed)
        ::signal(signal, SIG_DFL);
    installed.clear();
    const int fd = writeEnd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    if (readEnd >= 0)
        ::close(readEnd);
    readEnd = -1;
}

int QuitSignals::readFd()
{
    return readEnd;
}

int QuitSignals::take()
{
    if (readEnd < 0)
        return 0;
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(readEnd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

const char* QuitSignals::name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default: {
        // Each thread has its own buffer, valid until that thread's next call for an unlisted
        // signal.
        static thread_local char text[24];
        std::snprintf(text, sizeof text, "signal %d", signal);
        return text;
    }
    }
}

}  // namespace Kelo
