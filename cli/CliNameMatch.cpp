/*
 * Picks one candidate for a name by trying three rules in order: equal, starts with, contains.
 * Both sides are trimmed of blanks and upper-cased before comparing. The first rule that finds any
 * candidate decides: one match makes the result Unique, several make it Ambiguous, and none at all
 * leaves None.
 */
#include "cli/CliNameMatch.h"

#include <cctype>

namespace KeloCli {

namespace {

// Trims the whitespace at both ends, then upper-cases byte by byte, so " synth " becomes "SYNTH".
std::string folded(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    std::string result = text.substr(first, last - first);
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

enum Rule { Equal, StartsWith, Contains };

bool matches(const std::string& candidate, const std::string& wanted, Rule rule)
{
    // An empty candidate name never matches, so it cannot win through "starts with" or "contains"
    // an empty string.
    if (candidate.empty())
        return false;
    switch (rule) {
    case Equal: return candidate == wanted;
    // If the candidate is shorter than wanted, compare sees only the shorter text and reports a
    // difference.
    case StartsWith: return candidate.compare(0, wanted.size(), wanted) == 0;
    default: return candidate.find(wanted) != std::string::npos;
    }
}

}  // namespace

CliNameMatch CliNameMatch::find(const std::string& name, const std::vector<std::vector<std::string>>& names)
{
    CliNameMatch match;
    const std::string wanted = folded(name);
    // A blank name matches nothing and gives None.
    if (wanted.empty())
        return match;
    std::vector<std::vector<std::string>> candidates;
    candidates.reserve(names.size());
    for (const std::vector<std::string>& list : names) {
        std::vector<std::string> own;
        for (const std::string& text : list)
            own.push_back(folded(text));
        candidates.push_back(std::move(own));
    }
    // For example, with the candidates "SYNTH A", "SYNTH B" and "SYNTH", the name "synth" is
    // Unique at the equal rule even though all three start with it. "syn" finds nothing at the
    // equal rule and all three at the starts-with rule, so it is Ambiguous.
    for (Rule rule : {Equal, StartsWith, Contains}) {
        std::vector<size_t> found;
        for (size_t i = 0; i < candidates.size(); ++i)
            for (const std::string& text : candidates[i])
                if (matches(text, wanted, rule)) {
                    found.push_back(i);
                    // Once one of a candidate's names matches, its index is added once and its
                    // other names are skipped.
                    break;
                }
        if (found.size() == 1) {
            match.result = Unique;
            match.index = found.front();
            return match;
        }
        if (found.size() > 1) {
            match.result = Ambiguous;
            match.candidates = std::move(found);
            return match;
        }
    }
    return match;
}

}  // namespace KeloCli
