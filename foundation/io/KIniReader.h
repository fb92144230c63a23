// KIniReader: turns the lines of an INI text into sections and keys of a
// KIniFile's section map. The lines are collected first and inserted in sorted
// order, middle key first, so the trees come out balanced however the file is
// ordered: a large or hostile file costs n log n, never n squared.
#pragma once

#include "foundation/core/KList.h"
#include "foundation/core/KMap.h"
#include "foundation/core/KString.h"

namespace Kelo {

class KIniReader {
public:
    using SectionMap = KMap<KString, KMap<KString, KString>>;

    /** With keepExistingKeys a key already in the map (or met earlier in the text) keeps its value. */
    KIniReader(SectionMap& target, bool keepExistingKeys);

    /** Reads the lines; call once per text. */
    void parse(const KStringList& lines);

private:
    struct Entry {
        KString section;
        KString key;
        KString value;
        int order = 0;
        bool operator==(const Entry& other) const { return order == other.order; }
    };

    SectionMap& sections;
    bool keepExisting;
    KList<Entry> entries;
    KStringList headers;

    void parseLine(const KString& line, KString& current, bool& inSection);
    void createSections();
    void fillSections();
};

}  // namespace Kelo
