/*
 * Formats the raw MIDI backend's error and warning texts. It also installs, once per process, an
 * ALSA error handler that ignores every diagnostic.
 */
#include "midi/alsa_raw/AlsaRawErrors.h"

#include <alsa/asoundlib.h>

#include <mutex>

using Kelo::KString;

namespace Pk {

namespace {

// This matches libasound's error handler signature and prints nothing.
void dropLibraryError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

KString rawMidiOpenError(bool isInput, const KString& portName, int errorCode)
{
    return KString::formatted("Cannot open MIDI %s device \"%s\". error code:%d", isInput ? "input" : "output",
                              portName.c_str(), errorCode);
}

KString rawMidiStatusError(const KString& portName, int errorCode)
{
    // The failed status allocation is reported as a failed open of the input, with the negative
    // result.
    return KString::formatted("Cannot open MIDI input device \"%s\" (out of memory). error code:%d",
                              portName.c_str(), errorCode);
}

KString rawMidiReaderError(const KString& portName)
{
    return KString::formatted("Cannot open MIDI input device \"%s\": cannot start its reader thread",
                              portName.c_str());
}

KString rawMidiOverrunText(const KString& portName, size_t lostBytes)
{
    return KString::formatted("MIDI INPUT '%s': %zu bytes lost, the input buffer was full", portName.c_str(),
                              lostBytes);
}

KString rawMidiStallText(const KString& portName, size_t written, int total)
{
    // written is a size_t, so it is cast to int to match the %d format.
    return KString::formatted("MIDI OUTPUT '%s': the device takes no data, send failed (%d of %d bytes written)",
                              portName.c_str(), static_cast<int>(written), total);
}

void silenceRawMidiLibraryErrors()
{
    static std::once_flag once;
    // call_once installs the handler a single time even when first callers race. Later calls
    // return at once.
    std::call_once(once, [] { snd_lib_error_set_handler(dropLibraryError); });
}

}  // namespace Pk
