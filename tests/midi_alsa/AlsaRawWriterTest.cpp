// The raw MIDI output's write loop on a pipe: a stalled reader fails the write
// after the stall time-out instead of blocking the sender, a slow reader that
// keeps taking data gets every byte, and a write error is a failure at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "midi/alsa_raw/AlsaRawWriter.h"

using Pk::AlsaRawWriter;

namespace {

struct Pipe {
    int readEnd = -1, writeEnd = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe()
    {
        ::close(readEnd);
        ::close(writeEnd);
    }
    AlsaRawWriter::WriteFunction writer() const
    {
        const int fd = writeEnd;
        return [fd](const uint8_t* bytes, size_t count) -> ssize_t {
            const ssize_t n = ::write(fd, bytes, count);
            return n < 0 ? -errno : n;
        };
    }
    std::vector<pollfd> descriptors() const { return {pollfd{writeEnd, POLLOUT, 0}}; }
};

// Larger than any pipe buffer (64 KiB by default), so the writer must wait.
const std::vector<uint8_t> message(256 * 1024, 0x42);

}  // namespace

TEST(AlsaRawWriter, AReaderThatStoppedFailsTheWriteAfterTheStallTimeOut)
{
    Pipe pipe;
    ASSERT_GE(pipe.writeEnd, 0);
    size_t written = 0;
    int error = 0;
    const AlsaRawWriter::Result result = AlsaRawWriter::writeAll(pipe.writer(), pipe.descriptors(), message.data(),
                                                                 message.size(), 50, written, error);
    EXPECT_EQ(result, AlsaRawWriter::TimedOut);
    EXPECT_GT(written, 0u) << "the pipe took nothing";
    EXPECT_LT(written, message.size());
    EXPECT_EQ(error, 0);
}

TEST(AlsaRawWriter, AReaderThatKeepsTakingDataGetsEveryByte)
{
    Pipe pipe;
    ASSERT_GE(pipe.writeEnd, 0);
    size_t received = 0;
    std::thread reader([&] {
        uint8_t buffer[1000];
        pollfd in{pipe.readEnd, POLLIN, 0};
        while (received < message.size() && ::poll(&in, 1, 5000) > 0) {
            const ssize_t n = ::read(pipe.readEnd, buffer, sizeof buffer);  // small reads: a slow device
            if (n > 0)
                received += static_cast<size_t>(n);
        }
    });
    size_t written = 0;
    int error = 0;
    const AlsaRawWriter::Result result = AlsaRawWriter::writeAll(pipe.writer(), pipe.descriptors(), message.data(),
                                                                 message.size(), 2000, written, error);
    reader.join();
    EXPECT_EQ(result, AlsaRawWriter::Written);
    EXPECT_EQ(written, message.size());
    EXPECT_EQ(received, message.size());
}

TEST(AlsaRawWriter, AWriteErrorFailsAtOnceWithItsCode)
{
    int calls = 0;
    const AlsaRawWriter::WriteFunction unplugged = [&](const uint8_t*, size_t count) -> ssize_t {
        return ++calls == 1 ? static_cast<ssize_t>(count / 2) : -ENODEV;
    };
    size_t written = 0;
    int error = 0;
    const uint8_t bytes[] = {0xF0, 0x7E, 0x7F, 0xF7};
    EXPECT_EQ(AlsaRawWriter::writeAll(unplugged, {}, bytes, sizeof bytes, 60000, written, error),
              AlsaRawWriter::Failed);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(error, -ENODEV);
}
