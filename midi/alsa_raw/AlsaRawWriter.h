// AlsaRawWriter: writes a whole message to a non-blocking descriptor without
// ever blocking for good. It writes what the device takes, waits with poll for
// room when its buffer is full, and gives up when no byte could be written for
// stallTimeoutMs (a device that stopped reading): the caller reports a failed
// send instead of hanging. The time-out counts from the last progress, so a slow
// device (DIN MIDI takes about 3 bytes per millisecond) still gets a long SysEx
// through. The write and the descriptors are passed in, so the same loop serves
// a raw MIDI handle and, in tests, a pipe.
//
// Not synchronised: the output port holds its write lock around a call.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace Pk {

class AlsaRawWriter {
public:
    enum Result { Written, TimedOut, Failed };

    /** Writes up to count bytes; the count written, -EAGAIN when full, another negative errno on error. */
    using WriteFunction = std::function<ssize_t(const uint8_t* bytes, size_t count)>;

    static constexpr int defaultStallTimeoutMs = 1000;

    /**
     * Writes count bytes. descriptors are polled for room (their events are
     * set by the caller, POLLOUT). Returns Written when every byte went out,
     * TimedOut after stallTimeoutMs without progress, Failed on a write or poll
     * error (error then holds the negative errno). written tells how far it got.
     */
    static Result writeAll(const WriteFunction& write, std::vector<pollfd> descriptors, const uint8_t* bytes,
                           size_t count, int stallTimeoutMs, size_t& written, int& error);
};

}  // namespace Pk
