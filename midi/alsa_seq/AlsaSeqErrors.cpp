/*
 * Builds each report text with KString::formatted, putting in snd_strerror's text for the negative
 * codes it is given, and installs a library error handler that prints nothing.
 */
#include "midi/alsa_seq/AlsaSeqErrors.h"

#include <alsa/asoundlib.h>

#include <mutex>

using Kelo::KString;

namespace Pk {

namespace {

// Matches the handler type snd_lib_error_set_handler takes; it ignores every argument, so
// libasound prints nothing.
void dropLibraryError(const char*, int, const char*, int, const char*, ...) {}

const char* direction(bool isInput)
{
    // Fills the direction word of the open error texts.
    return isInput ? "input" : "output";
}

}  // namespace

KString seqStartError(int errorCode)
{
    return KString::formatted("MIDI SEQ factory: cannot initialize (%s)", snd_strerror(errorCode));
}

KString seqPortError(int errorCode)
{
    return KString::formatted("MIDI SEQ factory: cannot create port (%s)", snd_strerror(errorCode));
}

KString seqAnnounceError(int errorCode)
{
    return KString::formatted("MIDI SEQ factory: cannot subscribe to system announcements: %s",
                              snd_strerror(errorCode));
}

KString seqAddressError(bool isInput, const KString& portName, const KString& interfaceId)
{
    return KString::formatted("Cannot open MIDI %s device \"%s\": cannot find interface client and ports ID: '%s'",
                              direction(isInput), portName.c_str(), interfaceId.c_str());
}

KString seqMissingError(const KString& portName, const KString& interfaceId)
{
    return KString::formatted("\"%s\" (%s): seq interface does not exist.", portName.c_str(), interfaceId.c_str());
}

KString seqCoderError(bool isInput, const KString& portName)
{
    // The parenthesis names the coder that failed: decoder for an input, encoder for an output.
    return KString::formatted("Cannot open MIDI %s device \"%s\": out of memory (%s)", direction(isInput),
                              portName.c_str(), isInput ? "decoder" : "encoder");
}

KString seqOwnerError(const KString& portName)
{
    return KString::formatted("Cannot open MIDI input device \"%s\": port object has no owner", portName.c_str());
}

KString seqConnectError(const KString& portName, int errorCode)
{
    return KString::formatted("Cannot open MIDI input device \"%s\": %s", portName.c_str(), snd_strerror(errorCode));
}

KString seqOverflowText(const KString& portName, int count)
{
    // count is printed as given; the text itself says how many overflows the burst had.
    return KString::formatted("MIDI SEQ: input overflow on \"%s\": the sequencer discarded queued incoming MIDI %d "
                              "time(s) in this burst; data from this port were lost",
                              portName.c_str(), count);
}

void silenceSeqLibraryErrors()
{
    static std::once_flag once;
    // call_once installs the handler a single time; concurrent calls wait until the first has
    // finished, and later calls return at once.
    std::call_once(once, [] { snd_lib_error_set_handler(dropLibraryError); });
}

}  // namespace Pk
