/*
 * Keeps the engine's switches, sinks and translator variables in atomics, and sends errors and log
 * lines to optional sinks. Only the listener list takes listenerMutex, and setEnabled calls
 * listeners from a copy of that list. Variable indices are per-event locals first, then globals.
 * parseVariableName and variableName convert between two-character names and those indices.
 */
#include "engine/EngineContext.h"

#include <algorithm>
#include <cctype>

#include "foundation/log/KLog.h"
#include "foundation/log/TLogListener.h"

namespace Pk {

using Kelo::KString;

EngineContext::EngineContext()
{
    resetGlobals();
}

void EngineContext::setEnabled(bool on)
{
    const int value = on ? 1 : 0;
    // exchange returns the previous value, so storing an unchanged value returns early and
    // listeners hear only real changes.
    if (enabled.exchange(value) == value)
        return;
    // The list is copied under the lock and called outside it, so a listener can add or remove
    // listeners from its callback without relocking the non-recursive listenerMutex.
    std::vector<TEngineEnabledListener*> copy;
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        copy = enabledListeners;
    }
    for (TEngineEnabledListener* listener : copy)
        listener->engineEnabledChanged();
}

void EngineContext::addEnabledListener(TEngineEnabledListener* listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    // Null and an already registered listener are ignored, so each listener is on the list at most
    // once and is told once per change.
    if (listener && std::find(enabledListeners.begin(), enabledListeners.end(), listener) == enabledListeners.end())
        enabledListeners.push_back(listener);
}

void EngineContext::removeEnabledListener(TEngineEnabledListener* listener)
{
    std::lock_guard<std::mutex> lock(listenerMutex);
    enabledListeners.erase(std::remove(enabledListeners.begin(), enabledListeners.end(), listener),
                           enabledListeners.end());
}

void EngineContext::setLogging(TLogListener* sink, bool on)
{
    // Turning logging on with a null sink switches everything off. The sink is stored before the
    // switches go on and is cleared only after they go off.
    const int value = on && sink ? 1 : 0;
    if (value)
        logSink.store(sink);
    logPresets.store(value);
    logIncoming.store(value);
    logOutgoing.store(value);
    if (!value)
        logSink.store(nullptr);
}

int32_t EngineContext::getVariable(int index, const TRuntimeEvent* event) const
{
    // With no event, locals read as 0, and setVariable drops writes to them.
    if (index >= 0 && index < localVariableCount)
        return event ? event->locals[index] : 0;
    if (index >= localVariableCount && index < localVariableCount + globalVariableCount)
        return globals[index - localVariableCount].load(std::memory_order_relaxed);
    return 0;
}

void EngineContext::setVariable(int index, int32_t value, TRuntimeEvent* event)
{
    if (index >= 0 && index < localVariableCount) {
        if (event)
            event->locals[index] = value;
    } else if (index >= localVariableCount && index < localVariableCount + globalVariableCount) {
        globals[index - localVariableCount].store(value, std::memory_order_relaxed);
    }
}

void EngineContext::resetGlobals()
{
    for (auto& g : globals)
        g.store(0, std::memory_order_relaxed);
}

void EngineContext::reportError(const KString& text) const
{
    // Without an installed error sink, the error goes to the process-wide registry.
    if (Kelo::ErrorMessageCallback* sink = errorSink.load())
        sink->errorMessage(Kelo::KindError, text);
    else
        Kelo::reportKind(Kelo::KindError, text);
}

void EngineContext::logLine(const KString& text) const
{
    if (TLogListener* sink = logSink.load())
        sink->log(text);
}

void EngineContext::logIncomingLine(const KString& text, const TRuntimeEvent& event) const
{
    if (TLogListener* sink = logSink.load())
        sink->logIncoming(text, event.presetIndex, event.translatorIndex);
}

void EngineContext::logOutgoingLine(const KString& text, const TRuntimeEvent& event) const
{
    if (TLogListener* sink = logSink.load())
        sink->logOutgoing(text, event.presetIndex, event.translatorIndex);
}

int parseVariableName(const char* text)
{
    // At least two characters are needed; anything after the second is not looked at.
    if (!text || !text[0] || !text[1])
        return -1;
    const int a = std::tolower(static_cast<unsigned char>(text[0]));
    const int b = std::tolower(static_cast<unsigned char>(text[1]));
    // Doubled letters o..x name the locals, so "qq" gives 2. Case is ignored, so "QQ" is also 2.
    if (a == b && a >= 'o' && a <= 'x')
        return a - 'o';
    // Any other pair starting with g..z is a global. The second character is a..z (0..25) or 0..9
    // (26..35), giving 36 per first letter. "h3" gives localVariableCount + 36 + 29, and "oa" is a
    // global, not a local.
    if (a < 'g' || a > 'z')
        return -1;
    int second;
    if (b >= 'a' && b <= 'z')
        second = b - 'a';
    else if (b >= '0' && b <= '9')
        second = 26 + (b - '0');
    else
        return -1;
    return localVariableCount + 36 * (a - 'g') + second;
}

KString variableName(int index)
{
    if (index >= 0 && index < localVariableCount) {
        const char c = static_cast<char>('o' + index);
        const char name[3] = {c, c, 0};
        return KString(name);
    }
    // Negative indices also end here and get an empty name.
    if (index < localVariableCount || index >= localVariableCount + globalVariableCount)
        return KString();
    const int g = index - localVariableCount;
    // Reverses the parse: g = 65 gives 65 / 36 = 1, so 'h', and 65 % 36 = 29, so '3', making "h3".
    // Names always come out in lower case.
    const int second = g % 36;
    const char name[3] = {static_cast<char>('g' + g / 36),
                          static_cast<char>(second < 26 ? 'a' + second : '0' + (second - 26)), 0};
    return KString(name);
}

}  // namespace Pk
