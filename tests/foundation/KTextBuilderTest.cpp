/*
 * Tests of KTextBuilder check that its number appenders give exactly the text printf would, that
 * chained add calls join their pieces in order with empty or null pieces adding nothing, and that
 * a line outgrowing the builder's fixed buffer keeps every character when it moves to the heap.
 */
#include "foundation/core/KTextBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using Kelo::KString;
using Kelo::KTextBuilder;

namespace {

// Formats one value with a printf format that takes its field width from the argument list, to
// serve as the reference text.
std::string printed(const char* format, uint32_t value, int width = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, width, value);
    return text;
}

}  // namespace

TEST(KTextBuilder, NumbersReadLikeTheirPrintfForms)
{
    // The values sit on the boundaries of digit count and hex width and at the top of both the
    // signed and the unsigned range. From 0x80000000 up, addInt must print the negative int32
    // value, as %d does.
    const uint32_t values[] = {0,          1,          9,          10,         0xF,         0x10,       0x7F,
                               0x41,       99,         100,        999,        1000,        99999,      100000,
                               999999999,  1000000000, 0x0FFFFEFF, 0x0FFFFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t value : values) {
        for (int width : {0, 1, 2, 4, 6, 7, 8, 10}) {
            KTextBuilder hex;
            hex.addHex(value, width);
            EXPECT_EQ(std::string(hex.c_str()), printed("%0*X", value, width)) << value << " width " << width;
        }
        KTextBuilder decimal;
        decimal.addUnsigned(value).add(' ').addInt(static_cast<int32_t>(value));
        char expected[64];
        std::snprintf(expected, sizeof expected, "%u %d", value, static_cast<int32_t>(value));
        EXPECT_EQ(std::string(decimal.c_str()), expected);
    }
}

TEST(KTextBuilder, PiecesJoinInOrderAndBecomeOneString)
{
    KTextBuilder line;
    // A count of 5 takes "Reply" from "Reply-ignored", and addHex(0x1A, 2) gives "1A". The pieces
    // add up to 8 + 4 + 5 + 4 = 21 characters.
    line.add("'").add(KString("Device")).add("' RX ").add("Reply-ignored", 5).add('(').addHex(0x1A, 2).add(')');
    // A null pointer, a zero count, a negative count and an empty KString each add nothing, so the
    // length stays 21.
    line.add(nullptr).add("", 0).add("x", -1).add(KString());
    EXPECT_EQ(line.length(), 21);
    KString text = line.toString();
    EXPECT_STREQ(text.c_str(), "'Device' RX Reply(1A)");
    EXPECT_EQ(text.length(), 21);
}

TEST(KTextBuilder, LongLinesMoveToTheHeapWithoutLosingText)
{
    // Crosses the stack buffer on a single character, on a long piece and
    // again later, so each growth path copies what is there.
    std::string expected;
    KTextBuilder line;
    for (int i = 0; i < 511; ++i) {
        line.add('a');
        expected += 'a';
    }
    // The 512th character is added on its own, then a long piece and then many short numbers, so
    // the text is moved more than once.
    line.add('b');
    expected += 'b';
    std::string piece(3000, 'c');
    line.add(piece.c_str());
    expected += piece;
    for (int i = 0; i < 1000; ++i) {
        line.addUnsigned(static_cast<uint32_t>(i));
        expected += std::to_string(i);
    }
    EXPECT_EQ(line.length(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(line.c_str()), expected);
    EXPECT_EQ(std::string(line.toString().c_str()), expected);
}
