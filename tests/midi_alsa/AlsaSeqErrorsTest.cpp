// The sequencer backend's report texts, formed in AlsaSeqErrors, word for word:
// the log and the port status show them, and tests elsewhere look for them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "midi/alsa_seq/AlsaSeqErrors.h"

using Kelo::KString;
using namespace Pk;

// Each helper fills the device name, the address and the cause into a fixed text. Error codes are
// passed as negative errno values, and the text carries the system message for that code, e.g.
// -ENOENT gives "No such file or directory". The boolean selects input or output, so the coder
// text names the decoder for an input and the encoder for an output. An empty address still
// appears between its quotes.
TEST(AlsaSeqErrors, EveryTextNamesThePortAndTheCause)
{
    struct Case {
        KString text;
        const char* expected;
    } cases[] = {
        {seqStartError(-ENOENT), "MIDI SEQ factory: cannot initialize (No such file or directory)"},
        {seqPortError(-ENOMEM), "MIDI SEQ factory: cannot create port (Cannot allocate memory)"},
        {seqAnnounceError(-EPERM),
         "MIDI SEQ factory: cannot subscribe to system announcements: Operation not permitted"},
        {seqAddressError(true, "Keys", "x"),
         "Cannot open MIDI input device \"Keys\": cannot find interface client and ports ID: 'x'"},
        {seqAddressError(false, "Synth", ""),
         "Cannot open MIDI output device \"Synth\": cannot find interface client and ports ID: ''"},
        {seqMissingError("Keys", "20:0"), "\"Keys\" (20:0): seq interface does not exist."},
        {seqCoderError(true, "Keys"), "Cannot open MIDI input device \"Keys\": out of memory (decoder)"},
        {seqCoderError(false, "Synth"), "Cannot open MIDI output device \"Synth\": out of memory (encoder)"},
        {seqOwnerError("Keys"), "Cannot open MIDI input device \"Keys\": port object has no owner"},
        {seqConnectError("Keys", -ENXIO), "Cannot open MIDI input device \"Keys\": No such device or address"},
        {seqOverflowText("Keys", 3),
         "MIDI SEQ: input overflow on \"Keys\": the sequencer discarded queued incoming MIDI 3 time(s) in this "
         "burst; data from this port were lost"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.text.c_str()), c.expected);
}
