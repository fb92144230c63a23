// MIDI2Translator: converts between MIDI 1.0 channel voice messages and MIDI 2.0
// channel voice packets (Universal MIDI Packets of message type 4), the packets
// travelling in packet SysEx (midici/MIDI2PacketSysEx.h). A MIDI2Device owns one
// and is its listener while it runs.
//
// Threads: both conversions run on the thread that delivers the message (a
// MIDI backend thread for received data, the sender's thread for data being
// sent). The MIDI 1.0 side keeps per-channel state (parameter numbers, Data
// Entry, Bank Select); more than one thread can reach it (sends to one output
// come from the message thread, timers and routes of several inputs), so it is
// guarded by stateLock, a leaf lock. The packets or messages to send are worked
// out under that lock and handed to the listener after it is let go. The packet
// side keeps no state; the expected returns (below) have their own leaf lock.
//
// A translator's own output can come back to it on the same thread (a device
// sends a packet to its output and listens to that output); while it hands
// output to its listener, anything offered to it on that thread passes
// untranslated, so nothing loops.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Pk {

class MIDI2Translator {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        /** One packet of count words (type 4: 2 words), MIDI 1.0 translated up. */
        virtual void sendUMP(const uint32_t* words, int count) {}
        /** One MIDI 1.0 message, translated down from a packet. */
        virtual void sendMIDI1(const uint8_t* data, int length) {}
    };

    /** A Bank Select counts for a Program Change this long after it arrived (499 ms does, 500 ms not). */
    static constexpr int BankSelectWindowMs = 500;
    static constexpr int AnyGroup = -1;

    MIDI2Translator() = default;
    MIDI2Translator(const MIDI2Translator&) = delete;
    MIDI2Translator& operator=(const MIDI2Translator&) = delete;

    /** Attaches (or with null detaches) the listener. Any thread. */
    void setListener(Listener* listener) { target.store(listener); }
    Listener* getListener() const { return target.load(); }
    /** Only packets of this group are translated (AnyGroup: all); MIDI 1.0 goes up into it (0 for any). */
    void setGroup(int group) { groupFilter.store(group < 0 ? AnyGroup : (group & 0x0F)); }

    /**
     * One MIDI 1.0 message (whole, status byte first). True when it was a
     * channel voice message and its packets went to the listener: the caller
     * reports it consumed. False without a listener, for any other message and
     * for the translator's own output coming back.
     */
    bool translateMIDI1(const uint8_t* data, int length);
    /** One packet SysEx; true when it held a translatable packet and the MIDI 1.0 bytes went out. */
    bool translatePacketSysEx(const uint8_t* data, int length);
    /** One packet; true when it was translated (type 4 channel voice of the group) and sent on. */
    bool translateUMP(const uint32_t* words, int count);

    /** Forgets the parameter numbers, Data Entry and Bank Select of every channel, and the expected returns. */
    void reset();

    /**
     * MIDI 1.0 output that its listener feeds back into this translator's MIDI
     * 1.0 side (a Proxy's input). When the input is busy on another thread, or
     * deeper on this one, the message comes back later, outside the output
     * call, so the thread mark cannot recognise it: the listener notes it here
     * first, and the MIDI 1.0 side passes the next equal message once. (An
     * equal message from elsewhere taken for it changes nothing: the bytes are
     * the same.) At most MaximumReturns are remembered, the oldest dropped.
     */
    void expectReturn(const uint8_t* data, int length);
    /** Forgets one expected return equal to data (its delivery failed). */
    void cancelReturn(const uint8_t* data, int length);
    /** True, and forgotten, when data is the oldest expected return. Any thread. */
    bool takeReturn(const uint8_t* data, int length);
    static constexpr int MaximumReturns = 64;

    /**
     * The min-center-max scaling: value of fromBits widened to toBits. Up to
     * the centre it is a shift; above, the bits below the top bit repeat into
     * the new low bits, so the maximum maps to the maximum.
     */
    static uint32_t scaleUp(uint32_t value, int fromBits, int toBits);

private:
    struct ChannelState {
        enum Mode : uint8_t { NoParameter, Registered, Assignable };
        Mode mode = NoParameter;
        bool hasMSB = false, hasLSB = false, hasDataMSB = false;
        uint8_t parameterMSB = 0, parameterLSB = 0, dataMSB = 0;
        bool hasBankMSB = false, hasBankLSB = false;
        uint8_t bankMSB = 0, bankLSB = 0;
        uint32_t bankMSBTime = 0, bankLSBTime = 0;
    };

    /** At most two packets come of one MIDI 1.0 message (a controller and the Control Change). */
    struct Packets {
        uint32_t words[2][2];
        int count = 0;
    };

    /** Works out the packets of a channel voice message under stateLock; false when it is none. */
    bool packetsOf(const uint8_t* data, int length, Packets& out);
    /** Hands output to the listener, marking this thread as inside the translator's output. */
    template <typename Send>
    void emit(Listener* listener, Send&& send);
    bool isEmittingHere() const;

    std::atomic<Listener*> target{nullptr};
    std::atomic<int> groupFilter{AnyGroup};
    std::mutex stateLock;  // guards channels; a leaf: nothing is called while it is held
    std::array<ChannelState, 16> channels{};

    struct Return {
        uint8_t bytes[3];
        uint8_t length;
    };
    std::mutex returnLock;  // guards returns; a leaf
    std::deque<Return> returns;
    std::atomic<int> returnCount{0};  // returns.size(), read without the lock on the hot path
};

}  // namespace Pk
