// Fuzz target for packet SysEx: any bytes are taken as one received message on a
// translator's MIDI-CI side. Aborts when the decoder accepts a message the
// length rule or the four-word bound refuses, when an accepted message does not
// encode back to the same bytes (but for the unused bits of the later high-bit
// bytes), or when a MIDI 1.0 message the translator
// sends is not a whole channel voice message. AddressSanitizer catches any
// read past the message, which the fuzzer hands over in a buffer of exactly
// its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "midici/MIDI2PacketSysEx.h"
#include "midici/MIDI2Translator.h"

using namespace Pk;

namespace {

[[noreturn]] void failure(const char* what)
{
    std::fprintf(stderr, "fuzz_midici_packets: %s\n", what);
    std::abort();
}

class CheckingListener : public MIDI2Translator::Listener {
public:
    void sendMIDI1(const uint8_t* data, int length) override
    {
        if (length < 2 || length > 3 || data[0] < 0x80 || data[0] >= 0xF0)
            failure("sendMIDI1 got no channel voice message");
        const int expected = (data[0] >> 4) == 0xC || (data[0] >> 4) == 0xD ? 2 : 3;
        if (length != expected)
            failure("sendMIDI1 got a message of the wrong length");
        for (int i = 1; i < length; ++i)
            if (data[i] & 0x80)
                failure("sendMIDI1 got a data byte with bit 7");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const int length = static_cast<int>(size);
    uint32_t words[MIDI2PacketSysEx::MaximumWords];
    const int count = MIDI2PacketSysEx::decode(data, length, words);
    if (count < 0 || count > MIDI2PacketSysEx::MaximumWords)
        failure("word count out of range");
    if (count > 0) {
        if (length != 5 * count + 3 || length != (data[2] >> 4) * 5 + 8)
            failure("accepted a message of the wrong length");
        uint8_t again[MIDI2PacketSysEx::MaximumLength];
        if (MIDI2PacketSysEx::encode(words, count, again) != length)
            failure("an accepted message encodes to another length");
        // The high-bit bytes after the first carry nothing in bits 4 to 6; the
        // decoder tolerates them there and the encoder writes 0.
        for (int i = 0; i < length; ++i) {
            const bool laterHighBits = i >= 7 && (i - 2) % 5 == 0 && i < length - 1;
            const uint8_t mask = laterHighBits ? 0x0F : 0xFF;
            if ((again[i] & mask) != (data[i] & mask))
                failure("an accepted message does not encode back to itself");
        }
    }

    static CheckingListener listener;
    static MIDI2Translator translator;
    translator.setListener(&listener);
    const bool translated = translator.translatePacketSysEx(data, length);
    if (translated && count < 2)
        failure("translated a message that does not hold a whole packet");
    // The same bytes as MIDI 1.0 must not upset the other direction either.
    translator.translateMIDI1(data, length);
    return 0;
}
