// The interface through which the translation engine writes its per-event log,
// and the callback through which queued engine lines reach the master.
#pragma once

#include "foundation/core/KString.h"

namespace Pk {

class TLogListener {
public:
    virtual ~TLogListener() = default;
    virtual void log(const Kelo::KString& text) = 0;
    virtual void logIncoming(const Kelo::KString& text, int presetIndex, int translatorIndex) = 0;
    virtual void logOutgoing(const Kelo::KString& text, int presetIndex, int translatorIndex) = 0;
    virtual void logRule(const Kelo::KString& text, int presetIndex, int translatorIndex, int line) = 0;
};

/** Formats the incoming, outgoing and rule lines and passes them to log(). */
class TDefaultLogListener : public TLogListener {
public:
    void log(const Kelo::KString& text) override {}
    /** "IN   %02d.%02d: %s" */
    void logIncoming(const Kelo::KString& text, int presetIndex, int translatorIndex) override;
    /** "OUT  %02d.%02d: %s" */
    void logOutgoing(const Kelo::KString& text, int presetIndex, int translatorIndex) override;
    /** "RULE %02d.%02d:%d: %s" with line + 1 */
    void logRule(const Kelo::KString& text, int presetIndex, int translatorIndex, int line) override;
};

class TLogMessageCallback {
public:
    virtual ~TLogMessageCallback() = default;
    /** Called on the log dispatcher thread. */
    virtual void logMessage(const Kelo::KString& text) = 0;
};

}  // namespace Pk
