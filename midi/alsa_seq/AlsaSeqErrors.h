// The one place where the sequencer backend forms the texts it reports (the
// start-up failures of the program's sequencer presence, the open failures that
// go back to the MIDI manager, the overflow line of the polling thread), with
// ALSA's own text for an error code where one belongs, and where libasound's
// own diagnostics are kept off standard error: on a machine without sound
// support the library would otherwise print its own "ALSA lib ... open
// /dev/snd/seq failed" line next to the program's message.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

/** snd_seq_open failed (errorCode: its negative, errno-style result). */
Kelo::KString seqStartError(int errorCode);

/** The program's "Notifications" port could not be created. */
Kelo::KString seqPortError(int errorCode);

/** The subscription to the system's announce port failed; the sequencer is used anyway. */
Kelo::KString seqAnnounceError(int errorCode);

/** A port whose interfaceId is no "client:port" address: "Cannot open MIDI input device ..." (or "output"). */
Kelo::KString seqAddressError(bool isInput, const Kelo::KString& portName, const Kelo::KString& interfaceId);

/** A port opened while the program has no sequencer. */
Kelo::KString seqMissingError(const Kelo::KString& portName, const Kelo::KString& interfaceId);

/** The MIDI event coder could not be allocated: the decoder of an input, the encoder of an output. */
Kelo::KString seqCoderError(bool isInput, const Kelo::KString& portName);

/** An input port object that no shared pointer owns (the polling thread could not hold it). */
Kelo::KString seqOwnerError(const Kelo::KString& portName);

/** The subscription from the source port to the program's port failed. */
Kelo::KString seqConnectError(const Kelo::KString& portName, int errorCode);

/** The error line of a burst of input overflows on one port: count overflows, each losing data. */
Kelo::KString seqOverflowText(const Kelo::KString& portName, int count);

/**
 * Installs a handler that drops libasound's diagnostics (snd_lib_error_set_handler).
 * The library's errors all reach the backend as result codes and are reported
 * from there. Idempotent; call before the first ALSA function. Any thread.
 */
void silenceSeqLibraryErrors();

}  // namespace Pk
