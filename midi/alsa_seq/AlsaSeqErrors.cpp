#include "midi/alsa_seq/AlsaSeqErrors.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace Pk {

namespace {

void dropLibraryError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

Kelo::KString alsaErrorText(int errorCode)
{
    return Kelo::KString(snd_strerror(errorCode));
}

void silenceAlsaLibraryErrors()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(dropLibraryError); });
}

}  // namespace Pk
