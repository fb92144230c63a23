/*
 * Checks the lookup of MIDI manufacturer names from a text table, loaded either from a file or
 * from a named resource. writeTable puts a table into a temporary file for setManufacturerFile.
 * Lookups take a one-byte or three-byte id, either as separate bytes or packed into one value. A
 * flag decides whether an unknown id falls back to a hex text or to an empty string.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "MidiTestSupport.h"
#include "midi/MidiManufacturers.h"

namespace {

std::string writeTable(const char* text)
{
    // mkstemp replaces the XXXXXX in path with a unique suffix and opens the file. The table text
    // is written, the file is closed, and its name is returned so the test can remove it.
    char path[] = "/tmp/kelo_mfr_XXXXXX";
    int fd = mkstemp(path);
    FILE* f = fdopen(fd, "w");
    fputs(text, f);
    fclose(f);
    return path;
}

}  // namespace

TEST(MidiManufacturers, LinesOfOneAndThreeByteIdsAreRead)
{
    // Ids may be hex or decimal, with an optional colon and commas, names in single or double
    // quotes, and three-byte ids in MM3 form. Of the lines with an id, 0x80 (too large for one
    // byte) and the empty name are not counted, which leaves 4 entries.
    std::string path = writeTable(
        "// comment\n"
        "0x41: 'Roland',\n"
        ",  67: \"Yamaha\"\n"
        "MM3[0x00][0x21]: 'Orban'\n"
        "MM3[0x20]0x29 'It''s Novation'\n"
        "0x80: 'Too large'\n"
        "0x42: ''\n"
        "junk without number\n");
    Pk::setManufacturerFile(path.c_str());
    EXPECT_EQ(Pk::manufacturerName(0x41, 0, 0, false), "Roland");
    // Packed form puts a one-byte id in the top byte; decimal 67 in the table is 0x43.
    EXPECT_EQ(Pk::manufacturerName(0x430000u, false), "Yamaha");
    EXPECT_EQ(Pk::manufacturerName(0x00, 0x00, 0x21, false), "Orban");
    // The doubled apostrophe is kept as written, not reduced to one.
    EXPECT_EQ(Pk::manufacturerName(0x00, 0x20, 0x29, false), "It''s Novation");
    EXPECT_EQ(Pk::manufacturerCount(), 4);
    EXPECT_EQ(Pk::manufacturerName(0x42, 0, 0, false), "");
    std::remove(path.c_str());
}

TEST(MidiManufacturers, UnknownIdsFallBackToTheirHexForm)
{
    Pk::setManufacturerResource("midi_manufacturers.js");
    // With fallback true, an unknown id becomes MfrId: followed by its hex bytes (one byte for a
    // single-byte id); with false it yields an empty string. A packed value with a zero top byte
    // is formatted as three bytes.
    EXPECT_EQ(Pk::manufacturerName(0x00, 0x21, 0x7F, true), "MfrId:00 21 7F");
    EXPECT_EQ(Pk::manufacturerName(0x5B, 0, 0, true), "MfrId:5B");
    EXPECT_EQ(Pk::manufacturerName(0x5B, 0, 0, false), "");
    EXPECT_EQ(Pk::formatManufacturerId(0x410000, false), "41");
    EXPECT_EQ(Pk::formatManufacturerId(0x410000, true), "0x41");
    EXPECT_EQ(Pk::formatManufacturerId(0x002109, true), "0x00 0x21 0x09");
}

TEST(MidiManufacturers, TheEmbeddedTableKnowsTheCommonIds)
{
    Pk::setManufacturerResource("midi_manufacturers.js");
    // The embedded table must hold more than 100 entries.
    EXPECT_GT(Pk::manufacturerCount(), 100);
    EXPECT_EQ(Pk::manufacturerName(0x41, 0, 0, true), "Roland");
    EXPECT_EQ(Pk::manufacturerName(0x43, 0, 0, true), "Yamaha");
    EXPECT_EQ(Pk::manufacturerName(0x7D, 0, 0, true), "Non-Commercial (Educational/Development)");
    EXPECT_EQ(Pk::manufacturerName(0x00, 0x20, 0x6B, true), "Arturia");
}

TEST(MidiManufacturers, AMissingSourceIsReportedAndLookupsStillAnswer)
{
    PkTest::ReportCapture reports;
    // A missing resource and a missing file are each reported once, and 0x41 then falls back to
    // its hex form.
    Pk::setManufacturerResource("no_such_table.js");
    EXPECT_EQ(Pk::manufacturerName(0x41, 0, 0, true), "MfrId:41");
    EXPECT_EQ(reports.count("cannot load MIDI manufacturer resource: no_such_table.js"), 1);
    Pk::setManufacturerFile("/nonexistent/table.js");
    EXPECT_EQ(Pk::manufacturerName(0x41, 0, 0, true), "MfrId:41");
    EXPECT_EQ(reports.count("cannot load MIDI manufacturer names from file: /nonexistent/table.js"), 1);
}
