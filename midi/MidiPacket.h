// MidiPacket: the record every MIDI data callback receives. It is a view of
// bytes owned by the sender (the input parser's buffer, a caller's array); the
// receiver must not keep the data pointer past the call.
#pragma once

#include <cstdint>

namespace Pk {

class MIDIAlias;

struct MidiPacket {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    /** Milliseconds since the input was opened, or 0 when the input does not stamp. */
    int64_t timestamp = 0;
    /** The port the data belongs to; null when a backend delivers it, filled by the manager. */
    MIDIAlias* port = nullptr;
    /** When non-zero the packet frees data (allocated with new[]) when it is destroyed. */
    int32_t ownsData = 0;

    MidiPacket() = default;
    MidiPacket(const uint8_t* bytes, int32_t count, int64_t time = 0, MIDIAlias* alias = nullptr)
        : data(bytes), length(count), timestamp(time), port(alias)
    {
    }
    /** A copy is a view of the same bytes: it never owns them, so nothing is freed twice. */
    MidiPacket(const MidiPacket& other)
        : data(other.data), length(other.length), timestamp(other.timestamp), port(other.port)
    {
    }
    MidiPacket& operator=(const MidiPacket& other)
    {
        if (this != &other) {
            release();
            data = other.data;
            length = other.length;
            timestamp = other.timestamp;
            port = other.port;
        }
        return *this;
    }
    ~MidiPacket() { release(); }

private:
    void release()
    {
        if (ownsData)
            delete[] data;
        ownsData = 0;
        data = nullptr;
    }
};

}  // namespace Pk
