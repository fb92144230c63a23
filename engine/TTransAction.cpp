/*
 * Supplies the shared behaviour of translator actions, a process-wide registry of action types
 * keyed by a four-character code, and helpers that write and read the text form of action fields.
 * Each action takes a serial from a global counter and may keep listeners that are told when it is
 * destroyed. clone and assign copy an action by turning it into text and loading that text into an
 * action made from the registry for its leading code, or into an unknown action when no type
 * matches. The built-in types are registered once, before the first lookup.
 */
#include "engine/TTransAction.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/EngineContext.h"
#include "engine/actions/ActionTypes.h"

namespace Pk {

using Kelo::KString;

namespace {

// Pre-incremented in the constructor, so the first serial is 1.
std::atomic<uint64_t> serialCounter{0};

struct Registry {
    std::mutex mutex;
    std::map<std::string, TActionDescriptor> types;
};

// Filled before use; lives to the end of the process.
Registry& rawRegistry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// Lookups go through here so the built-in types are registered exactly once, even across threads;
// registerActionType uses rawRegistry, so registering from inside registerBuiltinActionTypes does
// not re-enter the same call_once.
Registry& registry()
{
    static std::once_flag builtins;
    std::call_once(builtins, [] { registerBuiltinActionTypes(); });
    return rawRegistry();
}

}  // namespace

TTransAction::TTransAction(bool isIncoming) : incoming(isIncoming ? 1 : 0), serial(++serialCounter) {}

TTransAction::~TTransAction()
{
    if (listeners) {
        // Listeners are told from a copy, newest first, so one that removes itself in
        // actionDestroyed does not disturb the walk.
        std::vector<Listener*> copy = *listeners;
        for (auto it = copy.rbegin(); it != copy.rend(); ++it)
            (*it)->actionDestroyed(this);
        delete listeners;
    }
}

void TTransAction::addListener(Listener* listener)
{
    if (!listeners)
        listeners = new std::vector<Listener*>;
    // A listener already present is not added twice; the list is only allocated when the first
    // listener arrives.
    if (std::find(listeners->begin(), listeners->end(), listener) == listeners->end())
        listeners->push_back(listener);
}

void TTransAction::removeListener(Listener* listener)
{
    if (listeners)
        listeners->erase(std::remove(listeners->begin(), listeners->end(), listener), listeners->end());
}

void TTransAction::assign(const TTransAction& other)
{
    // Messages produced while loading the other action's text are collected here and then dropped;
    // the delay fields are copied directly afterwards.
    TMessageCollector discard;
    load(other.toText(), &discard);
    delayUnit = other.delayUnit;
    delayKind = other.delayKind;
    delayValue = other.delayValue;
}

TTransAction* TTransAction::clone() const
{
    const KString text = toText();
    // The first four characters of the text select the type; when no type matches, the unknown
    // action keeps the whole text, so the copy still writes the same text back out.
    TTransAction* copy = createAction(text.c_str(), isIncoming());
    if (!copy)
        copy = new TTransUnknownAction(isIncoming());
    copy->assign(*this);
    return copy;
}

void TTransAction::logMatched(const TRuntimeEvent& event, const KString& suffix) const
{
    if (event.context && event.context->logIncoming.load())
        event.context->logIncomingLine(describe() + suffix, event);
}

void TTransAction::logDone(const TRuntimeEvent& event, const KString& suffix) const
{
    if (event.context && event.context->logOutgoing.load())
        event.context->logOutgoingLine(describe() + suffix, event);
}

void TTransAction::logAlways(const TRuntimeEvent& event, const KString& text)
{
    if (event.context)
        event.context->logOutgoingLine(text, event);
}

// ---------------------------------------------------------------- none, unknown

int TTransNoneAction::load(const KString& text, Kelo::ErrorMessageCallback* errors)
{
    // Consumes exactly the four characters of "None"; any other text reports an error and consumes
    // nothing.
    if (text.length() >= 4 && text.startsWith("None"))
        return 4;
    if (errors)
        errors->errorMessage(Kelo::KindError, "corrupt none action");
    return 0;
}

KString TTransUnknownAction::describe() const
{
    if (text.isEmpty())
        return "unknown empty action";
    return KString("Unknown Action: ") + text;
}

int TTransUnknownAction::load(const KString& value, Kelo::ErrorMessageCallback*)
{
    text = value;
    return value.length();
}

// ---------------------------------------------------------------- registry

void registerActionType(const TActionDescriptor* descriptor)
{
    // Descriptors that claim fewer than 20 bytes are ignored; at most sizeof(copy) bytes are
    // copied, so a shorter descriptor leaves the later fields zero.
    if (!descriptor || descriptor->size < 20)
        return;
    TActionDescriptor copy{};
    std::memcpy(&copy, descriptor, std::min<size_t>(sizeof(copy), static_cast<size_t>(descriptor->size)));
    // Ends the code after four characters so the key is just the code; registering the same code
    // again replaces the earlier entry.
    copy.code[4] = 0;
    Registry& r = rawRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.types[std::string(copy.code)] = copy;
}

const TActionDescriptor* findActionType(const char* code)
{
    // Only the first four characters form the key, so text with more characters after the code
    // still finds its type.
    if (!code || std::strlen(code) < 4)
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.types.find(std::string(code, 4));
    return it == r.types.end() ? nullptr : &it->second;
}

TTransAction* createAction(const char* code, bool incoming)
{
    const TActionDescriptor* type = findActionType(code);
    if (!type || !type->factory)
        return nullptr;
    TTransAction* action = type->factory(incoming);
    if (action)
        action->initialise();
    return action;
}

void TMessageCollector::errorMessage(int kind, const KString& text)
{
    messages.emplace_back(kind, text);
}

// ---------------------------------------------------------------- text pieces

namespace actiontext {

KString hex2(int value)
{
    // Only the low byte is written: 0x1A3 gives "A3" and -1 gives "FF".
    return KString::formatted("%02X", static_cast<unsigned>(value) & 0xFFu);
}

KString counted(const KString& text)
{
    // The length must fit in four hex digits, so longer text is cut to 65535 characters; "abc"
    // becomes "0003abc".
    const int n = std::min(text.length(), 65535);
    KString out = KString::formatted("%04X", static_cast<unsigned>(n));
    out.append(text.c_str(), n);
    return out;
}

bool readHex2(const KString& text, int pos, int& value)
{
    if (pos < 0 || pos + 2 > text.length())
        return false;
    const int hi = Kelo::hexDigitValue(text[pos]);
    const int lo = Kelo::hexDigitValue(text[pos + 1]);
    // Fails only when fewer than two characters are left; non-hex digits still succeed, giving
    // value 0, and pos is not advanced.
    value = (hi < 0 || lo < 0) ? 0 : hi * 16 + lo;
    return true;
}

bool readCounted(const KString& text, int& pos, KString& out)
{
    if (pos < 0 || pos + 4 > text.length())
        return false;
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = Kelo::hexDigitValue(text[pos + i]);
        if (d < 0)
            return false;
        n = n * 16 + d;
    }
    // Reading "0003abcX" from pos 0 gives "abc" and moves pos to 7; a bad digit or a length past
    // the end fails and leaves pos where it was.
    if (n > text.length() - pos - 4)
        return false;
    out = text.mid(pos + 4, n);
    pos += 4 + n;
    return true;
}

bool readValue(const KString& text, int& pos, int& kind, int& value)
{
    const int len = text.length();
    if (pos < 0 || pos >= len)
        return false;
    if (pos + 2 <= len) {
        const char name[3] = {text[pos], text[pos + 1], 0};
        // Two characters that do not begin with a digit or sign are tried first as a variable name
        // (kind 1, value its index).
        const bool digitsOnly = std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-' || name[0] == '+';
        if (!digitsOnly) {
            const int index = parseVariableName(name);
            if (index >= 0) {
                kind = 1;
                value = index;
                pos += 2;
                return true;
            }
        }
    }
    int p = pos;
    bool negative = false;
    if (text[p] == '-' || text[p] == '+') {
        negative = text[p] == '-';
        ++p;
    }
    long long number = 0;
    int digits = 0;
    if (p + 1 < len && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
        p += 2;
        while (p < len && Kelo::hexDigitValue(text[p]) >= 0 && digits < 9) {
            number = number * 16 + Kelo::hexDigitValue(text[p++]);
            ++digits;
        }
    } else {
        while (p < len && std::isdigit(static_cast<unsigned char>(text[p])) && digits < 10) {
            number = number * 10 + (text[p++] - '0');
            ++digits;
        }
    }
    // "-0x10" gives kind 0, value -16 and moves pos past all five characters; "0x" with no digits
    // or a magnitude above INT_MAX fails, and pos then stays unchanged.
    if (digits == 0 || number > INT_MAX)
        return false;
    kind = 0;
    value = static_cast<int>(negative ? -number : number);
    pos = p;
    return true;
}

KString valueText(int kind, int value)
{
    // Writes the forms that readValue reads back: a variable name for kind 1, a decimal number
    // otherwise.
    return kind == 1 ? variableName(value) : KString::fromInt(value);
}

}  // namespace actiontext

}  // namespace Pk
