// CliNameMatch: how a name given on the command line picks one of several
// candidates, the rule the alias manager applies to port names: letter case
// and surrounding blanks do not count; a name equal to a candidate's picks it,
// else the only candidate that starts with the name, else the only one that
// contains it. A candidate may answer to several names (a device: its whole
// name, friendly name, model and manufacturer).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KeloCli {

struct CliNameMatch {
    enum Result { None, Unique, Ambiguous };

    Result result = None;
    /** Unique: the candidate picked. */
    size_t index = 0;
    /** Ambiguous: the candidates the name could mean, at the first rule that found any. */
    std::vector<size_t> candidates;

    /** names[i]: the names candidate i answers to (empty ones are skipped). */
    static CliNameMatch find(const std::string& name, const std::vector<std::vector<std::string>>& names);
};

}  // namespace KeloCli
