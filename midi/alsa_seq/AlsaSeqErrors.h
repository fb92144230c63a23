// The one place where the sequencer backend turns ALSA error codes into text,
// and where libasound's own diagnostics are kept off standard error: on a
// machine without sound support the library would otherwise print its own
// "ALSA lib ... open /dev/snd/seq failed" line next to the program's message.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

/** The text of a negative ALSA (errno-style) result, as snd_strerror gives it. */
Kelo::KString alsaErrorText(int errorCode);

/**
 * Installs a handler that drops libasound's diagnostics (snd_lib_error_set_handler).
 * The library's errors all reach the backend as result codes and are reported
 * from there. Idempotent; call before the first ALSA function. Any thread.
 */
void silenceAlsaLibraryErrors();

}  // namespace Pk
