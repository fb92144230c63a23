// The far end of a USB MIDI gadget (UsbMidiGadget) in the kernel rig, and
// finding a card by its name: shared by the raw MIDI backend's tests and the
// MIDI-CI tests that talk through the gadget. Used from the test thread only.
#pragma once

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "UsbMidiGadget.h"

namespace VmTest {

/** The number of the card whose name is name, or -1. */
inline int cardNamed(const std::string& name)
{
    int card = -1, found = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        char* cardName = nullptr;
        if (snd_card_get_name(card, &cardName) >= 0) {
            if (name == cardName)
                found = card;
            free(cardName);
        }
    }
    return found;
}

/**
 * The far end of the gadget: the raw MIDI device of the gadget's own card
 * (f_midi). What it writes arrives at the host side's input port, what the
 * host side's output port sends can be read here.
 */
class GadgetEnd {
public:
    using Bytes = std::vector<unsigned char>;

    explicit GadgetEnd(const UsbMidiGadget& gadget, int timeoutMs = 10000) : defaultTimeoutMs(timeoutMs)
    {
        const int card = snd_card_get_index(gadget.gadgetCardId().c_str());
        if (card < 0)
            return;
        const std::string name = "hw:" + std::to_string(card) + ",0,0";
        if (snd_rawmidi_open(&in, &out, name.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
            return;
        // Room for everything a test sends before it reads.
        snd_rawmidi_params_t* params;
        snd_rawmidi_params_alloca(&params);
        if (snd_rawmidi_params_current(in, params) >= 0 &&
            snd_rawmidi_params_set_buffer_size(in, params, 65536) >= 0)
            snd_rawmidi_params(in, params);
        // The kernel passes incoming bytes on only after the first read.
        uint8_t byte;
        (void)snd_rawmidi_read(in, &byte, 0);
    }
    ~GadgetEnd()
    {
        if (in)
            snd_rawmidi_close(in);
        if (out)
            snd_rawmidi_close(out);
    }
    GadgetEnd(const GadgetEnd&) = delete;
    GadgetEnd& operator=(const GadgetEnd&) = delete;

    bool isOpen() const { return in && out; }
    /** Writes every byte, waiting while the device's buffer is full; false on an error or after the time-out. */
    bool write(const Bytes& bytes)
    {
        size_t done = 0;
        const auto start = now();
        while (done < bytes.size()) {
            const ssize_t n = snd_rawmidi_write(out, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n != -EAGAIN || msSince(start) > defaultTimeoutMs)
                return false;
            else
                usleep(1000);
        }
        return true;
    }
    /** Reads until count bytes came or nothing more arrives for the time-out. */
    Bytes read(size_t count, int timeoutMs = -1)
    {
        if (timeoutMs < 0)
            timeoutMs = defaultTimeoutMs;
        Bytes got;
        uint8_t buffer[4096];
        auto last = now();
        while (got.size() < count && msSince(last) < timeoutMs) {
            const ssize_t n = snd_rawmidi_read(in, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                last = now();
            } else {
                usleep(1000);
            }
        }
        return got;
    }
    /** Reads one whole SysEx message (F0 ... F7), skipping anything before its F0; empty on time-out. */
    Bytes readSysEx(int timeoutMs = -1)
    {
        if (timeoutMs < 0)
            timeoutMs = defaultTimeoutMs;
        auto last = now();
        while (msSince(last) < timeoutMs) {
            uint8_t byte;
            const ssize_t n = snd_rawmidi_read(in, &byte, 1);
            if (n != 1) {
                usleep(1000);
                continue;
            }
            last = now();
            if (byte == 0xF0)
                pending.assign(1, byte);
            else if (!pending.empty())
                pending.push_back(byte);
            if (byte == 0xF7 && !pending.empty()) {
                Bytes message;
                message.swap(pending);
                return message;
            }
        }
        return {};
    }

private:
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    static int msSince(std::chrono::steady_clock::time_point then)
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now() - then).count());
    }

    snd_rawmidi_t* in = nullptr;
    snd_rawmidi_t* out = nullptr;
    int defaultTimeoutMs;
    Bytes pending;
};

}  // namespace VmTest
