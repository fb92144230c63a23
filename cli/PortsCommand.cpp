/*
 * Lists the MIDI inputs, then the outputs, as the present entries of the MidiManager, each
 * direction followed by the user aliases of that direction from the MIDIAliasManager. Every item
 * is printed as a line and also stored in the output document under inputs, outputs, inputAliases
 * and outputAliases.
 */
#include "cli/PortsCommand.h"

#include "midi/MIDIAliasManager.h"
#include "midi/MidiManager.h"

namespace KeloCli {

int PortsCommand::run(CliContext& context)
{
    if (!context.session.start())
        return context.fail();
    Pk::MidiManager* manager = Pk::MidiManager::getInstance();
    Pk::MIDIAliasManager* aliases = Pk::MIDIAliasManager::getInstance();
    CliOutput& output = context.output;
    // isInput runs 1 then 0, so inputs come first, and it doubles as the bool argument to the
    // manager calls.
    for (int isInput = 1; isInput >= 0; --isInput) {
        const char* key = isInput ? "inputs" : "outputs";
        const int direction = isInput ? Pk::MIDIAlias::Input : Pk::MIDIAlias::Output;
        Kelo::KVar list(Kelo::KVar::KindArray);
        output.line(isInput ? "Inputs:" : "Outputs:");
        for (int i = 0; i < manager->getEntryCount(isInput); ++i) {
            // Entries that are not present are skipped, so i is not a position in the printed
            // list.
            if (!manager->isPresent(i, isInput))
                continue;
            const Kelo::KString name = manager->getEntryName(i, isInput);
            Kelo::KVar entry(Kelo::KVar::KindObject);
            entry.setMember("name", name);
            output.line("  " + std::string(name.c_str()));
            list.append(std::move(entry));
        }
        context.output.document().setMember(key, std::move(list));
        Kelo::KVar userAliases(Kelo::KVar::KindArray);
        for (int i = 0; i < aliases->getCount(); ++i) {
            Pk::MIDIAlias* alias = aliases->getAlias(i);
            // Null slots, aliases of the other direction and those for which hasFlag reports the
            // Temporary | DeviceAlias mask are left out.
            if (!alias || alias->getDirection() != direction
                || alias->hasFlag(Pk::MIDIAlias::Temporary | Pk::MIDIAlias::DeviceAlias))
                continue;
            Kelo::KVar entry(Kelo::KVar::KindObject);
            entry.setMember("name", alias->getName());
            entry.setMember("target", alias->getTarget());
            output.line("  alias " + std::string(alias->getName().c_str()) + " -> "
                        + std::string(alias->getTarget().c_str()));
            userAliases.append(std::move(entry));
        }
        context.output.document().setMember(isInput ? "inputAliases" : "outputAliases", std::move(userAliases));
    }
    return context.done();
}

}  // namespace KeloCli
