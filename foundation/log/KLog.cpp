#include "foundation/log/KLog.h"

#include <cstdio>
#include <pthread.h>

#include "foundation/core/KList.h"
#include "foundation/core/KTime.h"

namespace Kelo {

namespace {

KList<ErrorMessageCallback*>* callbacks = nullptr;
TraceSink traceSink = nullptr;
FILE* traceFile = nullptr;

}  // namespace

void ErrorMessageCallback::add(ErrorMessageCallback* callback)
{
    if (!callbacks)
        callbacks = new KList<ErrorMessageCallback*>;
    callbacks->addIfAbsent(callback);
}

void ErrorMessageCallback::remove(ErrorMessageCallback* callback)
{
    if (callbacks)
        callbacks->remove(callback);
}

void ErrorMessageCallback::freeRegistry()
{
    delete callbacks;
    callbacks = nullptr;
}

int ErrorMessageCallback::registeredCount()
{
    return callbacks ? callbacks->size() : 0;
}

void reportKind(int kind, const KString& text)
{
    if (!callbacks)
        return;
    // The registry changes only on the message thread at start and exit, so a
    // snapshot by index is enough here.
    for (int i = 0; i < callbacks->size(); ++i) {
        ErrorMessageCallback* cb = callbacks->get(i);
        if (cb)
            cb->errorMessage(kind, text);
    }
}

void reportErrorText(const KString& text) { reportKind(KindError, text); }
void reportWarningText(const KString& text) { reportKind(KindWarning, text); }
void printMessageText(const KString& text) { reportKind(KindMessage, text); }
void printDebugText(const KString& text) { reportKind(KindDebug, text); }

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

    KString line = KString::formatted("%u-%p: ", nowMs(), reinterpret_cast<void*>(pthread_self()));
    if (severity == 2)
        line += "ERROR: ";
    line += text;
    line += "\n";

    if (traceSink)
        traceSink(line);
    else {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    if (traceFile) {
        std::fputs(line.c_str(), traceFile);
        std::fflush(traceFile);
    }
    if (severity == 2)
        reportErrorText(text);
}

void setTraceSink(TraceSink sink)
{
    traceSink = sink;
}

void setTraceFile(void* cFile)
{
    traceFile = static_cast<FILE*>(cFile);
}

}  // namespace Kelo
