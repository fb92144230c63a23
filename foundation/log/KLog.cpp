/*
 * Sends every report to the callbacks in one process-wide listener list and writes the
 * foundation's trace lines. The printf-style and text entry points all end in reportKind, which
 * walks that list on the calling thread. trace builds a stamped line and writes it to the sink or
 * standard error, and also to the file when one is set. With severity 2 it also reports the bare
 * text as an error.
 */
#include "foundation/log/KLog.h"

#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <vector>

#include "foundation/core/KTextBuilder.h"
#include "foundation/core/KTime.h"
#include "foundation/thread/KListenerList.h"

namespace Kelo {

namespace {

// Never freed: reports may come from threads that outlive static destruction.
KListenerList<ErrorMessageCallback>& callbacks()
{
    // Built on first use. The initialisation of a function-local static is thread-safe, so reports
    // that arrive at the same time from several threads still create a single list.
    static auto* list = new KListenerList<ErrorMessageCallback>;
    return *list;
}

// These are atomic because setTraceSink and setTraceFile may store a new pointer while another
// thread is inside trace.
std::atomic<TraceSink> traceSink{nullptr};
std::atomic<FILE*> traceFile{nullptr};

}  // namespace

void ErrorMessageCallback::add(ErrorMessageCallback* callback)
{
    callbacks().add(callback);
}

void ErrorMessageCallback::remove(ErrorMessageCallback* callback)
{
    callbacks().remove(callback);
}

void ErrorMessageCallback::freeRegistry()
{
    // Copies the pointers first and then removes each one. Each remove waits until no other thread
    // is inside that callback, so when this returns no removed callback is still running
    // elsewhere.
    std::vector<ErrorMessageCallback*> all;
    callbacks().forEach([&](ErrorMessageCallback* cb) { all.push_back(cb); });
    for (ErrorMessageCallback* cb : all)
        callbacks().remove(cb);
}

int ErrorMessageCallback::registeredCount()
{
    return callbacks().size();
}

void reportKind(int kind, const KString& text)
{
    callbacks().forEach([&](ErrorMessageCallback* cb) { cb->errorMessage(kind, text); });
}

void reportErrorText(const KString& text) { reportKind(KindError, text); }
void reportWarningText(const KString& text) { reportKind(KindWarning, text); }
void printMessageText(const KString& text) { reportKind(KindMessage, text); }
void printDebugText(const KString& text) { reportKind(KindDebug, text); }

void printDebugLine(const KTextBuilder& line)
{
    static thread_local KString text;
    static thread_local bool inUse = false;
    if (inUse) {  // a callback logs in turn: its line must not overwrite the one being told
        // toString builds a separate string, so the outer call's per-thread text stays intact
        // while it is still being reported.
        reportKind(KindDebug, line.toString());
        return;
    }
    inUse = true;
    line.copyTo(text);
    reportKind(KindDebug, text);
    inUse = false;
}

#define KELO_REPORT_VARIADIC(function, kind) \
    void function(const char* format, ...)   \
    {                                        \
        va_list args;                        \
        va_start(args, format);              \
        KString text = KString::vformatted(format, args); \
        va_end(args);                        \
        reportKind(kind, text);              \
    }

KELO_REPORT_VARIADIC(reportError, KindError)
KELO_REPORT_VARIADIC(reportWarning, KindWarning)
KELO_REPORT_VARIADIC(printMessage, KindMessage)
KELO_REPORT_VARIADIC(printDebug, KindDebug)
#undef KELO_REPORT_VARIADIC

void trace(int severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KString text = KString::vformatted(format, args);
    va_end(args);

    // The prefix is the milliseconds from nowMs, then the thread handle printed as a pointer. With
    // severity 2 and text "x", the line becomes "<ms>-<thread>: ERROR: x\n".
    KString line = KString::formatted("%u-%p: ", nowMs(), reinterpret_cast<void*>(pthread_self()));
    if (severity == 2)
        line += "ERROR: ";
    line += text;
    line += "\n";

    // A set sink replaces standard error, whereas the trace file is written in addition to either
    // one.
    if (TraceSink sink = traceSink.load())
        sink(line);
    else {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    if (FILE* file = traceFile.load()) {
        std::fputs(line.c_str(), file);
        std::fflush(file);
    }
    // Only the formatted text goes to the registry, without the stamp or the line end.
    if (severity == 2)
        reportErrorText(text);
}

void setTraceSink(TraceSink sink)
{
    traceSink.store(sink);
}

void setTraceFile(void* cFile)
{
    traceFile.store(static_cast<FILE*>(cFile));
}

}  // namespace Kelo
