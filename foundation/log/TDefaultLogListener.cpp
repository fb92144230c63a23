/*
 * Formats the engine's incoming, outgoing and rule lines with a fixed tag and two-digit preset and
 * translator numbers, then hands each one to log().
 */
#include "foundation/log/TLogListener.h"

namespace Pk {

using Kelo::KString;

void TDefaultLogListener::logIncoming(const KString& text, int presetIndex, int translatorIndex)
{
    log(KString::formatted("IN   %02d.%02d: %s", presetIndex, translatorIndex, text.c_str()));
}

void TDefaultLogListener::logOutgoing(const KString& text, int presetIndex, int translatorIndex)
{
    log(KString::formatted("OUT  %02d.%02d: %s", presetIndex, translatorIndex, text.c_str()));
}

void TDefaultLogListener::logRule(const KString& text, int presetIndex, int translatorIndex, int line)
{
    log(KString::formatted("RULE %02d.%02d:%d: %s", presetIndex, translatorIndex, line + 1, text.c_str()));
}

}  // namespace Pk
