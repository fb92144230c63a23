#include "midi/alsa_raw/MidiInputAlsa.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/core/KTime.h"
#include "foundation/log/KLog.h"
#include "midi/alsa_raw/AlsaRawErrors.h"

using Kelo::KString;

namespace Pk {

MidiInputAlsa::MidiInputAlsa(MidiDeviceDescriptor* descriptor) : MidiInputReaderBase(descriptor)
{
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

MidiInputAlsa::~MidiInputAlsa()
{
    close();
    // A reader that reported the device lost closed the port itself and may
    // still be on its way out: it must be gone before this object is.
    stopReader();
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (status)
        snd_rawmidi_status_free(status);
}

void MidiInputAlsa::wakeReader()
{
    const uint64_t one = 1;
    ssize_t written = ::write(wakeFd, &one, sizeof one);
    (void)written;  // a full counter wakes the reader just as well
}

void MidiInputAlsa::drainWakeups()
{
    uint64_t count;
    ssize_t n = ::read(wakeFd, &count, sizeof count);
    (void)n;
}

int MidiInputAlsa::backendOpen(Kelo::KStringList* errors)
{
    const KString name = getDisplayName();
    if (wakeFd < 0) {
        if (errors)
            errors->add(rawMidiOpenError(true, name, -EMFILE));
        return 0;
    }
    if (!status && snd_rawmidi_status_malloc(&status) < 0) {
        status = nullptr;
        if (errors)
            errors->add(rawMidiStatusError(name, -ENOMEM));
        return 0;
    }
    snd_rawmidi_t* in = nullptr;
    int result = snd_rawmidi_open(&in, nullptr, getDescriptor()->interfaceId.c_str(), SND_RAWMIDI_NONBLOCK);
    if (result < 0) {
        if (errors)
            errors->add(rawMidiOpenError(true, name, result));
        return 0;
    }
    // A larger buffer than the kernel's 4 KiB default keeps a burst (a long
    // SysEx from a fast USB device) while the reader is still busy.
    snd_rawmidi_params_t* params;
    snd_rawmidi_params_alloca(&params);
    if (snd_rawmidi_params_current(in, params) >= 0 &&
        snd_rawmidi_params_set_buffer_size(in, params, inputBufferSize) >= 0)
        snd_rawmidi_params(in, params);
    drainWakeups();
    handle.store(in);
    if (!startReader()) {
        handle.store(nullptr);
        snd_rawmidi_close(in);
        if (errors)
            errors->add(rawMidiReaderError(name));
        return 0;
    }
    return 1;
}

void MidiInputAlsa::backendClose()
{
    Kelo::KThread* reader = getThread();
    if (reader && !reader->isCurrentThread())
        wakeReader();
    // Off the reader this waits until its loop has returned; on the reader
    // itself (a lost device) it only asks the loop to end, which touches the
    // handle no more once the failed read has returned.
    stopReader();
    if (snd_rawmidi_t* in = handle.exchange(nullptr))
        snd_rawmidi_close(in);
}

void MidiInputAlsa::run(Kelo::KThread* self)
{
    snd_rawmidi_t* in = handle.load();
    if (!in)
        return;
    const int count = snd_rawmidi_poll_descriptors_count(in);
    std::vector<pollfd> fds(static_cast<size_t>(count > 0 ? count : 0) + 1);
    const int deviceFds = snd_rawmidi_poll_descriptors(in, fds.data(), static_cast<unsigned>(fds.size() - 1));
    pollfd& wake = fds[static_cast<size_t>(deviceFds)];
    wake.fd = wakeFd;
    wake.events = POLLIN;
    const nfds_t watched = static_cast<nfds_t>(deviceFds) + 1;

    uint8_t data[readSize];
    while (!self->isStopRequested()) {
        const int ready = ::poll(fds.data(), watched, -1);
        if (self->isStopRequested() || (wake.revents & POLLIN))
            break;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            if (isOpen())
                deviceLost();
            break;
        }
        unsigned short revents = 0;
        snd_rawmidi_poll_descriptors_revents(in, fds.data(), static_cast<unsigned>(deviceFds), &revents);
        if ((revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0)
            continue;
        const int n = read(data, readSize);
        if (n > 0) {
            reportOverruns(in);
            deliverRead(data, n);
            continue;
        }
        if (n < 0)
            break;  // read reported the port lost
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // The device signals an error but has nothing to read: it is gone.
            if (isOpen())
                deviceLost();
            break;
        }
    }
}

int MidiInputAlsa::read(uint8_t* buffer, int capacity)
{
    snd_rawmidi_t* in = handle.load();
    if (!in || capacity <= 0)
        return -ENODEV;
    const ssize_t n = snd_rawmidi_read(in, buffer, static_cast<size_t>(capacity));
    if (n == -EAGAIN || n == -EINTR)
        return 0;
    if (n < 0) {
        if (isOpen())
            deviceLost();
        return static_cast<int>(n);
    }
    return static_cast<int>(n);
}

// The kernel counts the bytes it dropped since the last status query (and
// resets the count with it).
void MidiInputAlsa::reportOverruns(snd_rawmidi_t* in)
{
    if (!status || snd_rawmidi_status(in, status) < 0)
        return;
    const size_t lost = snd_rawmidi_status_get_xruns(status);
    if (lost > 0)
        Kelo::reportErrorText(rawMidiOverrunText(getDisplayName(), lost));
}

void MidiInputAlsa::deliverRead(const uint8_t* bytes, int count)
{
    const int64_t stamp = hasTimestamps() ? static_cast<int64_t>(Kelo::msSince(getOpenTime())) : 0;
    process(MidiPacket(bytes, count, stamp));
}

}  // namespace Pk
