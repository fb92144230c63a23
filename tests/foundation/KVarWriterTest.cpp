// The JSON writer: both layouts byte for byte, the escapes, numbers, and
// texts that read back to the same value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "foundation/json/KVar.h"

using Kelo::KString;
using Kelo::KVar;

namespace {

// Builds the object {"a":1,"b":[1,2]} fresh on each call, so each layout check starts from an
// equal value and the array inside the object shows indentation at two levels.
KVar sampleObject()
{
    KVar b(KVar::KindArray);
    b.append(1);
    b.append(2);
    KVar o(KVar::KindObject);
    o.setMember("a", 1);
    o.setMember("b", b);
    return o;
}

// Uses the compact layout so the expected strings hold no blanks and no line ends.
KString written(const KVar& v) { return v.toText(KVar::Compact); }

}  // namespace

TEST(KVarWriter, ReadableLayoutIndentsByTwoAndEndsLinesInCrLf)
{
    // The default layout writes each member as "name" : value with a blank on both sides of the
    // colon, indents two blanks per level, ends inner lines with CR LF and adds no line end after
    // the final brace.
    EXPECT_STREQ(sampleObject().toText().c_str(),
                 "{\r\n"
                 "  \"a\" : 1,\r\n"
                 "  \"b\" : [\r\n"
                 "    1,\r\n"
                 "    2\r\n"
                 "  ]\r\n"
                 "}");
    EXPECT_STREQ(sampleObject().toText(KVar::Compact).c_str(), "{\"a\":1,\"b\":[1,2]}");
    // Only bit 0 selects the layout.
    EXPECT_STREQ(sampleObject().toText(2).c_str(), sampleObject().toText().c_str());
    // Like Compact, the value 3 has bit 0 set, so the bit above it changes nothing and the compact
    // text comes out.
    EXPECT_STREQ(sampleObject().toText(3).c_str(), "{\"a\":1,\"b\":[1,2]}");
}

// An empty container stays on one line as {} or [] even in the readable layout. A container that
// is an array element opens on the element's own indented line instead of after a colon.
TEST(KVarWriter, EmptyContainersAndContainersInArraysStayOnTheirLine)
{
    KVar inner(KVar::KindObject);
    inner.setMember("x", KVar(KVar::KindObject));
    KVar v(KVar::KindArray);
    v.append(inner);
    v.append(KVar(KVar::KindArray));
    EXPECT_STREQ(v.toText().c_str(),
                 "[\r\n"
                 "  {\r\n"
                 "    \"x\" : {}\r\n"
                 "  },\r\n"
                 "  []\r\n"
                 "]");
    EXPECT_STREQ(v.toText(KVar::Compact).c_str(), "[{\"x\":{}},[]]");
    // A top-level empty object is just the two braces, with no line end.
    EXPECT_STREQ(KVar(KVar::KindObject).toText().c_str(), "{}");
}

TEST(KVarWriter, ScalarsAreWrittenByKind)
{
    // Each case pairs a value with its expected compact text.
    struct Case {
        KVar value;
        const char* text;
    } cases[] = {
        {KVar(KVar::KindNull), "null"},
        {KVar(), "null"},
        {KVar(KVar::KindUndefined), "undefined"},
        {KVar(-7), "-7"},
        {KVar(true), "true"},
        {KVar(false), "false"},
        {KVar::fromInt64(-9000000000LL), "-9000000000"},
        {KVar::fromDouble(0.5), "0.50000000000000000000"},
        {KVar::fromDouble(-0.0), "-0.00000000000000000000"},
        // "nan" and "inf" would make a text that cannot be read again.
        {KVar::fromDouble(std::numeric_limits<double>::quiet_NaN()), "null"},
        {KVar::fromDouble(std::numeric_limits<double>::infinity()), "null"},
        {KVar::fromDouble(-std::numeric_limits<double>::infinity()), "null"},
    };
    // The expected text is streamed into the failure message so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_STREQ(written(c.value).c_str(), c.text) << c.text;
}

TEST(KVarWriter, TextsAreQuotedWithTheirEscapes)
{
    struct Case {
        const char* what;
        const char* text;
        const char* json;
    } cases[] = {
        {"plain with slash", "a/b c~", "\"a/b c~\""},
        {"named controls", "\a\b\t\n\f\r", "\"\\a\\b\\t\\n\\f\\r\""},
        {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
        {"other controls", "\x01\x0B\x1F", "\"\\u0001\\u000B\\u001F\""},
        {"delete", "\x7F", "\"\\u007F\""},
        {"e acute", "caf\xC3\xA9", "\"caf\\u00E9\""},
        {"euro sign", "\xE2\x82\xAC", "\"\\u20AC\""},
        {"above 0xFFFF", "\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},
        {"stray byte", "\xFF", "\"\\u00FF\""},
        {"cut sequence", "\xE2\x82", "\"\\u00E2\\u0082\""},
        {"overlong", "\xC0\x80", "\"\\u00C0\\u0080\""},
        {"single quote", "it's", "\"it's\""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(written(KVar(c.text)).c_str(), c.json) << c.what;

    KVar o(KVar::KindObject);
    o.setMember("na\"me\xC3\xA9", 1);
    // Member names pass through the same escaping as text values.
    EXPECT_STREQ(written(o).c_str(), "{\"na\\\"me\\u00E9\":1}");
}

// A text written in either layout must parse into a value that equals the one written, including
// an escaped multi-byte text, a 64-bit integer and empty containers nested in a list.
TEST(KVarWriter, WrittenTextsReadBackToEqualValues)
{
    KVar v(KVar::KindObject);
    v.setMember("int", -12);
    v.setMember("big", KVar::fromInt64(1LL << 40));
    v.setMember("bool", false);
    v.setMember("null", KVar(KVar::KindNull));
    v.setMember("text", "line\r\nquote\" tab\t \xE2\x82\xAC \xF0\x9F\x8E\xB9 \x01");
    v.setMember("list", KVar(KVar::KindArray));
    v.member("list")->append(KVar(KVar::KindObject));
    v.member("list")->append(KVar(KVar::KindArray));
    v.member("list")->append("x");
    // The layouts are passed as plain ints because toText takes a flags word.
    for (int flags : {int(KVar::Readable), int(KVar::Compact)}) {
        KVar back;
        Kelo::KResult r = back.parse(v.toText(flags));
        ASSERT_TRUE(r.ok()) << r.message.c_str();
        // On failure the compact text of what was read back is shown, to compare with the
        // original.
        EXPECT_TRUE(back.equals(v)) << back.toText(KVar::Compact).c_str();
    }
}

// Long plain runs are scanned many bytes at a time: a byte that needs care is
// found, and read back, wherever it stands in a text longer than one step.
TEST(KVarWriter, EscapesAreFoundAndReadBackAtEveryPlaceOfALongText)
{
    // Inserting the special bytes at every offset from 0 to 48 into a 48-byte plain run puts them
    // before, inside and after every step of the many-bytes-at-a-time scan.
    struct Case {
        const char* what;
        const char* bytes;
        const char* json;
    } cases[] = {
        {"quote", "\"", "\\\""},       {"backslash", "\\", "\\\\"},
        {"control", "\x1F", "\\u001F"}, {"delete", "\x7F", "\\u007F"},
        {"e acute", "\xC3\xA9", "\\u00E9"}, {"stray byte", "\xFF", "\\u00FF"},
    };
    const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";  // 48 bytes
    for (const Case& c : cases) {
        for (size_t at = 0; at <= plain.size(); ++at) {
            const std::string text = plain.substr(0, at) + c.bytes + plain.substr(at);
            const std::string json = "\"" + plain.substr(0, at) + c.json + plain.substr(at) + "\"";
            EXPECT_STREQ(written(KVar(text.c_str())).c_str(), json.c_str()) << c.what << " at " << at;
            KVar back;
            // Parses with an explicit length instead of relying on the terminating NUL.
            ASSERT_TRUE(back.parse(json.c_str(), static_cast<int>(json.size())).ok()) << c.what << " at " << at;
            // What is read back is the UTF-8 of the character written.
            KVar again;
            // Writing, parsing and writing again must give the same JSON, so a read-back character
            // is written back with the same escape.
            ASSERT_TRUE(again.parse(written(back)).ok());
            EXPECT_STREQ(written(again).c_str(), json.c_str()) << c.what << " at " << at;
            if (std::string(c.what) != "stray byte") {
                EXPECT_STREQ(back.toString().c_str(), text.c_str()) << c.what << " at " << at;
            }
        }
    }
    // Raw, unescaped bytes in the input: a well-formed sequence is kept, a stray byte repaired.
    for (size_t at = 0; at <= plain.size(); ++at) {
        const std::string json = "\"" + plain.substr(0, at) + "\xC3\xA9|\xFF" + plain.substr(at) + "\"";
        KVar back;
        ASSERT_TRUE(back.parse(json.c_str(), static_cast<int>(json.size())).ok());
        EXPECT_STREQ(back.toString().c_str(), (plain.substr(0, at) + "\xC3\xA9|\xC3\xBF" + plain.substr(at)).c_str())
            << "at " << at;
    }
}

// Doubles are written with twenty fixed decimals, as 0.5 showed. Each text parses back to a double
// whose readable text matches the first one.
TEST(KVarWriter, DoublesReadBackToTheSameWrittenText)
{
    // Twenty decimals are not enough for every double to come back unchanged,
    // but the written text of what comes back is always the same text.
    for (double d : {0.1, -1.0 / 3.0, 1e-30, 123456789.123456789, 1e300, -2.5e-7}) {
        KVar v = KVar::fromDouble(d);
        KString text = v.toText();
        KVar back;
        ASSERT_TRUE(back.parse(text).ok()) << text.c_str();
        EXPECT_STREQ(back.toText().c_str(), text.c_str());
        // Below 1e-3, fewer significant digits fall inside twenty fixed decimals, so only the text
        // is compared there and not the value.
        if (std::fabs(d) >= 1e-3) {
            EXPECT_EQ(back.toDouble(), d) << text.c_str();
        }
    }
}
