/*
 * Runs each parsed piece of one input through three states: idle, collecting a SysEx that began
 * with 0xF0 but has not yet reached 0xF7, or discarding the rest of one that was dropped. The
 * atomic busy flag mirrors collecting or discarding, so an ordinary piece returns PassOn before
 * the mutex is taken. A finished message leaves by a swap into the caller's vector, and reset
 * clears every state when the port closes.
 */
#include "midi/MidiSysExAssembler.h"

#include "foundation/log/KLog.h"

namespace Pk {

MidiSysExAssembler::Result MidiSysExAssembler::feed(const MidiPacket& piece, std::vector<uint8_t>& whole,
                                                    int64_t& timestamp,
                                                    const std::function<Kelo::KString()>& portName)
{
    if (!piece.data || piece.length <= 0)
        return PassOn;
    const uint8_t first = piece.data[0];
    const uint8_t last = piece.data[piece.length - 1];
    // Real-time bytes may come in the middle of a SysEx without ending it.
    if (piece.length == 1 && first >= 0xF8)
        return PassOn;

    // When idle, only a SysEx start that lacks its closing 0xF7 needs the locked state. Everything
    // else passes on unlocked.
    if (!busy.load(std::memory_order_acquire) && (first != 0xF0 || last == 0xF7))
        return PassOn;

    std::lock_guard<std::mutex> lock(mutex);
    // Whichever return path is taken, busy is updated while the mutex is still held.
    struct PublishState {  // runs before the lock is released, whichever way feed returns
        MidiSysExAssembler& a;
        ~PublishState() { a.busy.store(a.collecting || a.discarding, std::memory_order_release); }
    } publish{*this};
    if (collecting || discarding) {
        // Data bytes below 0x80, or a piece that starts with 0xF7, continue the SysEx. Any other
        // status byte interrupts it.
        const bool continuation = first < 0x80 || first == 0xF7;
        if (continuation) {
            const bool ends = last == 0xF7;
            if (discarding) {
                discarding = !ends;
                return Dropped;
            }
            // Example: with the 1 MiB limit, 1,047,000 bytes already held plus a 2048-byte piece
            // gives 1,049,048, which is more than 1,048,576. The whole message is dropped, and
            // unless this piece ends it, the rest is skipped.
            if (static_cast<long>(buffer.size()) + piece.length > limit) {
                Kelo::reportWarning("MIDI INPUT '%s': SysEx longer than %d bytes dropped", portName().c_str(), limit);
                buffer.clear();
                collecting = false;
                discarding = !ends;
                return Dropped;
            }
            buffer.insert(buffer.end(), piece.data, piece.data + piece.length);
            if (!ends)
                return Held;
            // The swap hands the bytes over without copying. The clear then discards whatever the
            // caller's vector held before.
            whole.swap(buffer);
            buffer.clear();
            timestamp = firstTimestamp;
            collecting = false;
            return Complete;
        }
        // Another message before the 0xF7: the SysEx was cut off.
        if (collecting)
            Kelo::reportWarning("MIDI INPUT '%s': incomplete SysEx of %d bytes dropped", portName().c_str(),
                                static_cast<int>(buffer.size()));
        // After the reset, the interrupting piece is handled below like a fresh one: a new SysEx
        // start is collected and anything else passes on.
        buffer.clear();
        collecting = false;
        discarding = false;
    }
    if (first != 0xF0 || last == 0xF7)
        return PassOn;  // not SysEx, or a SysEx that arrived whole
    if (piece.length > limit) {
        Kelo::reportWarning("MIDI INPUT '%s': SysEx longer than %d bytes dropped", portName().c_str(), limit);
        discarding = true;
        return Dropped;
    }
    buffer.assign(piece.data, piece.data + piece.length);
    firstTimestamp = piece.timestamp;
    collecting = true;
    return Held;
}

void MidiSysExAssembler::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    buffer.clear();
    collecting = false;
    discarding = false;
    busy.store(false, std::memory_order_release);
}

}  // namespace Pk
