/*
 * Stores a preset action as "Pres", two hex digits of the operation and then either a value
 * (operations 3, 5 and 7) or a counted name, and carries it out through the context's preset
 * handler. As an incoming action it compares preset events against a name, a number or the preset
 * owning this action. As an outgoing one it activates or deactivates by name or number, the "only"
 * variants through activateOnly, or steps to the next or previous preset.
 */
#include "engine/actions/PKA_Preset.h"

#include "engine/EngineContext.h"
#include "engine/TPresetHandler.h"

namespace Pk {

using Kelo::KString;

KString PKA_Preset::describe() const
{
    // Built for every operation, though only the number variants print it.
    const KString numberText = actiontext::valueText(numberKind, number);
    switch (operation) {
    case ActivateNext: return "activate only next preset";
    case ActivatePrevious: return "activate only previous preset";
    case ActivateOnlyNamed: return KString::formatted("activate only preset \"%s\"", name.c_str());
    case ActivateOnlyNumber: return KString::formatted("activate only preset number %s", numberText.c_str());
    case ActivateNamed: return KString::formatted("activate preset \"%s\"", name.c_str());
    case ActivateNumber: return KString::formatted("activate preset number %s", numberText.c_str());
    case DeactivateNamed: return KString::formatted("deactivate preset \"%s\"", name.c_str());
    case DeactivateNumber: return KString::formatted("deactivate preset number %s", numberText.c_str());
    case ActivateThis: return isIncoming() ? "on activation of this preset" : "activate this preset";
    case DeactivateThis: return isIncoming() ? "on deactivation this preset" : "deactivate this preset";
    // An unknown operation reads like ActivateNext.
    default: return "activate only next preset";
    }
}

KString PKA_Preset::toText() const
{
    KString text = KString("Pres") + actiontext::hex2(operation);
    // toText and load make the same choice through usesNumber, so the text reads back into the
    // same fields.
    if (usesNumber(operation))
        text += actiontext::valueText(numberKind, number);
    else
        text += actiontext::counted(name);
    return text;
}

int PKA_Preset::load(const KString& text, Kelo::ErrorMessageCallback* errors)
{
    int op = 0;
    if (text.length() > 6 && text.startsWith("Pres", true) && actiontext::readHex2(text, 4, op) && op <= 9) {
        // Position 6 is just past the tag and the two hex digits; the result is how many
        // characters the action used.
        int pos = 6;
        if (usesNumber(op)) {
            int kind = 0, value = 0;
            if (actiontext::readValue(text, pos, kind, value)) {
                // Fields are assigned only after the value or name parsed; a failed read leaves
                // the action unchanged and returns 0.
                operation = op;
                numberKind = kind;
                number = value;
                return pos;
            }
        } else {
            KString value;
            if (actiontext::readCounted(text, pos, value)) {
                operation = op;
                name = value.trimmed();
                return pos;
            }
        }
    }
    if (errors)
        errors->errorMessage(Kelo::KindError, "corrupt preset action");
    return 0;
}

int PKA_Preset::evaluateNumber(const TRuntimeEvent& event) const
{
    // With kind 1, number names a variable read from the event's context, 0 when the event has
    // none; otherwise number itself is the preset index.
    if (numberKind == 1)
        return event.context ? event.context->getVariable(number, &event) : 0;
    return number;
}

bool PKA_Preset::matchIncoming(TRuntimeEvent& event)
{
    if (event.type != EventPreset)
        return false;
    // Code 1 means activated; any other code is treated as deactivation.
    const bool activated = event.code == 1;
    bool matches = false;
    switch (operation) {
    case ActivateNamed:
    case DeactivateNamed:
        // Both sides compare direction: DeactivateNamed matches an event with code 0 because both
        // sides are false.
        matches = activated == (operation == ActivateNamed) && event.text && name.equals(event.text);
        break;
    case ActivateNumber:
    case DeactivateNumber:
        matches = activated == (operation == ActivateNumber) && event.index == evaluateNumber(event);
        break;
    case ActivateThis:
    case DeactivateThis: {
        // The own preset is the one holding this action's translator; it matches when its index in
        // its handler equals the event index.
        const TTransMsg* own = getTranslator();
        const TTransList* preset = own ? own->preset : nullptr;
        const bool aboutOwn = preset && preset->handler && preset->handler->indexOfPreset(preset) == event.index;
        matches = activated == (operation == ActivateThis) && aboutOwn;
        if (matches) {
            // Logged here with the preset's name, so the shared log below is skipped.
            logMatched(event, KString(" (") + preset->name + ")");
            return true;
        }
        break;
    }
    // Next, previous and the "only" operations never match an incoming event.
    default:
        break;
    }
    if (matches)
        logMatched(event);
    return matches;
}

bool PKA_Preset::executeOutgoing(TRuntimeEvent& event)
{
    TPresetHandler* handler = event.context ? event.context->handler : nullptr;
    // With no engine context or handler the action fails without a log line.
    if (!handler)
        return false;
    switch (operation) {
    case ActivateNext:
        handler->activateNext();
        logDone(event);
        return true;
    case ActivatePrevious:
        handler->activatePrevious();
        logDone(event);
        return true;
    case ActivateOnlyNamed: {
        const int index = handler->findPreset(name, nullptr);
        if (index < 0) {
            logAlways(event, KString::formatted("ERROR: cannot find preset named '%s'", name.c_str()));
            return false;
        }
        if (!handler->activateOnly(index, nullptr)) {
            logAlways(event, KString::formatted("ERROR: cannot activate preset named '%s' and deactivate all others.",
                                                name.c_str()));
            return false;
        }
        logDone(event, KString::formatted(" (%d)", index));
        return true;
    }
    case ActivateOnlyNumber: {
        const int index = evaluateNumber(event);
        if (!handler->isValidPreset(index)) {
            logAlways(event, KString::formatted("ERROR: cannot find preset number %d", index));
            return false;
        }
        if (!handler->activateOnly(index, nullptr)) {
            logAlways(event,
                      KString::formatted("ERROR: cannot activate preset %d and deactivate all others.", index));
            return false;
        }
        // A literal number already appears in the description, so the index is added only when it
        // came from a variable.
        logDone(event, numberKind == 1 ? KString::formatted(" (%d)", index) : KString());
        return true;
    }
    case ActivateNamed:
    case DeactivateNamed: {
        const int index = handler->findPreset(name, nullptr);
        if (index < 0) {
            logAlways(event, KString::formatted("ERROR: cannot find preset named '%s'", name.c_str()));
            return false;
        }
        handler->getPreset(index)->setActive(operation == ActivateNamed);
        logDone(event, KString::formatted(" (%d)", index));
        return true;
    }
    case ActivateNumber:
    case DeactivateNumber: {
        const int index = evaluateNumber(event);
        // A number may name no preset, so the handler's answer is checked for null before use.
        TTransList* preset = handler->getPreset(index);
        if (!preset) {
            logAlways(event, KString::formatted("ERROR: cannot find preset number %d", index));
            return false;
        }
        preset->setActive(operation == ActivateNumber);
        logDone(event, numberKind == 1 ? KString::formatted(" (%d)", index) : KString());
        return true;
    }
    default:
        // "activate this preset" and "deactivate this preset" have no outgoing meaning.
        return false;
    }
}

}  // namespace Pk
