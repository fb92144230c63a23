#include "midi/alsa_raw/AlsaRawWriter.h"

#include <cerrno>
#include <chrono>

namespace Pk {

AlsaRawWriter::Result AlsaRawWriter::writeAll(const WriteFunction& write, std::vector<pollfd> descriptors,
                                              const uint8_t* bytes, size_t count, int stallTimeoutMs,
                                              size_t& written, int& error)
{
    // The deadline is real time, as poll's time-out is: a test clock that stands
    // still must not keep a stalled write waiting for ever.
    using Clock = std::chrono::steady_clock;
    written = 0;
    error = 0;
    Clock::time_point lastProgress = Clock::now();
    while (written < count) {
        const ssize_t n = write(bytes + written, count - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && n != -EAGAIN && n != -EWOULDBLOCK && n != -EINTR) {
            error = static_cast<int>(n);
            return Failed;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
        const int left = stallTimeoutMs - static_cast<int>(waited.count());
        if (left <= 0)
            return TimedOut;
        if (descriptors.empty())
            return TimedOut;
        for (pollfd& d : descriptors)
            d.revents = 0;
        const int ready = ::poll(descriptors.data(), descriptors.size(), left);
        if (ready < 0 && errno != EINTR) {
            error = -errno;
            return Failed;
        }
        // Ready, time-out or interrupted: the next write tells which.
    }
    return Written;
}

}  // namespace Pk
