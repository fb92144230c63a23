/*
 * Checks KIniFile against in-memory text. Each test loads a string through a KMemInputStream, then
 * compares what write() produces, or what the typed getters return, with the expected result.
 * Table-driven cases pair a description with input and expected output, so a failing assertion
 * names the rule it broke. The tests cover line parsing, load flags that clear, merge or keep
 * content, XML and JSON detection that refuses to load, name checks in the setters, how line
 * breaks in values are written, and reloading written text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/io/KIniFile.h"
#include "foundation/io/KMemInputStream.h"
#include "foundation/io/KMemOutputStream.h"
#include "foundation/io/KTextFormat.h"

using namespace Kelo;

namespace {

// Wraps the text in a memory stream of its exact byte count, so bytes such as a byte-order mark
// reach the parser unchanged; flags go straight to load().
bool loadText(KIniFile& ini, const std::string& text, int flags = 0)
{
    KMemInputStream in(text.data(), static_cast<int>(text.size()));
    return ini.load(in, flags);
}

// Serializes through write() into memory and returns the bytes. A failed write is reported as a
// non-fatal test failure, and whatever was written is still returned.
std::string written(const KIniFile& ini)
{
    KMemOutputStream out;
    EXPECT_TRUE(ini.write(out));
    return std::string(out.getData(), out.getLength());
}

// Joins with '|' so a whole list compares as one string; the separator goes only between items.
std::string joined(const KStringList& list)
{
    return list.join("|").c_str();
}

}  // namespace

TEST(KIniFile, ReadsLinesByTheFormatRules)
{
    struct Case {
        const char* description;
        std::string text;
        // The full output of write(): every written section ends with a blank line, so one section
        // holding one key ends in two line feeds.
        std::string expected;  // as written back
    } cases[] = {
        {"value keeps its blanks and everything after the first =", "[s]\n a = b \nx=1=2\n", "[s]\na= b \nx=1=2\n\n"},
        {"lines before the first section are ignored", "k=1\n[s]\nk=2\n", "[s]\nk=2\n\n"},
        {"comments and lines starting with = are ignored", "[s]\n; k=1\n// k=2\n=k\n  ;x=3\nk=4\n", "[s]\nk=4\n\n"},
        {"a line without = is ignored", "[s]\njust text\nk=v\n", "[s]\nk=v\n\n"},
        {"keys with quotes or brackets are ignored", "[s]\n\"k\"=1\nk\"=2\na[1]=3\n]x=4\nok=5\n", "[s]\nok=5\n\n"},
        {"an invalid header leaves the current section", "[a]\nk=1\n[b\"]\nj=2\n", "[a]\nj=2\nk=1\n\n"},
        {"a header needs its closing bracket", "[a]\nk=1\n[b\nj=2\n", "[a]\nj=2\nk=1\n\n"},
        {"text after the closing bracket is ignored", "[a]\n[b] more\nk=1\n", "[b]\nk=1\n\n"},
        {"section names are trimmed", "[  s  ]\nk=1\n", "[s]\nk=1\n\n"},
        {"a repeated header continues its section", "[a]\nz=1\n[b]\nk=2\n[a]\ny=3\n", "[a]\ny=3\nz=1\n\n[b]\nk=2\n\n"},
        {"a repeated key takes the last value", "[s]\nk=1\nk=2\n", "[s]\nk=2\n\n"},
        {"CR, LF and CRLF all end lines", "[s]\r\na=1\rb=2\nc=3\r\n", "[s]\na=1\nb=2\nc=3\n\n"},
        {"sections and keys come out in byte order", "[b]\nb=1\nB=2\na=3\n[B]\nk=4\n", "[B]\nk=4\n\n[b]\nB=2\na=3\nb=1\n\n"},
        {"a byte-order mark does not hide the first header", "\xEF\xBB\xBF[s]\nk=1\n", "[s]\nk=1\n\n"},
        {"an empty section is not written", "[empty]\n[s]\nk=\n", "[s]\nk=\n\n"},
        {"an empty text loads as nothing", "", ""},
    };
    // A fresh KIniFile per case keeps one case's sections out of the next, and the description
    // names the failing case in both assertions.
    for (const Case& c : cases) {
        KIniFile ini;
        ASSERT_TRUE(loadText(ini, c.text)) << c.description;
        EXPECT_EQ(written(ini), c.expected) << c.description;
    }
}

TEST(KIniFile, KeyAndValueOfABlankedLine)
{
    KIniFile ini;
    // The key is trimmed to "a" while the value keeps the blanks on both sides of b, which is why
    // the table above expects "a= b " on write.
    ASSERT_TRUE(loadText(ini, "[s]\n a = b \n"));
    EXPECT_EQ(joined(ini.keys("s")), "a");
    EXPECT_EQ(ini.getString("s", "a"), " b ");
}

TEST(KIniFile, HeaderWithoutKeysStillCreatesItsSection)
{
    KIniFile ini;
    // [empty] has no key lines yet still exists as a section; the table case shows that such a
    // section is still left out of write().
    ASSERT_TRUE(loadText(ini, "[empty]\n[s]\nk=1\n"));
    EXPECT_EQ(joined(ini.sectionNames()), "empty|s");
    EXPECT_TRUE(ini.hasSection("empty"));
}

TEST(KIniFile, LoadFlagsDecideWhatHappensToExistingContent)
{
    struct Case {
        const char* description;
        int flags;
        std::string expected;
    } cases[] = {
        {"plain load clears and takes the last value", 0, "[file]\nk=2\n\n"},
        {"keep takes the first value of a repeated key", KIniFile::KeepExistingKeys, "[file]\nk=1\n\n"},
        {"merge keeps other content, file values win", KIniFile::Merge, "[file]\nk=2\n\n[mine]\nm=0\n\n[s]\nk=new\n\n"},
        {"merge and keep leave present keys alone", KIniFile::Merge | KIniFile::KeepExistingKeys,
         "[file]\nk=1\n\n[mine]\nm=0\n\n[s]\nk=old\n\n"},
    };
    // Each case starts with mine/m=0 and s/k=old already set, then loads text that repeats k in
    // [file] and also sets s/k.
    for (const Case& c : cases) {
        KIniFile ini;
        ini.setString("mine", "m", "0");
        ini.setString("s", "k", "old");
        // KeepExistingKeys makes the first k=1 win over k=2; together with Merge it also keeps the
        // existing s/k=old instead of taking k=new.
        ASSERT_TRUE(loadText(ini, "[file]\nk=1\nk=2\n[s]\nk=new\n", c.flags)) << c.description;
        std::string expected = c.expected;
        // Without Merge the earlier content is cleared, so the file's own [s] k=new always comes
        // out; it is appended here rather than repeated in those rows.
        if (!(c.flags & KIniFile::Merge))
            expected += "[s]\nk=new\n\n";
        EXPECT_EQ(written(ini), expected) << c.description;
    }
}

TEST(KIniFile, LoadOfAMissingFileFailsAndClearsUnlessMerging)
{
    // The directory does not exist, so each load() from this path fails.
    KIniFile ini("/nonexistent-dir/kelo/settings.pkts");
    ini.setString("s", "k", "v");
    // A failed Merge load keeps current content, while the plain failed load after it still clears
    // every section.
    EXPECT_FALSE(ini.load(KIniFile::Merge));
    EXPECT_TRUE(ini.hasKey("s", "k"));
    EXPECT_FALSE(ini.load());
    EXPECT_FALSE(ini.hasSection("s"));
}

TEST(KIniFile, DetectsXmlAndJsonBeforeParsing)
{
    struct Case {
        const char* description;
        std::string text;
        KTextFormat format;
    } cases[] = {
        {"XML declaration", "<?xml version=\"1.0\"?>\n<a/>\n", KTextFormat::Xml},
        {"XML after comments and blank lines", "; c\n\n// d\n   <root>\n", KTextFormat::Xml},
        {"XML only counts on the first meaningful line", "[s]\n<k=1\n", KTextFormat::Ini},
        {"opening brace", "{\n\"a\": 1\n}\n", KTextFormat::Json},
        {"brace after key lines", "k=1\n  {\n", KTextFormat::Json},
        {"array of objects", "[{\"a\": 1}]\n", KTextFormat::Json},
        {"array of strings", "[\"a\", \"b\"]\n", KTextFormat::Json},
        {"array over several lines", "[\n1,\n2]\n", KTextFormat::Json},
        {"plain section header", "; settings\n[Current]\nFirstTime=0\n", KTextFormat::Ini},
        {"section header with trailing blanks", "[Current]   \nFirstTime=0\n", KTextFormat::Ini},
        {"header followed by text", "[Current] x\n", KTextFormat::Json},
        {"no brackets at all", "a=1\n", KTextFormat::Ini},
    };
    // Each text is checked twice: by detectTextFormat on its lines, then by a real load, which
    // must succeed only for INI and set exactly the one looks-like flag that matches.
    for (const Case& c : cases) {
        KStringList lines;
        lines.setLines(c.text.data(), static_cast<int>(c.text.size()));
        EXPECT_EQ(detectTextFormat(lines), c.format) << c.description;

        KIniFile ini;
        // The preloaded key shows that a refused XML or JSON load still leaves no sections behind.
        ini.setString("before", "k", "v");
        bool loaded = loadText(ini, c.text);
        EXPECT_EQ(loaded, c.format == KTextFormat::Ini) << c.description;
        EXPECT_EQ(ini.looksLikeXml(), c.format == KTextFormat::Xml) << c.description;
        EXPECT_EQ(ini.looksLikeJson(), c.format == KTextFormat::Json) << c.description;
        if (!loaded) {
            EXPECT_TRUE(ini.sectionNames().isEmpty()) << c.description;
        }
    }
}

TEST(KIniFile, DetectionFlagsAreClearedByTheNextLoad)
{
    KIniFile ini;
    // A refused JSON load sets looksLikeJson; the following INI load must reset both flags rather
    // than keep the earlier result.
    EXPECT_FALSE(loadText(ini, "{}"));
    EXPECT_TRUE(ini.looksLikeJson());
    EXPECT_TRUE(loadText(ini, "[s]\nk=1\n"));
    EXPECT_FALSE(ini.looksLikeJson());
    EXPECT_FALSE(ini.looksLikeXml());
}

TEST(KIniFile, TypedReadsInterpretTheStoredText)
{
    KIniFile ini;
    ASSERT_TRUE(loadText(ini, "[s]\nyes=yes\noff=off\nNo=No\nsp= 1\nT=T\nf=f\nempty=\n"
                              "n12=12\nneg= -7\nmixed=12abc\nletters=abc\nhuge=99999999999\nmax=2147483647\n"));
    // Each row is key, fallback, expected. Where the result follows the fallback, as for off,
    // empty and absent, the stored text does not decide the value.
    struct BoolCase {
        const char* key;
        bool fallback, expected;
    } bools[] = {
        {"yes", false, true}, {"off", true, true}, {"off", false, false}, {"No", true, false}, {"sp", false, true},
        {"T", false, true},   {"f", true, false},  {"empty", true, true}, {"absent", true, true},
    };
    for (const BoolCase& c : bools)
        EXPECT_EQ(ini.getBool("s", c.key, c.fallback), c.expected) << c.key << " fallback " << c.fallback;

    // mixed=12abc reads its leading digits as 12; letters, an empty value and 99999999999, which
    // is past the int range, give the fallback -1, while 2147483647 itself is still read.
    struct IntCase {
        const char* key;
        int expected;
    } ints[] = {
        {"n12", 12}, {"neg", -7}, {"mixed", 12}, {"letters", -1}, {"empty", -1},
        {"huge", -1}, {"max", 2147483647}, {"absent", -1},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(ini.getInt("s", c.key, -1), c.expected) << c.key;
    // A missing key and a missing section both return the given default.
    EXPECT_EQ(ini.getString("s", "absent", "dflt"), "dflt");
    EXPECT_EQ(ini.getString("absent", "k", "dflt"), "dflt");
}

TEST(KIniFile, SettersTrimNamesAndStoreTypedText)
{
    KIniFile ini;
    // Section and key names lose their blanks and tabs but the value is stored as given; lookups
    // trim too, so " s " and "\tkey" still find it.
    EXPECT_TRUE(ini.setString("  s\t", " key ", " v "));
    // The final write shows INT_MIN stored as -2147483648 and the booleans as 1 and 0.
    EXPECT_TRUE(ini.setInt("s", "i", -2147483647 - 1));
    EXPECT_TRUE(ini.setBool("s", "t", true));
    EXPECT_TRUE(ini.setBool("s", "f", false));
    // An empty value still makes a key, so e is present and written as "e=".
    EXPECT_TRUE(ini.setString("s", "e", ""));
    EXPECT_EQ(ini.getString("s", "key"), " v ");
    EXPECT_EQ(ini.getString(" s ", "\tkey"), " v ");
    EXPECT_TRUE(ini.hasKey("s", "e"));
    EXPECT_EQ(written(ini), "[s]\ne=\nf=0\ni=-2147483648\nkey= v \nt=1\n\n");
}

TEST(KIniFile, InvalidNamesReadAsAbsentAndAreNeverWritten)
{
    struct Case {
        const char* description;
        const char* section;
        const char* key;
    } cases[] = {
        {"quote in section", "a\"b", "k"},   {"bracket in section", "a[b", "k"}, {"closing bracket", "a]b", "k"},
        {"brace in section", "{x}", "k"},    {"line feed in section", "a\nb", "k"},
        {"quote in key", "s", "a\"b"},       {"= in key", "s", "a=b"},       {"bracket in key", "s", "[k"},
        {"comment key", "s", ";k"},          {"slash comment key", "s", "//k"}, {"empty key", "s", "   "},
        {"line feed in key", "s", "a\nb"},   {"carriage return in key", "s", "a\rb"},
    };
    // For each bad name both setters refuse, reads give the default, hasKey is false and write()
    // emits nothing, so no such name reaches the output; a key of only blanks counts as empty once
    // trimmed.
    for (const Case& c : cases) {
        KIniFile ini;
        EXPECT_FALSE(ini.setString(c.section, c.key, "v")) << c.description;
        EXPECT_FALSE(ini.setInt(c.section, c.key, 1)) << c.description;
        EXPECT_EQ(ini.getString(c.section, c.key, "dflt"), "dflt") << c.description;
        EXPECT_FALSE(ini.hasKey(c.section, c.key)) << c.description;
        EXPECT_EQ(written(ini), "") << c.description;
    }
}

TEST(KIniFile, LineBreaksInAValueCannotForgeKeysOrSections)
{
    KIniFile ini;
    ASSERT_TRUE(ini.setString("s", "k", "x\n[evil]\r\ninjected=1"));
    std::string text = written(ini);
    // Each CR and LF in the value is written as a space, so "\r\n" turns into two spaces and
    // everything stays on one key line; reloading finds only section s with key k.
    EXPECT_EQ(text, "[s]\nk=x [evil]  injected=1\n\n");

    KIniFile back;
    ASSERT_TRUE(loadText(back, text));
    EXPECT_EQ(joined(back.sectionNames()), "s");
    EXPECT_EQ(joined(back.keys("s")), "k");
    EXPECT_EQ(back.getString("s", "k"), "x [evil]  injected=1");
}

TEST(KIniFile, RemovingTheLastKeyRemovesTheSection)
{
    KIniFile ini;
    ini.setInt("a", "level", 3);
    ini.setInt("b", "keep", 1);
    // The first call stores 5 because it differs from the default 0; the second call gets the
    // default, so it removes the key instead, and with a's only key gone, section a goes too.
    EXPECT_TRUE(ini.setIntUnlessDefault("a", "level", 5, 0));
    EXPECT_EQ(ini.getInt("a", "level", -1), 5);
    EXPECT_TRUE(ini.setIntUnlessDefault("a", "level", 0, 0));
    EXPECT_FALSE(ini.hasSection("a"));
    EXPECT_EQ(written(ini), "[b]\nkeep=1\n\n");

    // Removing an absent key reports false; removing b's last key removes b.
    EXPECT_FALSE(ini.removeKey("b", "other"));
    EXPECT_TRUE(ini.removeKey("b", "keep"));
    EXPECT_FALSE(ini.hasSection("b"));

    ini.setString("c", "k", "v");
    // removeSection trims the name it is given, and a second removal of the same section reports
    // false.
    EXPECT_TRUE(ini.removeSection(" c "));
    EXPECT_FALSE(ini.removeSection("c"));
    EXPECT_EQ(written(ini), "");
}

TEST(KIniFile, HeaderComesFirstAndEndsWithALineFeed)
{
    KIniFile ini;
    // A header without a trailing line feed gets one on write; a header already ending in one is
    // written unchanged.
    ini.setHeader("; Kelo settings");
    ini.setString("s", "k", "v");
    EXPECT_EQ(written(ini), "; Kelo settings\n[s]\nk=v\n\n");
    ini.setHeader("; one\n; two\n");
    EXPECT_EQ(written(ini), "; one\n; two\n[s]\nk=v\n\n");

    // The header is never read back from a file.
    KIniFile back;
    ASSERT_TRUE(loadText(back, written(ini)));
    EXPECT_EQ(back.getHeader(), "");
    EXPECT_EQ(written(back), "[s]\nk=v\n\n");
}

TEST(KIniFile, ToLinesListsHeaderAndOneOrAllSections)
{
    KIniFile ini;
    ini.setHeader("; h");
    ini.setString("Alpha", "a", "1");
    ini.setString("Beta", "b", "2");
    ini.setString("Beta", "c", "3");

    KStringList lines;
    lines.add("kept");
    ini.toLines(lines, false);
    // Passing false appends to the list, so "kept" stays first; each section ends with an empty
    // line, hence the trailing '|'.
    EXPECT_EQ(joined(lines), "kept|; h|[Alpha]|a=1||[Beta]|b=2|c=3|");
    // Passing true clears the list first; with a name, only that section is listed, and "beta"
    // here finds Beta. An unknown name such as gamma leaves only the header.
    ini.toLines(lines, true, "beta");
    EXPECT_EQ(joined(lines), "; h|[Beta]|b=2|c=3|");
    ini.toLines(lines, true, "gamma");
    EXPECT_EQ(joined(lines), "; h");
}

TEST(KIniFile, WrittenTextLoadsBackToTheSameContent)
{
    const char* values[] = {"", " ", "  leading", "trailing  ", "a=b=c", "[not a section]", "; not a comment",
                            "\"quoted\"", "tab\there", "caf\xC3\xA9", "{\"json\": 1}", "<xml/>"};
    KIniFile ini;
    int i = 0;
    for (const char* value : values) {
        // Even indices go to Even and odd ones to Odd; %02d gives names such as key07.
        ini.setString(i % 2 ? "Odd" : "Even", KString::formatted("key%02d", i), value);
        ++i;
    }
    std::string text = written(ini);

    KIniFile back;
    ASSERT_TRUE(loadText(back, text));
    // Writing the reloaded file must give the same bytes, and every value, including the empty one
    // and those with blanks at either end, must come back unchanged.
    EXPECT_EQ(written(back), text);
    i = 0;
    for (const char* value : values) {
        EXPECT_EQ(back.getString(i % 2 ? "Odd" : "Even", KString::formatted("key%02d", i)), value);
        ++i;
    }
}

TEST(KIniFile, LargeSortedFileLoadsIntoShallowTrees)
{
    // Sorted input is the worst case for an unbalanced tree; the reader must
    // still build trees of logarithmic height.
    std::string text;
    // Numbers start at 100000 so every name has six digits and byte order matches numeric order,
    // which makes the input fully sorted.
    const int sections = 2000, keys = 20000;
    for (int s = 0; s < sections; ++s)
        text += "[section" + std::to_string(100000 + s) + "]\nk=" + std::to_string(s) + "\n";
    text += "[big]\n";
    for (int k = 0; k < keys; ++k)
        text += "key" + std::to_string(100000 + k) + "=" + std::to_string(k) + "\n";

    KIniFile ini;
    ASSERT_TRUE(loadText(ini, text));
    const KIniSection* big = ini.findSection("big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size(), keys);
    // For 20000 keys log2 is about 14.3, truncated to 14, so the bound is 30 levels; plain
    // insertion of sorted keys would build a chain 20000 deep.
    EXPECT_LE(big->height(), 2 * static_cast<int>(std::log2(keys)) + 2);
    EXPECT_EQ(ini.getInt("big", "key112345", -1), 12345);
    EXPECT_EQ(ini.getInt("section101999", "k", -1), 1999);
    // One extra for the [big] section.
    EXPECT_EQ(ini.sectionNames().size(), sections + 1);
}
