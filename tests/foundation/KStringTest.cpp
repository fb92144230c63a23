/*
 * Tests of KString that pin down its observable behaviour: copies share one reference-counted
 * block until a write detaches them, along with number and hex texts, path splitting, clamping of
 * substring arguments, UTF-8 to UTF-16 and UTF-32 conversion, integer parsing and in-place
 * assignment. Each test builds strings from literals and compares c_str() or a returned value with
 * the expected text, so a change in behaviour shows up as one specific failed expectation. The
 * tests need no setup and do not depend on the order they run in.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/core/KString.h"

using Kelo::KString;

// After b = a both objects point at one block with a count of 2. Appending to b must give b a
// block of its own (copy-on-write), so a keeps "hello" and its count drops back to 1.
TEST(KString, CopiesShareOneBlockUntilOneIsChanged)
{
    KString a("hello");
    KString b = a;
    EXPECT_TRUE(a.sharesBlockWith(b));
    EXPECT_EQ(a.referenceCount(), 2);

    b.append(" world");
    EXPECT_FALSE(a.sharesBlockWith(b));
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(b.c_str(), "hello world");
    EXPECT_EQ(a.referenceCount(), 1);
}

TEST(KString, AppendingOwnTextAndRepeatedAppendsStayCorrect)
{
    KString s("ab");
    // The source pointer lies inside the very buffer the append may reallocate, so the text must
    // be read before the old block is given up. "ab" plus "ab" gives "abab"; two characters from
    // offset 1 ("ba") then give "ababba".
    s.append(s.c_str());
    EXPECT_STREQ(s.c_str(), "abab");
    s.append(s.c_str() + 1, 2);
    EXPECT_STREQ(s.c_str(), "ababba");

    // A thousand single-character appends grow the block many times; the length must stay exact
    // and the capacity at least as large as the length.
    KString grown;
    for (int i = 0; i < 1000; ++i)
        grown += 'x';
    EXPECT_EQ(grown.length(), 1000);
    EXPECT_GE(grown.capacity(), 1000);
}

TEST(KString, CopiesMayBeReadAndWrittenOnSeveralThreads)
{
    KString shared("shared text");
    std::vector<std::thread> threads;
    // Each lambda captures its own copy of shared, so every copy and detach changes the one shared
    // reference count from four threads at once. "shared text" has 11 characters, so each appended
    // copy must have 12, and the original must never change.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([shared] {
            for (int i = 0; i < 2000; ++i) {
                KString mine = shared;
                mine += "!";
                ASSERT_EQ(mine.length(), 12);
                ASSERT_EQ(shared.toUTF32()[0], U's');
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_STREQ(shared.c_str(), "shared text");
}

TEST(KString, NumberTexts)
{
    // The most negative values must print in full. fromDouble(width, decimals, value) pads "3.14"
    // to width 6 with leading spaces. hex16 and hex32 pad with zeros to the minimum digit count
    // but never cut a wider value. hex16 keeps only the low 16 bits, so 0x12345 gives "2345", and
    // hex32(0, 0) still gives "0".
    EXPECT_STREQ(KString::fromInt(INT_MIN).c_str(), "-2147483648");
    EXPECT_STREQ(KString::fromInt64(INT64_MIN).c_str(), "-9223372036854775808");
    EXPECT_STREQ(KString::fromUnsigned(4294967295u).c_str(), "4294967295");
    EXPECT_STREQ(KString::fromDouble(6, 2, 3.14159).c_str(), "  3.14");
    EXPECT_STREQ(KString::hexByte(0x7).c_str(), "07");
    EXPECT_STREQ(KString::hexByte(0xAB).c_str(), "AB");
    EXPECT_STREQ(KString::hex16(0xF, 1).c_str(), "F");
    EXPECT_STREQ(KString::hex16(0xF, 3).c_str(), "00F");
    EXPECT_STREQ(KString::hex16(0x12345, 1).c_str(), "2345");
    EXPECT_STREQ(KString::hex32(0x0FFFFFFF, 2).c_str(), "FFFFFFF");
    EXPECT_STREQ(KString::hex32(0, 0).c_str(), "0");
}

// A maxBytes of 0, or at least the buffer length, dumps all three bytes separated by spaces. A
// smaller limit keeps that many bytes and marks the cut with "...". A null buffer gives an empty
// text even when a length is passed.
TEST(KString, HexDumpCutsAtMaxBytesWithDots)
{
    const unsigned char bytes[] = {0xF0, 0x7E, 0x7F};
    struct Case {
        int maxBytes;
        const char* expected;
    } cases[] = {
        {0, "F0 7E 7F"},
        {3, "F0 7E 7F"},
        {5, "F0 7E 7F"},
        {2, "F0 7E..."},
        {1, "F0..."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(KString::hexDump(bytes, 3, c.maxBytes).c_str(), c.expected) << "maxBytes " << c.maxBytes;
    EXPECT_STREQ(KString::hexDump(nullptr, 3, 0).c_str(), "");
}

TEST(KString, ComparisonsAndCaseRules)
{
    KString s("Hello");
    EXPECT_TRUE(s.equalsIgnoreCase("hELLO"));
    EXPECT_FALSE(s.equals("hello"));
    EXPECT_LT(KString("abc").compare("abd"), 0);
    // The second argument of compare makes it ignore case. So "b" against "A" compares as "b"
    // against "a" and is greater.
    EXPECT_EQ(KString("abc").compare("ABC", true), 0);
    EXPECT_GT(KString("b").compare("A", true), 0);
    EXPECT_TRUE(s.startsWith("He"));
    EXPECT_TRUE(s.startsWith("he", true));
    EXPECT_FALSE(s.startsWith("he"));
    // An empty prefix or suffix counts as no match. toUpper and toLower return new strings and
    // leave s as it was.
    EXPECT_FALSE(s.startsWith(""));
    EXPECT_FALSE(s.endsWith(""));
    EXPECT_TRUE(s.endsWith("LLO", true));
    EXPECT_STREQ(s.toUpper().c_str(), "HELLO");
    EXPECT_STREQ(s.toLower().c_str(), "hello");
    EXPECT_STREQ(s.c_str(), "Hello");
}

TEST(KString, MidClampsItsArguments)
{
    KString s("abcdef");
    // mid(start, count) reads to the end when the count is omitted or -1, and cuts a count that
    // runs past the end. A start past the end gives an empty text. A negative start behaves as
    // start 0 with the same count, so mid(-3, 2) gives "ab".
    EXPECT_STREQ(s.mid(2).c_str(), "cdef");
    EXPECT_STREQ(s.mid(2, -1).c_str(), "cdef");
    EXPECT_STREQ(s.mid(2, 2).c_str(), "cd");
    EXPECT_STREQ(s.mid(4, 100).c_str(), "ef");
    EXPECT_STREQ(s.mid(10, 2).c_str(), "");
    EXPECT_STREQ(s.mid(-3, 2).c_str(), "ab");
}

TEST(KString, PathFunctions)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* fileName;
        const char* baseName;
        const char* extension;
        const char* withoutExtension;
    } cases[] = {
        {"/home/u/file.txt", "/home/u", "file.txt", "file", ".txt", "/home/u/file"},
        {"/home/u.d/file", "/home/u.d", "file", "file", "", "/home/u.d/file"},
        {"a.tar.gz", "", "a.tar.gz", "a.tar", ".gz", "a.tar"},
        {"/usr/bin/kelo-tessarin", "/usr/bin", "kelo-tessarin", "kelo-tessarin", "", "/usr/bin/kelo-tessarin"},
        {"/x", "/", "x", "x", "", "/x"},
    };
    for (const auto& c : cases) {
        KString p(c.path);
        EXPECT_STREQ(p.directory().c_str(), c.directory) << c.path;
        EXPECT_STREQ(p.fileName().c_str(), c.fileName) << c.path;
        EXPECT_STREQ(p.baseName().c_str(), c.baseName) << c.path;
        EXPECT_STREQ(p.extension().c_str(), c.extension) << c.path;
        EXPECT_STREQ(p.withoutExtension().c_str(), c.withoutExtension) << c.path;
    }
}

TEST(KString, ConstructionLimitsAndCapacity)
{
    // The second constructor argument limits how many bytes are copied, with -1 meaning the whole
    // text. The third argument reserves capacity. A null pointer gives an empty string, and
    // indexing an empty string past its end reads 0 instead of failing.
    KString cut("abcdef", 3);
    EXPECT_STREQ(cut.c_str(), "abc");
    KString roomy("ab", -1, 64);
    EXPECT_EQ(roomy.length(), 2);
    EXPECT_GE(roomy.capacity(), 64);
    KString fromNull(nullptr);
    EXPECT_TRUE(fromNull.isEmpty());
    EXPECT_EQ(KString()[5], 0);
}

TEST(KString, FormattedHandlesLongTexts)
{
    // The 5000-character argument is longer than a small first formatting buffer would be, so the
    // result must still hold all 5002 characters, with a bracket at each end.
    std::string big(5000, 'q');
    KString s = KString::formatted("<%s>", big.c_str());
    EXPECT_EQ(s.length(), 5002);
    EXPECT_EQ(s[0], '<');
    EXPECT_EQ(s[5001], '>');
}

TEST(KString, Utf16AndUtf32Conversions)
{
    // "a" takes one byte, e-acute two and U+1F3B9 four, which gives three code points. In UTF-16
    // the last one needs a surrogate pair: 0x1F3B9 - 0x10000 = 0xF3B9. Its high ten bits, 0x3C,
    // give 0xD800 + 0x3C = 0xD83C, and its low ten bits, 0x3B9, give 0xDC00 + 0x3B9 = 0xDFB9.
    KString s("a\xC3\xA9\xF0\x9F\x8E\xB9");  // a, e-acute, musical keyboard emoji
    const char32_t* w = s.toUTF32();
    EXPECT_EQ(w[0], U'a');
    EXPECT_EQ(w[1], U'\u00E9');
    EXPECT_EQ(w[2], U'\U0001F3B9');
    EXPECT_EQ(w[3], 0u);
    const char16_t* u = s.toUTF16();
    EXPECT_EQ(u[1], u'\u00E9');
    EXPECT_EQ(u[2], 0xD83C);
    EXPECT_EQ(u[3], 0xDFB9);
    EXPECT_EQ(u[4], 0);

    // A lone lead byte of a two-byte sequence becomes one U+FFFD followed directly by the
    // terminator.
    KString broken("\xC3");  // truncated sequence must not read past the end
    EXPECT_EQ(broken.toUTF32()[0], 0xFFFDu);
    EXPECT_EQ(broken.toUTF32()[1], 0u);
}

TEST(KString, ParseIntAcceptsOnlyWholeNumbers)
{
    int v = 0;
    // parseInt accepts surrounding spaces and a sign. It fails on trailing characters, on an empty
    // text and on values beyond the int range. toInt instead reads any leading number and returns
    // its default when there is none.
    EXPECT_TRUE(KString(" 42 ").parseInt(v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(KString("-7").parseInt(v));
    EXPECT_EQ(v, -7);
    EXPECT_FALSE(KString("4x").parseInt(v));
    EXPECT_FALSE(KString("").parseInt(v));
    EXPECT_FALSE(KString("99999999999").parseInt(v));
    EXPECT_EQ(KString("12abc").toInt(), 12);
    EXPECT_EQ(KString("abc").toInt(5), 5);
}

TEST(KString, TrimmedAndReplaced)
{
    EXPECT_STREQ(KString("  a b \t\n").trimmed().c_str(), "a b");
    // Replacing "-" with "--" must not rescan the text it has just inserted. An empty pattern
    // leaves the text unchanged instead of looping.
    EXPECT_STREQ(KString("a-b-c").replaced("-", "--").c_str(), "a--b--c");
    EXPECT_STREQ(KString("abc").replaced("", "x").c_str(), "abc");
}

TEST(KString, FromBytesTakesExactlyTheGivenLength)
{
    // fromBytes copies exactly the given count; a count of zero or a null pointer gives an empty
    // string.
    EXPECT_STREQ(KString::fromBytes("abcdef", 3).c_str(), "abc");
    EXPECT_EQ(KString::fromBytes("abcdef", 6).length(), 6);
    EXPECT_TRUE(KString::fromBytes("abc", 0).isEmpty());
    EXPECT_TRUE(KString::fromBytes(nullptr, 5).isEmpty());
    // A string made by fromBytes must detach on write like any other copy.
    KString made = KString::fromBytes("xyz", 3);
    KString copy = made;
    copy.append("!");
    EXPECT_STREQ(made.c_str(), "xyz");
    EXPECT_STREQ(copy.c_str(), "xyz!");
}

TEST(KString, AssignWritesIntoItsOwnBlockOnlyWhenNoCopySharesIt)
{
    // assign reuses the current block when no other KString shares it and it is large enough, so
    // the c_str() pointer stays the same.
    KString text("the first line of text");
    const char* block = text.c_str();
    text.assign("second", 6);
    EXPECT_EQ(text, "second");
    EXPECT_EQ(text.c_str(), block) << "unshared and large enough: no new block";

    // Once kept shares the block, assign must take a new block instead of writing into the shared
    // one.
    KString kept = text;  // a callback that keeps the line
    text.assign("third!", 6);
    EXPECT_EQ(kept, "second") << "a shared block is never written";
    EXPECT_EQ(text, "third!");

    // The source is a slice of the string's own block. It must be read before anything is written:
    // "third!" from offset 1, three characters, gives "hir". After that, a text longer than the
    // capacity must grow the block, and a count of 0 empties the string.
    text.assign(text.c_str() + 1, 3);  // from its own block
    EXPECT_EQ(text, "hir");
    text.assign("a text longer than the block the string has", 43);
    EXPECT_EQ(text, "a text longer than the block the string has");
    text.assign("x", 0);
    EXPECT_TRUE(text.isEmpty());
}
