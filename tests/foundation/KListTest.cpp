/*
 * Tests the foundation containers: KList growth and removal, KOwnedList deleting what it holds,
 * KStringList adding, splitting, joining and sorting, KMap ordering and rebalancing, and the
 * AutoDelete registry. Counted and Single record construction and destruction in globals, so
 * ownership can be checked by counts and by destruction order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/AutoDelete.h"
#include "foundation/core/KList.h"
#include "foundation/core/KMap.h"

using namespace Kelo;

// Capacity is 0 until the first add and 16 after it; the 17th element doubles it to 32.
TEST(KList, GrowsFromSixteenByDoubling)
{
    KList<int> list;
    EXPECT_EQ(list.capacity(), 0);
    list.add(1);
    EXPECT_EQ(list.capacity(), 16);
    for (int i = 1; i < 17; ++i)
        list.add(i);
    EXPECT_EQ(list.capacity(), 32);
    EXPECT_EQ(list.size(), 17);
}

TEST(KList, RemoveRangeClampsAndRejectsOutsideIndex)
{
    KList<int> list;
    for (int i = 0; i < 5; ++i)
        list.add(i);
    // A count of 0 succeeds and changes nothing; a start equal to size or below 0 is rejected; a
    // count past the end is cut short, so (3, 100) leaves 0, 1, 2.
    EXPECT_TRUE(list.removeRange(1, 0));
    EXPECT_EQ(list.size(), 5);
    EXPECT_FALSE(list.removeRange(5, 1));
    EXPECT_FALSE(list.removeRange(-1, 1));
    EXPECT_TRUE(list.removeRange(3, 100));
    ASSERT_EQ(list.size(), 3);
    EXPECT_TRUE(list.removeRange(0, 1));
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 2);
}

TEST(KList, RemoveComparesStringsCaseSensitively)
{
    KList<KString> list;
    list.add("abc");
    list.add("ABC");
    EXPECT_TRUE(list.remove("ABC"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_STREQ(list[0].c_str(), "abc");
    EXPECT_FALSE(list.remove("Abc"));
}

TEST(KList, SetCapacityKeepsOrDropsElements)
{
    KList<int> list;
    for (int i = 0; i < 10; ++i)
        list.add(i);
    // With true the first four elements survive; with false every element is dropped, even though
    // capacity grows to 8.
    list.setCapacity(4, true);
    EXPECT_EQ(list.size(), 4);
    EXPECT_EQ(list[3], 3);
    list.setCapacity(8, false);
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.capacity(), 8);
}

namespace {
struct Counted {
    // Counts live instances, so the owned-list test can see exactly when elements are destroyed.
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;
}  // namespace

TEST(KOwnedList, DeletesRemovedAndRemainingElements)
{
    {
        KOwnedList<Counted> list;
        for (int i = 0; i < 5; ++i)
            list.add(new Counted);
        EXPECT_EQ(Counted::alive, 5);
        // Two of the five are deleted by the removal, release(0) hands one back undeleted for the
        // test to delete, and the last two go when the list leaves scope.
        list.removeRange(1, 2);
        EXPECT_EQ(Counted::alive, 3);
        Counted* kept = list.release(0);
        EXPECT_EQ(list.size(), 2);
        delete kept;
        EXPECT_EQ(Counted::alive, 2);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(KStringList, UniqueAddIgnoresCase)
{
    KStringList list;
    list.add("abc", true);
    // With unique set, ABC is dropped as a case-blind duplicate of abc; without it, ABC is added.
    // indexOf itself matches case, so Abc is not found.
    list.add("ABC", true);
    list.add("ABC", false);
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(list.indexOf("ABC"), 1);
    EXPECT_EQ(list.indexOf("Abc"), -1);
}

TEST(KStringList, SplitLinesHandlesAllLineEndsAndPieces)
{
    const char data[] = {'a', '\r', '\n', 'b', '\n', '\n', 'c'};
    const std::vector<std::string> expected = {"a", "b", "", "c"};
    // Whole, and split at every position (the CR/LF split included).
    for (int cut = 0; cut <= static_cast<int>(sizeof data); ++cut) {
        KStringList list;
        int state = 0;
        list.splitLines(data, cut, state);
        list.splitLines(data + cut, static_cast<int>(sizeof data) - cut, state);
        std::vector<std::string> got;
        for (const auto& s : list)
            got.emplace_back(s.c_str());
        EXPECT_EQ(got, expected) << "cut at " << cut;
    }

    KStringList crOnly;
    // The six bytes x CR y CR CR z give four lines, the third one empty.
    crOnly.setLines("x\ry\r\rz", 6);
    ASSERT_EQ(crOnly.size(), 4);
    EXPECT_STREQ(crOnly[2].c_str(), "");
}

TEST(KStringList, SplitCommandLineKeepsQuotedBlanks)
{
    KStringList words;
    words.splitCommandLine("  -settings \"/tmp/my file.pkts\"\t verbose  ");
    ASSERT_EQ(words.size(), 3);
    EXPECT_STREQ(words[0].c_str(), "-settings");
    EXPECT_STREQ(words[1].c_str(), "/tmp/my file.pkts");
    EXPECT_STREQ(words[2].c_str(), "verbose");

    // The empty quoted pair gives no word, and quotes inside a word are removed while the blank
    // between them is kept, giving "ab cd".
    words.splitCommandLine("\"\" a\"b c\"d");
    ASSERT_EQ(words.size(), 1);
    EXPECT_STREQ(words[0].c_str(), "ab cd");
}

TEST(KStringList, JoinAndSort)
{
    KStringList list;
    list.add("b");
    list.add("C");
    list.add("a");
    // With no separator, every item is followed by a line feed, the last one included.
    EXPECT_STREQ(list.join().c_str(), "b\nC\na\n");
    EXPECT_STREQ(list.join(", ").c_str(), "b, C, a");
    // Byte order puts C before a; passing true ignores case.
    list.sort(false);
    EXPECT_STREQ(list.join(",").c_str(), "C,a,b");
    list.sort(true);
    EXPECT_STREQ(list.join(",").c_str(), "a,b,C");
}

TEST(KMap, KeepsKeysOrderedAndReplacesEqualKeys)
{
    KMap<KString, int> map;
    const char* keys[] = {"m", "c", "x", "a", "e", "z", "b"};
    for (int i = 0; i < 7; ++i)
        map.set(keys[i], i);
    // Setting an existing key replaces its value, so the size stays 7.
    map.set("c", 100);
    EXPECT_EQ(map.size(), 7);
    EXPECT_EQ(map.get("c"), 100);
    EXPECT_EQ(map.find("nope"), nullptr);

    std::string order;
    map.forEach([&](const KString& k, const int&) { order += k.c_str(); });
    EXPECT_EQ(order, "abcemxz");

    EXPECT_TRUE(map.remove("m"));
    EXPECT_FALSE(map.remove("m"));
    order.clear();
    map.forEach([&](const KString& k, const int&) { order += k.c_str(); });
    EXPECT_EQ(order, "abcexz");
}

TEST(KMap, RebalanceFlattensASortedInsertWithoutChangingOrder)
{
    KMap<int, int> map;
    for (int i = 0; i < 64; ++i)
        map.set(i, i * 2);
    // Keys 0 to 63 inserted in order form a chain of height 64; rebalance must bring it below 20
    // while forEach still visits the keys ascending with their values.
    EXPECT_EQ(map.height(), 64);
    map.rebalance();
    EXPECT_LT(map.height(), 20);
    int expected = 0;
    map.forEach([&](const int& k, const int& v) {
        EXPECT_EQ(k, expected);
        EXPECT_EQ(v, expected * 2);
        ++expected;
    });
    EXPECT_EQ(expected, 64);
    EXPECT_EQ(map.get(37), 74);
}

namespace {
// Ids in the order their destructors ran.
std::vector<int> destroyed;
struct Single : AutoDelete {
    int id;
    explicit Single(int i) : id(i) {}
    ~Single() override { destroyed.push_back(id); }
};
}  // namespace

TEST(AutoDelete, DeleteAllDestroysNewestFirstAndSkipsDestroyedObjects)
{
    destroyed.clear();
    new Single(1);
    auto* two = new Single(2);
    new Single(3);
    delete two;  // its entry becomes null, the others keep their places
    // Drops the 2 that the direct delete just logged.
    destroyed.clear();
    AutoDelete::deleteAll();
    // Entries are visited from newest to oldest and the null slot is skipped, so 3 goes before 1,
    // and the registry ends empty.
    EXPECT_EQ(destroyed, (std::vector<int>{3, 1}));
    EXPECT_EQ(AutoDelete::registeredCount(), 0);
    AutoDelete::deleteAll();  // empty registry: nothing happens
}

TEST(AutoDelete, ObjectsCreatedDuringDeleteAllAreNotRegistered)
{
    struct Creator : AutoDelete {
        // Builds and deletes a Single while deleteAll is running; the count of 0 afterwards shows
        // that this Single was not left registered.
        ~Creator() override { delete new Single(9); }
    };
    destroyed.clear();
    new Creator;
    AutoDelete::deleteAll();
    EXPECT_EQ(destroyed, (std::vector<int>{9}));
    EXPECT_EQ(AutoDelete::registeredCount(), 0);
}
