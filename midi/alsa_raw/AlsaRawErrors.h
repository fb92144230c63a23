// The one place where the raw MIDI backend turns ALSA results into the texts it
// reports (the open failures that go back to the MIDI manager, the error lines
// of a running port), and where libasound's own diagnostics are kept off
// standard error: on a machine without sound support the library would
// otherwise print its own "ALSA lib ..." line next to the program's message.
#pragma once

#include <cstddef>

#include "foundation/core/KString.h"

namespace Pk {

/**
 * A port that could not be opened: "Cannot open MIDI input device "<port>".
 * error code:<code>" (or "output"), with the negative ALSA (errno-style) result.
 */
Kelo::KString rawMidiOpenError(bool isInput, const Kelo::KString& portName, int errorCode);

/** An input whose status object could not be allocated (errorCode: the negative result). */
Kelo::KString rawMidiStatusError(const Kelo::KString& portName, int errorCode);

/** An input whose reader thread did not start. */
Kelo::KString rawMidiReaderError(const Kelo::KString& portName);

/** The error line of an input whose kernel buffer overflowed: lost bytes since the last status query. */
Kelo::KString rawMidiOverrunText(const Kelo::KString& portName, size_t lostBytes);

/** The error line of a send that a device stalled: written of total bytes went out. */
Kelo::KString rawMidiStallText(const Kelo::KString& portName, size_t written, int total);

/**
 * Installs a handler that drops libasound's diagnostics (snd_lib_error_set_handler).
 * The library's errors all reach the backend as result codes and are reported
 * from there. Idempotent; call before the first ALSA function. Any thread.
 */
void silenceRawMidiLibraryErrors();

}  // namespace Pk
