/*
 * Converts a route action between its saved text and its fields, and when run it adds, removes,
 * enables or disables the route between the from and to aliases through the MIDI router singleton.
 * The text is "MRte", two hex digits of the operation, then one alias place for each end, written
 * by aliasField and read back by readAlias.
 */
#include "engine/actions/PKA_MIDIRouter.h"

#include "midi/MIDIAlias.h"
#include "midi/MIDIAliasManager.h"
#include "midi/MIDIRoute.h"
#include "midi/MIDIRouter.h"

namespace Pk {

using Kelo::KString;

namespace {

// Gives "(none)" for a missing alias, else its direction and name, as in "IN Keys".
KString aliasText(const MIDIAlias* alias)
{
    if (!alias)
        return "(none)";
    return KString(alias->isInput() ? "IN " : "OUT ") + alias->getName();
}

// A null alias is written as "i" with an empty counted name, which readAlias turns back into a
// null alias.
KString aliasField(const MIDIAlias* alias)
{
    return KString(alias && alias->isOutput() ? "o" : "i") + actiontext::counted(alias ? alias->getName() : KString());
}

// One alias place: a direction letter and a counted name; another character is
// skipped and leaves the alias unset. False when the text ends too early.
bool readAlias(const KString& text, int& pos, MIDIAlias*& alias)
{
    // Reset first so a skipped place or an empty name leaves no alias from an earlier read.
    alias = nullptr;
    if (pos >= text.length())
        return false;
    const char letter = text[pos++];
    if (letter != 'i' && letter != 'o')
        return true;
    KString name;
    if (!actiontext::readCounted(text, pos, name))
        return false;
    name = name.trimmed();
    if (name.isNotEmpty())
        alias = MIDIAliasManager::getInstance()->find(name, letter == 'i' ? MIDIAlias::Input : MIDIAlias::Output,
                                                      true);
    return true;
}

}  // namespace

KString PKA_MIDIRouter::describe() const
{
    static const char* const formats[] = {"Add MIDI Route: %s --> %s", "Remove MIDI Route: %s --> %s",
                                          "Enable MIDI Route: %s --> %s", "Disable MIDI Route: %s --> %s"};
    // An operation outside 0 to 3 is described as Add.
    const int op = operation >= 0 && operation <= 3 ? operation : 0;
    return KString::formatted(formats[op], aliasText(from).c_str(), aliasText(to).c_str());
}

KString PKA_MIDIRouter::toText() const
{
    return KString("MRte") + actiontext::hex2(operation) + aliasField(from) + aliasField(to);
}

int PKA_MIDIRouter::load(const KString& text, Kelo::ErrorMessageCallback* errors)
{
    int op = 0;
    // Reading starts after the four tag characters and the two hex digits; the returned position
    // counts every character the action used.
    int pos = 6;
    MIDIAlias* a = nullptr;
    MIDIAlias* b = nullptr;
    if (text.length() > 8 && text.startsWith("MRte") && actiontext::readHex2(text, 4, op) && op <= 3 &&
        readAlias(text, pos, a) && readAlias(text, pos, b)) {
        // Fields change only when the whole text parsed; on failure the action keeps its old
        // values and 0 is returned.
        operation = op;
        from = a;
        to = b;
        return pos;
    }
    if (errors)
        errors->errorMessage(Kelo::KindError, "corrupt MIDI Router action");
    return 0;
}

bool PKA_MIDIRouter::executeOutgoing(TRuntimeEvent& event)
{
    // An alias place skipped on load leaves its alias null and ends here.
    if (!from || !to) {
        logAlways(event, "ERROR: no MIDI ports set.");
        return false;
    }
    MIDIRouter* router = MIDIRouter::getInstance();
    const int index = router->findRoute(from, to);
    switch (operation) {
    case Add:
        // Adding a route that already exists counts as success, so a repeated run still returns
        // true.
        if (index >= 0) {
            logDone(event, " (route already existed)");
            return true;
        }
        if (router->addRoute(from, to) < 0)
            return false;
        logDone(event);
        return true;
    case Remove:
        if (index < 0) {
            logDone(event, " (route did not exist)");
            return true;
        }
        if (router->removeRoute(index) != 1)
            return false;
        logDone(event);
        return true;
    default: {
        // Every operation other than Add and Remove reaches here; only Disable sets the flag, the
        // others clear it.
        MIDIRoute* route = index >= 0 ? router->getRoute(index) : nullptr;
        if (!route) {
            logAlways(event, KString::formatted("ERROR: %s: route does not exist", describe().c_str()));
            return false;
        }
        const bool disable = operation == Disable;
        if (route->isDisabled() == disable) {
            logDone(event, disable ? " (was already disabled)" : " (was already enabled)");
            return true;
        }
        router->setFlag(route, MIDIRoute::Disabled, disable);
        logDone(event);
        return true;
    }
    }
}

}  // namespace Pk
