// Reporting paths of the program: the error-message registry (every registered
// callback receives errors, warnings, messages and debug messages) and the
// foundation's internal trace to standard error. Reporting works from any
// thread; callbacks run on the calling thread, with no lock held. Callbacks may
// be added and removed on any thread at any time (a KListenerList): remove()
// returns when no other thread is inside a call of that callback.
#pragma once

#include "foundation/core/KString.h"

namespace Kelo {

/** Kinds passed to ErrorMessageCallback::errorMessage. */
enum ErrorKind { KindError = 0, KindWarning = 1, KindMessage = 2, KindDebug = 3 };

class ErrorMessageCallback {
public:
    virtual ~ErrorMessageCallback() = default;
    virtual void errorMessage(int kind, const KString& text) = 0;

    /** Registers (once) / unregisters; any thread. */
    static void add(ErrorMessageCallback* callback);
    static void remove(ErrorMessageCallback* callback);
    /** Unregisters every callback (at the end of the program). */
    static void freeRegistry();
    static int registeredCount();
};

void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportErrorText(const KString& text);
void reportWarningText(const KString& text);
void printMessageText(const KString& text);
void printDebugText(const KString& text);
class KTextBuilder;
/**
 * printDebugText of a built line, for lines made for every message received:
 * the text goes into a string kept per thread, so no allocation is made unless
 * a callback kept the previous line.
 */
void printDebugLine(const KTextBuilder& line);
/** Sends text of the given kind to every registered callback, in registration order. */
void reportKind(int kind, const KString& text);

/**
 * Internal trace: "<ms>-<thread>: " + ("ERROR: " for severity 2) + text + "\n" to
 * the trace sink or standard error, and to the trace file when one is set. With
 * severity 2 the bare text is also reported with reportError.
 */
void trace(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

using TraceSink = void (*)(const KString& line);
void setTraceSink(TraceSink sink);
/** A FILE* that gets every trace line as well; null for none. The program sets none: kept as the second sink. */
void setTraceFile(void* cFile);

}  // namespace Kelo
