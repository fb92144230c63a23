// The JSON parser: accepted texts with their kinds and values, the exact error
// texts, and what a failed parse leaves behind.
#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/json/KVar.h"

using Kelo::KResult;
using Kelo::KString;
using Kelo::KVar;

TEST(KVarParser, AcceptedValuesHaveTheirKindAndCompactForm)
{
    // compact is the expected toText(Compact) output; it shows how a number was stored, since ints
    // print bare and doubles print with 20 fraction digits.
    struct Case {
        const char* what;
        const char* text;
        KVar::Kind kind;
        const char* compact;
    } cases[] = {
        {"blank after minus", "- 5", KVar::KindInt, "-5"},
        {"largest int", "2147483647", KVar::KindInt, "2147483647"},
        {"above int", "2147483648", KVar::KindInt64, "2147483648"},
        {"negative magnitude above int", "-2147483648", KVar::KindInt64, "-2147483648"},
        {"smallest int64", "-9223372036854775808", KVar::KindInt64, "-9223372036854775808"},
        {"beyond int64", "18446744073709551616", KVar::KindDouble,
         "18446744073709551616.00000000000000000000"},
        {"leading zeros", "007", KVar::KindInt, "7"},
        {"fraction", "0.5", KVar::KindDouble, "0.50000000000000000000"},
        {"exponent", "1e3", KVar::KindDouble, "1000.00000000000000000000"},
        {"negative exponent", "-2.5E-1", KVar::KindDouble, "-0.25000000000000000000"},
        {"white space around", " \t\r\n\v\ftrue \n", KVar::KindBool, "true"},
        {"false", "false", KVar::KindBool, "false"},
        {"null", "null", KVar::KindNull, "null"},
        {"single quotes", "'it'", KVar::KindText, "\"it\""},
        {"double quote inside single quotes", "'say \"hi\"'", KVar::KindText, "\"say \\\"hi\\\"\""},
        {"empty array", "[]", KVar::KindArray, "[]"},
        {"comma before closing bracket", "[1, 2,]", KVar::KindArray, "[1,2]"},
        {"comma before closing brace", "{\"a\":1,}", KVar::KindObject, "{\"a\":1}"},
        {"repeated name replaces in place", "{\"a\":1,\"b\":2,\"a\":[3]}", KVar::KindObject, "{\"a\":[3],\"b\":2}"},
        {"nested", "{ \"a\" : [ {\"b\" : null} , [] , {} ] }", KVar::KindObject, "{\"a\":[{\"b\":null},[],{}]}"},
    };
    // Each case starts from a fresh KVar so no earlier value can leak into the kind or text.
    for (const Case& c : cases) {
        KVar v;
        KResult r = v.parse(c.text);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.message.c_str();
        // The kind follows the magnitude read: -2147483648 fits an int yet becomes KindInt64,
        // because 2147483648 does not, and a value beyond the int64 range falls back to
        // KindDouble.
        EXPECT_EQ(v.kind(), c.kind) << c.what;
        // Single-quoted texts come back with double quotes and trailing commas vanish, so the
        // compact form is not always the input text.
        EXPECT_STREQ(v.toText(KVar::Compact).c_str(), c.compact) << c.what;
    }
}

TEST(KVarParser, EscapesGiveTheirCharacters)
{
    // value is the expected content of the text, without quotes.
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"\"\\a\\b\\f\\n\\r\\t\"", "\a\b\f\n\r\t"},
        {"\"\\/\\'\\\"\\\\\\q\"", "/'\"\\q"},
        {"\"\\u00e9\\u00E9\"", "\xC3\xA9\xC3\xA9"},
        {"\"\\u20AC\"", "\xE2\x82\xAC"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
        {"\"\\uD83Dx\"", "\xED\xA0\xBDx"},           // a lone surrogate is kept as it came
        {"\"a\\u0000b\"", "a"},                       // texts end at a NUL
        {"'\\''", "'"},
    };
    for (const Case& c : cases) {
        KVar v;
        KResult r = v.parse(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.message.c_str();
        ASSERT_EQ(v.kind(), KVar::KindText) << c.text;
        // toString on a text gives its characters without quotes or escapes, so it can be compared
        // with value directly.
        EXPECT_STREQ(v.toString().c_str(), c.value) << c.text;
    }
}

TEST(KVarParser, ErrorsHaveTheirExactTexts)
{
    // Where a message quotes input, it quotes what remains from the point of failure, cut to 20
    // characters: the 26-letter alphabet shows only a to t.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"+5", "Syntax error: \"+5\""},
        {"-x", "Syntax error: \"-x\""},
        {"- ", "Syntax error: \"- \""},
        {"", "Syntax error: \"\""},
        {"tru", "Syntax error: \"tru\""},
        {"12a", "Syntax error in number: \"12a\""},
        {"[- 12a]", "Syntax error in number: \"12a]\""},
        {"42 x", "unexpected trailing text: \"x\""},
        {"1 abcdefghijklmnopqrstuvwxyz", "unexpected trailing text: \"abcdefghijklmnopqrst\""},
        {"\"abc", "Unexpected end-of-input in string constant"},
        {"\"abc\\", "Unexpected end-of-input in string constant"},
        {"'abc\"", "Unexpected end-of-input in string constant"},
        {"\"\\u12G4\"", "Syntax error in unicode escape sequence"},
        {"\"\\u12", "Syntax error in unicode escape sequence"},
        {"{", "Unexpected end-of-input in object declaration"},
        {"{\"a\":1,", "Unexpected end-of-input in object declaration"},
        {"[", "Unexpected end-of-input in array declaration"},
        {"[1,", "Unexpected end-of-input in array declaration"},
        {"{a:1}", "Expected object member declaration, but found: \"a:1}\""},
        {"{'a':1}", "Expected object member declaration, but found: \"'a':1}\""},
        {"{\"\":1}", "Expected object member declaration, but found: \"\"\":1}\""},
        {"{\"a\":1 \"b\":2}", "Expected object member declaration, but found: \"\"b\":2}\""},
        {"{\"a\":1", "Expected object member declaration, but found: \"\""},
        {"{\"a\" 1}", "Expected ':', but found: \"1}\""},
        {"{\"a\"", "Expected ':', but found: \"\""},
        {"{\"a\":}", "Syntax error: \"}\""},
        {"[1 2]", "Expected object array item, but found: \"2]\""},
        {"[1", "Expected object array item, but found: \"\""},
        {"[,]", "Syntax error: \",]\""},
        {"[1 abcdefghijklmnopqrstuvwxyz]", "Expected object array item, but found: \"abcdefghijklmnopqrst\""},
    };
    // Every failure sets code 1; an end-of-input failure names the construct it was in and quotes
    // nothing.
    for (const Case& c : cases) {
        KVar v;
        KResult r = v.parse(c.text);
        EXPECT_EQ(r.code, 1) << c.text;
        EXPECT_STREQ(r.message.c_str(), c.message) << c.text;
    }
}

TEST(KVarParser, DocumentsMustBeObjectsOrArrays)
{
    // v starts as the int 7 so the test can see parseDocument clear it.
    KVar v(7);
    KResult r = v.parseDocument("  \r\n");
    // A text of only white space is an empty document: success, no message, and the value reset to
    // KindEmpty.
    EXPECT_TRUE(r.ok());
    EXPECT_STREQ(r.message.c_str(), "");
    EXPECT_EQ(v.kind(), KVar::KindEmpty);

    // Any top-level value other than an object or array is refused, even a valid one like 42 or a
    // quoted text.
    r = v.parseDocument("42");
    EXPECT_EQ(r.code, 1);
    EXPECT_STREQ(r.message.c_str(), "Expected '{' or '[': \"42\"");

    r = v.parseDocument("'a'");
    EXPECT_STREQ(r.message.c_str(), "Expected '{' or '[': \"'a'\"");

    // Text after the document is not examined.
    r = v.parseDocument("\n[1, 2] and more");
    // Unlike parse, which reports unexpected trailing text, parseDocument stops after the closing
    // bracket.
    EXPECT_TRUE(r.ok()) << r.message.c_str();
    EXPECT_STREQ(v.toText(KVar::Compact).c_str(), "[1,2]");
}

TEST(KVarParser, FailedParseKeepsWhatWasReadSoFar)
{
    KVar v;
    // Parsing stops at the '?', and the members and items read before it stay in the value.
    EXPECT_TRUE(v.parse("{\"a\":1,\"b\":[true,\"x\",?]}").failed());
    EXPECT_STREQ(v.toText(KVar::Compact).c_str(), "{\"a\":1,\"b\":[true,\"x\"]}");

    KVar old(KVar::KindArray);
    old.append(1);
    // A failed parse leaves KindEmpty behind, not the value held before, because the value is
    // emptied before reading.
    EXPECT_TRUE(old.parse("oops").failed());
    EXPECT_EQ(old.kind(), KVar::KindEmpty);  // a parse starts from an empty value
}

TEST(KVarParser, TextEndsAtTheGivenLengthOrAtANul)
{
    const char bytes[] = "[1,2]xyz";
    KVar v;
    // With length 5 the bytes xyz are never seen, so no trailing text is reported.
    EXPECT_TRUE(v.parse(bytes, 5).ok());
    EXPECT_EQ(v.count(), 2);

    // Only the first three bytes: the array is cut short.
    KResult r = v.parse(bytes, 3);
    EXPECT_STREQ(r.message.c_str(), "Unexpected end-of-input in array declaration");

    const char withNul[] = {'[', '1', ']', 0, 'x'};
    // The parse ends at the NUL although the length allows two more bytes, so the 'x' is never
    // reached.
    EXPECT_TRUE(v.parse(withNul, 5).ok());

    // A null pointer fails for parse but counts as an empty document for parseDocument, matching
    // its white-space case.
    EXPECT_TRUE(v.parse(nullptr, 10).failed());
    EXPECT_TRUE(v.parseDocument(nullptr, 10).ok());
}

TEST(KVarParser, ManyMembersWithRepeatedNamesKeepTheirPlaces)
{
    // Large objects look names up through a hash; the result must be the same
    // as for small ones: a repeated name replaces the value where it stands.
    KString text("{");
    // 500 members named m0 to m499, each followed by a comma, which the parser accepts before the
    // closing brace.
    for (int i = 0; i < 500; ++i)
        text += KString::formatted("\"m%d\":%d,", i, i);
    // Three names already present are given again: at the front, the back and the middle of the
    // object.
    text += "\"m0\":\"first\",\"m499\":\"last\",\"m250\":{\"x\":1}}";
    KVar v;
    KResult r = v.parse(text);
    ASSERT_TRUE(r.ok()) << r.message.c_str();
    // The repeats add no members, so the count stays 500 and each replaced value sits at its first
    // position.
    ASSERT_EQ(v.count(), 500);
    EXPECT_STREQ(v.memberName(0).c_str(), "m0");
    EXPECT_STREQ(v.memberAt(0).toString().c_str(), "first");
    EXPECT_STREQ(v.memberAt(499).toString().c_str(), "last");
    // memberAt(250) is m250, whose 250 was replaced by the object {"x":1}.
    EXPECT_EQ(v.memberAt(250).member("x")->toInt(), 1);
    EXPECT_EQ(v.member("m123")->toInt(), 123);
}

TEST(KVarParser, BytesThatAreNotUtf8AreReadAsTheCharacterTheWriterWrites)
{
    // A stray byte 0x9F is U+009F, exactly what the writer escapes it as, so a
    // raw byte and its escape name the same member and a written text reads
    // back to itself.
    const char text[] = "{\"a\x9F\": 1, \"a\\u009F\": 2, \"b\\\xC3\xA9\": 3}";
    KVar v;
    ASSERT_FALSE(v.parse(text, static_cast<int>(sizeof text - 1)).failed());
    EXPECT_EQ(v.count(), 2);
    // The name is looked up in its two-byte UTF-8 form, so the single raw byte was not kept as it
    // came.
    ASSERT_NE(v.member("a\xC2\x9F"), nullptr);
    EXPECT_EQ(v.member("a\xC2\x9F")->toInt(), 2);
    ASSERT_NE(v.member("b\xC3\xA9"), nullptr) << "an escaped non-ASCII character stands for itself";
    const KString written = v.toText(KVar::Compact);
    KVar again;
    ASSERT_FALSE(again.parse(written).failed());
    // Writing, reading back and writing again gives the same text.
    EXPECT_STREQ(again.toText(KVar::Compact).c_str(), written.c_str());
}
