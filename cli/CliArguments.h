// CliArguments: the parsed command line of kelo-ci: the command, its positional
// words and its options. Which options a command takes, and whether they take a
// value, is checked here, so a command only reads what it asked for.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace KeloCli {

class CliArguments {
public:
    /** Parses args (without the program name). False with error() set on bad usage. */
    bool parse(const std::vector<std::string>& args);

    const std::string& command() const { return commandName; }
    const std::vector<std::string>& positional() const { return words; }
    bool has(const std::string& option) const { return options.count(option) != 0; }
    std::string value(const std::string& option, const std::string& fallback = std::string()) const;
    /** The option as a whole number in [minimum, maximum]; false with error() set when it is not one. */
    bool number(const std::string& option, long fallback, long minimum, long maximum, long& result);
    bool json() const { return has("--json"); }
    bool wantsHelp() const { return help; }
    const std::string& error() const { return message; }

    /** The usage text of every command. */
    static const char* usage();

private:
    bool fail(const std::string& text);

    std::string commandName;
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    std::string message;
    bool help = false;
};

}  // namespace KeloCli
