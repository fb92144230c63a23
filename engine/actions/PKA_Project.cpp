/*
 * Saves a project action as "EnDi" plus two hex digits, matches project events whose code equals
 * the operation, and when run switches the engine context on or off.
 */
#include "engine/actions/PKA_Project.h"

#include "engine/EngineContext.h"

namespace Pk {

using Kelo::KString;

KString PKA_Project::describe() const
{
    static const char* const names[] = {"Project Disable", "Project Enable", "Project Opened", "Project Closed"};
    // Out-of-range operations read as Project Disable.
    return operation >= 0 && operation <= 3 ? KString(names[operation]) : KString("Project Disable");
}

KString PKA_Project::toText() const
{
    return KString("EnDi") + actiontext::hex2(operation);
}

int PKA_Project::load(const KString& text, Kelo::ErrorMessageCallback* errors)
{
    int op = 0;
    if (text.length() > 5 && text.startsWith("EnDi", true) && actiontext::readHex2(text, 4, op) && op <= 3) {
        operation = op;
        // Fixed length: four tag characters and two hex digits.
        return 6;
    }
    if (errors)
        errors->errorMessage(Kelo::KindError, "corrupt project action");
    return 0;
}

bool PKA_Project::matchIncoming(TRuntimeEvent& event)
{
    if (event.type != EventProject || event.code != operation)
        return false;
    logMatched(event);
    return true;
}

bool PKA_Project::executeOutgoing(TRuntimeEvent& event)
{
    EngineContext* context = event.context;
    if (!context)
        return false;
    // Only Disable and Enable can run; Opened and Closed fail here, with an error line when
    // outgoing logging is on.
    if (operation == Disable || operation == Enable) {
        context->setEnabled(operation == Enable);
        if (context->logOutgoing.load())
            context->logOutgoingLine(operation == Enable ? "project enabled" : "project disabled", event);
        return true;
    }
    if (context->logOutgoing.load())
        context->logOutgoingLine("ERROR: unsupported type for Outgoing Project Action", event);
    return false;
}

}  // namespace Pk
