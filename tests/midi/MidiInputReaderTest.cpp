/*
 * Checks that an input built on MidiInputReaderBase runs a reader thread, which pulls bytes
 * through read, parses them into messages, and ends when the port closes. QueueReaderInput stands
 * in for a device with a mutex-guarded byte queue that the test fills. Collector records the
 * delivered messages under its own lock.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "MidiTestSupport.h"
#include "midi/MidiInputReaderBase.h"

using PkTest::Bytes;

namespace {

// A reader input whose "device" is a queue the test fills.
class QueueReaderInput : public Pk::MidiInputReaderBase {
public:
    using Pk::MidiInputReaderBase::MidiInputReaderBase;
    // Closes in the destructor, so the reader thread is stopped before the queue and mutex members
    // are destroyed.
    ~QueueReaderInput() override { close(); }
    void push(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.insert(queue.end(), bytes.begin(), bytes.end());
    }
    // Hands out at most capacity bytes from the front of the queue and returns how many. It
    // returns 0 when the queue is empty.
    int read(uint8_t* buffer, int capacity) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        while (n < capacity && !queue.empty()) {
            buffer[n++] = queue.front();
            queue.pop_front();
        }
        return n;
    }

private:
    std::mutex mutex;
    std::deque<uint8_t> queue;
};

class Collector : public Pk::MidiInputBase::DataListener {
public:
    void dataReceived(Pk::MidiInputBase*, const Pk::MidiPacket& packet) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(packet.data, packet.data + packet.length);
    }
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

private:
    std::mutex mutex;
    std::vector<Bytes> messages;
};

}  // namespace

TEST(MidiInputReader, TheReaderThreadParsesWhatItReadsAndStopsWhenThePortCloses)
{
    QueueReaderInput input(new Pk::MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", "", ""));
    Collector collector;
    input.setListener(&collector);
    // open returns 1 here and starts a thread named after the descriptor's port name.
    ASSERT_EQ(input.open(nullptr), 1);
    ASSERT_NE(input.getThread(), nullptr);
    EXPECT_EQ(input.getThread()->getName(), "MIDI Input: Keys");
    input.push({0x90, 0x3C});
    input.push({0x40, 0xF8});
    // The two pushes split a note across reads. Waiting for two messages covers the rejoined note
    // plus the clock.
    ASSERT_TRUE(waitUntil([&] { return collector.received().size() == 2; }));
    EXPECT_EQ(collector.received(), std::vector<Bytes>({{0x90, 0x3C, 0x40}, {0xF8}}));

    input.close();
    EXPECT_EQ(input.getThread(), nullptr);
    input.push({0xC0, 0x01});  // no reader thread is left to take it
    EXPECT_EQ(collector.received().size(), 2u);
}
