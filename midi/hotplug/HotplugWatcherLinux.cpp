/*
 * Runs one low-priority thread that reads udev events for the usb and sound subsystems and turns
 * each one into a trigger of all kinds. The thread and its udev context are shared by every kind.
 * startWatching creates them on the first request, and stopWatching tears them down only once no
 * kind is active. A non-blocking pipe wakes the thread out of select so stopThread can end it.
 */
#include "midi/hotplug/HotplugWatcherLinux.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"

namespace Pk {

namespace {

bool udevDaemonRuns()
{
    // Only checks that the path exists, without opening it.
    return ::access("/run/udev/control", F_OK) == 0;
}

void setNonBlocking(int fd)
{
    // Both pipe ends are non-blocking so that the drain loop in run stops once the pipe is empty,
    // and wakeThread's write never blocks.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

HotplugWatcherLinux::HotplugWatcherLinux() : Kelo::KThread("HotplugWatcher")
{
    setPriority(Kelo::KThread::Lowest);
    setStackSize(threadStackSize);
}

HotplugWatcherLinux::~HotplugWatcherLinux()
{
    // releaseInstance and setStopped come before the thread stops, so an event read during
    // shutdown triggers nothing. The base destructor's own releaseInstance then finds nothing to
    // do.
    releaseInstance();
    setStopped(true);
    stopThread();
    if (context)
        udev_unref(context);
    context = nullptr;
}

bool HotplugWatcherLinux::isWatching() const
{
    return isRunning();
}

bool HotplugWatcherLinux::startWatching(int)
{
    // One thread serves every kind, so a later kind is reported as watched without any new setup.
    if (context)
        return true;
    context = udev_new();
    if (!context) {
        Kelo::reportError("HotplugWatcherLinux: cannot create UDEV object.");
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Kelo::reportError("HotplugWatcherLinux: cannot create pipe.");
        udev_unref(context);
        context = nullptr;
        return false;
    }
    pipeRead = fds[0];
    pipeWrite = fds[1];
    setNonBlocking(pipeRead);
    setNonBlocking(pipeWrite);
    // On each failure, what was created so far is undone and false is returned, so the kind is
    // polled instead.
    if (!start()) {
        stopThread();
        udev_unref(context);
        context = nullptr;
        return false;
    }
    return true;
}

void HotplugWatcherLinux::stopWatching(int)
{
    // Called once for each kind that is dropped. The thread survives until the last one, because
    // activeKinds has already been reduced to the kinds still wanted.
    if (getActiveKinds() != 0)
        return;
    stopThread();
    if (context)
        udev_unref(context);
    context = nullptr;
}

void HotplugWatcherLinux::wakeThread()
{
    if (pipeWrite >= 0) {
        const char byte = 1;
        ssize_t n = ::write(pipeWrite, &byte, 1);
        (void)n;  // a full pipe wakes the thread just as well
    }
}

void HotplugWatcherLinux::stopThread()
{
    if (isRunning()) {
        // The stop request is set before the byte is written, so the thread sees it as soon as
        // select returns.
        requestStop();
        wakeThread();
        stop();
    }
    if (pipeRead >= 0)
        ::close(pipeRead);
    if (pipeWrite >= 0)
        ::close(pipeWrite);
    // Reset to -1 so a second call closes nothing twice and wakeThread writes nothing.
    pipeRead = pipeWrite = -1;
}

void HotplugWatcherLinux::run()
{
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, udevDaemonRuns() ? "udev" : "kernel");
    if (!monitor) {
        Kelo::reportError("HotplugWatcherLinux: cannot create UDEV monitor.");
        return;
    }
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "sound", nullptr);
    if (udev_monitor_enable_receiving(monitor) < 0) {
        Kelo::reportError("HotplugWatcherLinux: cannot create UDEV monitor.");
        udev_monitor_unref(monitor);
        return;
    }
    const int monitorFd = udev_monitor_get_fd(monitor);
    while (!isStopRequested()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(monitorFd, &readable);
        FD_SET(pipeRead, &readable);
        const int highest = monitorFd > pipeRead ? monitorFd : pipeRead;
        // No timeout: the thread sleeps until a device event or a wake byte arrives.
        const int ready = ::select(highest + 1, &readable, nullptr, nullptr, nullptr);
        if (isStopRequested())
            break;
        if (ready < 0) {
            // The short sleep keeps a failing select from spinning; an interrupt simply retries.
            if (errno != EINTR)
                Kelo::sleepMs(10);
            continue;
        }
        if (FD_ISSET(pipeRead, &readable)) {
            char drained[16];
            while (::read(pipeRead, drained, sizeof drained) > 0) {
            }
        }
        if (!FD_ISSET(monitorFd, &readable))
            continue;
        if (udev_device* device = udev_monitor_receive_device(monitor)) {
            const char* action = udev_device_get_action(device);
            const bool added = action && std::strcmp(action, "add") == 0;
            // An "add" action waits addDelayMs (500 ms). Any other action, or none, passes -1,
            // which trigger turns into notifyDelayMs (200 ms).
            trigger(allKinds, added ? addDelayMs : -1);
            udev_device_unref(device);
        }
    }
    udev_monitor_unref(monitor);
}

}  // namespace Pk
