// KVar's file functions: saving and loading, and their failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "foundation/json/KVar.h"

using Kelo::KResult;
using Kelo::KString;
using Kelo::KVar;

namespace {

class KVarFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in this array, so dir gets the generated name of a new
        // directory for each test.
        char pattern[] = "/tmp/kvarfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // rmdir only removes an empty directory, so the files the tests write have to go first.
        for (const char* name : {"/doc.json", "/text.json", "/bad.json"})
            std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }

    void writeRaw(const char* name, const char* text)
    {
        // fputs writes the text without adding a newline, so the loader sees exactly these bytes.
        FILE* f = std::fopen((dir + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }

    KString readRaw(const char* name)
    {
        FILE* f = std::fopen((dir + name).c_str(), "rb");
        if (!f)
            return KString();
        // One read of at most 4096 bytes, which covers the small documents written here.
        char buffer[4096];
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        // The buffer has no terminating NUL, so the length is passed explicitly.
        return KString(buffer, static_cast<int>(n));
    }

    KString dir;
};

}  // namespace

TEST_F(KVarFile, SavedFileHoldsTheWrittenFormAndLoadsBack)
{
    KVar v(KVar::KindObject);
    v.setMember("resource", "DeviceInfo");
    v.setMember("list", KVar(KVar::KindArray));
    v.member("list")->append(1);

    KResult r = v.saveFile(dir + "/doc.json");
    ASSERT_TRUE(r.ok()) << r.message.c_str();
    // Without a format argument saveFile writes the same text as toText() with its default form.
    EXPECT_STREQ(readRaw("/doc.json").c_str(), v.toText().c_str());

    KVar loaded;
    r = loaded.loadFile(dir + "/doc.json");
    ASSERT_TRUE(r.ok()) << r.message.c_str();
    EXPECT_TRUE(loaded.equals(v));

    // The format argument is passed on to the writer; Compact leaves no blanks.
    ASSERT_TRUE(v.saveFile(dir + "/doc.json", KVar::Compact).ok());
    EXPECT_STREQ(readRaw("/doc.json").c_str(), "{\"resource\":\"DeviceInfo\",\"list\":[1]}");
}

TEST_F(KVarFile, LoadingReportsUnreadableFilesAndParseErrors)
{
    KVar v;
    KResult r = v.loadFile(dir + "/missing.json");
    EXPECT_EQ(r.code, 1);
    // The read failure message carries the path that was asked for.
    EXPECT_STREQ(r.message.c_str(), (KString("error reading file: ") + dir + "/missing.json").c_str());

    writeRaw("/text.json", "42");
    r = v.loadFile(dir + "/text.json");
    // loadFile applies the document rule: a top-level number is refused with the same message as
    // parseDocument gives.
    EXPECT_STREQ(r.message.c_str(), "Expected '{' or '[': \"42\"");

    writeRaw("/bad.json", "{\"a\":[1,}");
    r = v.loadFile(dir + "/bad.json");
    EXPECT_STREQ(r.message.c_str(), "Syntax error: \"}\"");
}

TEST_F(KVarFile, SavingFailsWhenTheFileCannotBeOpenedOrWritten)
{
    KVar v(KVar::KindArray);
    v.append("data");
    KResult r = v.saveFile(dir + "/no/such/dir/doc.json");
    EXPECT_EQ(r.code, 1);
    // A failed open gives the bare message "error", without the path that loading reports.
    EXPECT_STREQ(r.message.c_str(), "error");

    // A full device accepts the open but not the data: that is no success.
    r = v.saveFile("/dev/full");
    // On Linux /dev/full opens normally but every write fails for lack of space, so saveFile must
    // look at the write result and not only at the open.
    EXPECT_EQ(r.code, 1);
    EXPECT_STREQ(r.message.c_str(), "error");
}
