/*
 * Checks a command line against a fixed table of commands, each with a count of positional words
 * and two option sets: flags that take no value and options that take one. parse finds the
 * command, sorts every later word into the options map or the positional list, and then checks the
 * word count. Each error goes through fail, which stores the message and returns false, so a
 * caller reads error() after a false result. number reads a stored option back as a bounded whole
 * number, and value reads it as text.
 */
#include "cli/CliArguments.h"

#include <cerrno>
#include <cstdlib>
#include <set>

namespace KeloCli {

namespace {

// minimumWords and maximumWords bound the positional words. Every entry in the table sets both to
// the same count, so "set" takes exactly three words and "ports" takes none.
struct CommandRule {
    const char* name;
    int minimumWords;
    int maximumWords;
    std::set<std::string> flags;         // options without a value
    std::set<std::string> valueOptions;  // options followed by a value
};

// The table is a function-local static, so it is built once, on the first call, and every caller
// gets the same instance.
const std::vector<CommandRule>& commands()
{
    static const std::vector<CommandRule> list = {
        {"ports", 0, 0, {"--json", "--kernel-ports"}, {"--settings"}},
        {"discover", 0, 0, {"--json", "--details", "--kernel-ports"}, {"--in", "--out", "--timeout", "--settings"}},
        {"profiles", 1, 1, {"--json", "--kernel-ports"}, {"--in", "--out", "--timeout", "--settings"}},
        {"profile-on", 2, 2, {"--json", "--port", "--kernel-ports"}, {"--in", "--out", "--timeout", "--settings", "--channel"}},
        {"profile-off", 2, 2, {"--json", "--port", "--kernel-ports"}, {"--in", "--out", "--timeout", "--settings", "--channel"}},
        {"get", 2, 2, {"--json", "--kernel-ports"}, {"--in", "--out", "--timeout", "--settings", "--file"}},
        {"set", 3, 3, {"--json", "--kernel-ports"}, {"--in", "--out", "--timeout", "--settings"}},
        {"monitor", 0, 0, {"--json", "--hex", "--kernel-ports"}, {"--in", "--settings", "--duration"}},
        {"respond", 0, 0, {"--json", "--kernel-ports"},
         {"--in", "--out", "--settings", "--identity", "--properties", "--profiles", "--duration"}},
    };
    return list;
}

}  // namespace

const char* CliArguments::usage()
{
    return "Usage: kelo-ci COMMAND [OPTIONS]\n"
           "  ports                                  list MIDI inputs and outputs with their aliases\n"
           "  discover --in PORT --out PORT [--details]\n"
           "                                         send Discovery and list the devices that reply\n"
           "  profiles DEVICE --in PORT --out PORT   list a device's profiles per channel\n"
           "  profile-on|profile-off DEVICE PROFILE --in PORT --out PORT (--channel N | --port)\n"
           "                                         switch a profile; exit 0 when the device confirms\n"
           "  get DEVICE RESOURCE --in PORT --out PORT [--file FILE]\n"
           "                                         fetch a resource: its body on standard output or in FILE\n"
           "  set DEVICE RESOURCE FILE --in PORT --out PORT\n"
           "                                         send FILE as the resource's new body\n"
           "  monitor --in PORT [--hex] [--duration MS]\n"
           "                                         print MIDI-CI traffic until interrupted\n"
           "  respond --in PORT --out PORT [--identity FILE] [--properties FILE] [--profiles FILE] [--duration MS]\n"
           "                                         answer as a MIDI-CI Responder until interrupted\n"
           "Common options: --json (one JSON document on standard output), --timeout MS (default 3000),\n"
           "  --settings FILE (the window program's settings file, read for its aliases),\n"
           "  --kernel-ports (also list the sequencer ports of kernel clients: Midi Through, VirMIDI).\n"
           "DEVICE is a MUID (0x1234567 or decimal) or the device's name: exact, else the only one\n"
           "  that starts with it, else the only one that contains it (ports are matched the same way).\n"
           "PROFILE is five bytes in hexadecimal, e.g. 7E.01.02.03.04 or \"7E 01 02 03 04\".\n"
           "Exit codes: 0 done, 1 refused or error from the device, 2 no answer before the time-out,\n"
           "  3 bad usage (a name that fits several), 4 MIDI system or port not available.\n";
}

// Returning false lets callers write "return fail(...)". The stored text is what error() reports.
bool CliArguments::fail(const std::string& text)
{
    message = text;
    return false;
}

bool CliArguments::parse(const std::vector<std::string>& args)
{
    // An empty list has no command to look up.
    if (args.empty())
        return fail("no command given");
    // Help as the first word is accepted before any command lookup, so "help" works alone and
    // commandName stays empty.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        help = true;
        return true;
    }
    commandName = args[0];
    const CommandRule* rule = nullptr;
    // The command names in the table are distinct, so at most one candidate matches.
    for (const CommandRule& candidate : commands())
        if (commandName == candidate.name)
            rule = &candidate;
    if (!rule)
        return fail("unknown command '" + commandName + "'");
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Help after a command is only noted. The remaining words are still checked, so an unknown
        // option still fails, but the word counts are skipped at the end.
        if (word == "--help" || word == "-h") {
            help = true;
            continue;
        }
        // Only words longer than two characters that start with "--" are options. A bare "--", a
        // single-dash word or "-5" falls through to the positional words. "--timeout=500" splits
        // into the name "--timeout" and the value "500", while "--timeout=" gives an empty value
        // that number later rejects.
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            std::string name = word, inlineValue;
            const size_t equals = word.find('=');
            const bool hasInline = equals != std::string::npos;
            if (hasInline) {
                name = word.substr(0, equals);
                inlineValue = word.substr(equals + 1);
            }
            // A repeated flag is accepted and simply stored again, unlike a value option.
            if (rule->flags.count(name)) {
                if (hasInline)
                    return fail("option " + name + " takes no value");
                options[name] = "";
            } else if (rule->valueOptions.count(name)) {
                // With no "=", the next word is taken as the value whatever it looks like, so
                // "--in --json" gives --in the value "--json".
                if (!hasInline) {
                    if (i + 1 >= args.size())
                        return fail("option " + name + " needs a value");
                    inlineValue = args[++i];
                }
                // The duplicate check runs after the value is consumed, so "--in A --in B" fails
                // on the second one.
                if (options.count(name))
                    return fail("option " + name + " given twice");
                options[name] = inlineValue;
            } else {
                return fail("command '" + commandName + "' has no option " + name);
            }
            continue;
        }
        words.push_back(word);
    }
    if (help)
        return true;
    // For example, "get DEV" gives 1 word against a minimum of 2 and fails.
    if (static_cast<int>(words.size()) < rule->minimumWords)
        return fail("command '" + commandName + "' needs " + std::to_string(rule->minimumWords) + " argument(s)");
    // Here words has more than maximumWords entries, so words[maximumWords] is the first extra
    // word: "get a b c" reports 'c'.
    if (static_cast<int>(words.size()) > rule->maximumWords)
        return fail("command '" + commandName + "': unexpected argument '" + words[rule->maximumWords] + "'");
    return true;
}

// A flag is stored with an empty value, so value() on a flag returns "" and not the fallback.
std::string CliArguments::value(const std::string& option, const std::string& fallback) const
{
    auto found = options.find(option);
    return found == options.end() ? fallback : found->second;
}

// result is set to the fallback first, so an absent option yields the fallback and true. strtol
// with base 0 accepts "0x10" as 16 and "010" as 8 (octal), and it skips leading blanks. errno
// catches overflow, and *end rejects trailing text such as "3000ms". The empty check is needed
// because strtol on "" returns 0 with end at the terminator, which would otherwise pass as 0.
bool CliArguments::number(const std::string& option, long fallback, long minimum, long maximum, long& result)
{
    result = fallback;
    if (!has(option))
        return true;
    const std::string text = value(option);
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || *end != '\0' || parsed < minimum || parsed > maximum)
        return fail("option " + option + ": '" + text + "' is not a number from " + std::to_string(minimum) + " to "
                    + std::to_string(maximum));
    result = parsed;
    return true;
}

}  // namespace KeloCli
