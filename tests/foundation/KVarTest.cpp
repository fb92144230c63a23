// KVar as a value: kinds, conversions, comparison, and the array and object
// operations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "foundation/json/KVar.h"

using Kelo::KString;
using Kelo::KVar;

namespace {

// KVar() is KindEmpty, which setMember refuses, so tests that need an object start from this.
KVar object() { return KVar(KVar::KindObject); }

}  // namespace

TEST(KVar, ConstructorsGiveTheirKinds)
{
    EXPECT_EQ(KVar().kind(), KVar::KindEmpty);
    EXPECT_EQ(KVar(KVar::KindNull).kind(), KVar::KindNull);
    EXPECT_EQ(KVar(5).kind(), KVar::KindInt);
    EXPECT_EQ(KVar(true).kind(), KVar::KindBool);
    EXPECT_EQ(KVar("x").kind(), KVar::KindText);
    EXPECT_EQ(KVar(KString("x")).kind(), KVar::KindText);
    // Doubles and int64 values are made by named functions, not constructors.
    EXPECT_EQ(KVar::fromDouble(0.5).kind(), KVar::KindDouble);
    EXPECT_EQ(KVar::fromInt64(1).kind(), KVar::KindInt64);
    EXPECT_EQ(KVar(KVar::KindArray).count(), 0);
}

// toString gives plain text for scalars, 1 or 0 for bools, "" for the empty kind and fixed
// placeholders for arrays and objects, never their JSON.
TEST(KVar, TextFormsFollowTheKind)
{
    struct Case {
        KVar value;
        const char* text;
    } cases[] = {
        {KVar(KVar::KindNull), "null"},
        {KVar(), ""},
        {KVar(KVar::KindUndefined), "undefined"},
        {KVar(-42), "-42"},
        {KVar(true), "1"},
        {KVar(false), "0"},
        {KVar::fromDouble(0.5), "0.50000000000000000000"},
        {KVar("abc"), "abc"},
        {KVar::fromInt64(INT64_MIN), "-9223372036854775808"},
        {KVar(KVar::KindArray), "[Array]"},
        {KVar(KVar::KindObject), "{Object}"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.value.toString().c_str(), c.text) << "kind " << c.value.kind();
}

TEST(KVar, LargeDoublesKeepAllTheirDigitsInTheTextForm)
{
    KString text = KVar::fromDouble(1e300).toString();
    // Fixed notation writes all 301 integer digits, then the point and 20 fraction digits; the
    // digits after the first one are not all zero because a double cannot hold 10 to the 300th
    // exactly.
    EXPECT_EQ(text.length(), 301 + 21);
    EXPECT_TRUE(text.startsWith("10000000000000000525047602552044202487044685811081591549158541155118024579889081"));
    EXPECT_TRUE(text.endsWith(".00000000000000000000"));
}

TEST(KVar, ConversionsToIntAndBool)
{
    // Doubles are cut toward zero and held to INT_MIN..INT_MAX; an int64 keeps only its low 32
    // bits, so 0x100000005 gives 5; a NaN gives 0 yet is true, being nonzero.
    struct Case {
        KVar value;
        int asInt;
        bool asBool;
    } cases[] = {
        {KVar(7), 7, true},
        {KVar(0), 0, false},
        {KVar(true), 1, true},
        {KVar::fromDouble(-2.9), -2, true},
        {KVar::fromDouble(0.0), 0, false},
        {KVar::fromDouble(1e30), INT_MAX, true},
        {KVar::fromDouble(-1e30), INT_MIN, true},
        {KVar::fromDouble(std::nan("")), 0, true},
        {KVar::fromInt64(0x100000005LL), 5, true},
        {KVar("123"), 123, true},
        {KVar(" -17"), -17, true},
        {KVar("0"), 0, false},
        {KVar("0.5"), 0, true},
        {KVar("abc"), 0, false},
        {KVar("TRUE"), 0, true},
        {KVar("Yes"), 0, true},
        {KVar("no"), 0, false},
        {KVar(KVar::KindNull), 0, false},
        {KVar(KVar::KindArray), 0, false},
    };
    // For texts, toInt reads leading digits after blanks and a sign, and stops at the '.' of
    // "0.5"; toBool is false for "0", "no" and "abc" and true for "TRUE" and "Yes", so case plays
    // no part.
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.toInt(), c.asInt) << c.value.toString().c_str();
        EXPECT_EQ(c.value.toBool(), c.asBool) << c.value.toString().c_str();
    }
}

// Values of one kind are compared by value, so NaN differs from itself; values of different kinds
// are compared through toString, so true equals 1 because a bool's text is "1".
TEST(KVar, EqualsComparesSameKindsByValueAndOtherKindsByText)
{
    struct Case {
        KVar a;
        KVar b;
        bool equal;
    } cases[] = {
        {KVar(1), KVar("1"), true},
        {KVar(1), KVar::fromInt64(1), true},
        {KVar(1), KVar(2), false},
        {KVar(true), KVar(1), true},
        {KVar::fromDouble(0.5), KVar::fromDouble(0.5), true},
        {KVar::fromDouble(std::nan("")), KVar::fromDouble(std::nan("")), false},
        {KVar::fromDouble(1.0), KVar(1), false},  // "1.000..." against "1"
        {KVar("abc"), KVar("ABC"), false},
        {KVar(KVar::KindNull), KVar(KVar::KindNull), true},
        {KVar(KVar::KindNull), KVar(), false},
        {KVar(KVar::KindNull), KVar("null"), true},
        {KVar(KVar::KindArray), KVar(KVar::KindObject), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.equals(c.b), c.equal) << c.a.toString().c_str() << " / " << c.b.toString().c_str();
        // Each pair is checked both ways, so equals must not depend on which side is the receiver.
        EXPECT_EQ(c.b.equals(c.a), c.equal) << c.b.toString().c_str() << " / " << c.a.toString().c_str();
    }
}

TEST(KVar, EqualsWalksArraysAndObjectsInOrder)
{
    KVar a = object();
    a.setMember("x", 1);
    a.setMember("y", KVar(KVar::KindArray));
    a.member("y")->append("t");
    KVar b(a);
    EXPECT_TRUE(a.equals(b));

    b.member("y")->append(2);
    EXPECT_FALSE(a.equals(b));

    KVar swapped = object();
    swapped.setMember("y", *a.member("y"));
    swapped.setMember("x", 1);
    // Objects are compared member by member in order, so the same names and values in another
    // order are unequal.
    EXPECT_FALSE(a.equals(swapped));  // same members, other order

    KVar renamed = object();
    renamed.setMember("x", 1);
    renamed.setMember("z", *a.member("y"));
    // Names are compared as well as values: x,z differs from x,y.
    EXPECT_FALSE(a.equals(renamed));
}

TEST(KVar, CopiesAreDeep)
{
    KVar original = object();
    original.setMember("list", KVar(KVar::KindArray));
    original.member("list")->append(1);

    KVar copy(original);
    // Changes through the copy's inner array leave the original's inner array alone, which a
    // shallow copy would not.
    copy.member("list")->append(2);
    copy.setMember("extra", true);

    EXPECT_EQ(original.count(), 1);
    EXPECT_EQ(original.member("list")->count(), 1);
    EXPECT_EQ(copy.member("list")->count(), 2);

    KVar assigned;
    assigned = original;
    EXPECT_TRUE(assigned.equals(original));
    // Assignment copies deeply too: emptying the original's list leaves the assigned copy's list
    // at one item.
    original.member("list")->setSize(0);
    EXPECT_EQ(assigned.member("list")->count(), 1);
}

TEST(KVar, AccessorsThatFindNothingGiveSharedNullAndEmptyValues)
{
    KVar array(KVar::KindArray);
    array.append(1);
    // An index past the end, a negative index, or any index on a non-array gives a KindNull value.
    EXPECT_EQ(array.item(1).kind(), KVar::KindNull);
    EXPECT_EQ(array.item(-1).kind(), KVar::KindNull);
    EXPECT_EQ(KVar(3).item(0).kind(), KVar::KindNull);
    EXPECT_EQ(array.editItem(1), nullptr);
    // member gives nullptr on a value that is not an object.
    EXPECT_EQ(array.member("a"), nullptr);  // not an object

    KVar o = object();
    o.setMember("a", "text");
    o.setMember("n", 5);
    // Member names are matched exactly, so "A" does not find "a".
    EXPECT_EQ(o.member("A"), nullptr);
    // memberAt past the end gives KindEmpty, unlike item, which gives KindNull.
    EXPECT_EQ(o.memberAt(2).kind(), KVar::KindEmpty);
    EXPECT_STREQ(o.memberName(2).c_str(), "");
    EXPECT_STREQ(o.memberName(1).c_str(), "n");
    EXPECT_STREQ(o.memberText("a", "none").c_str(), "text");
    // memberText gives its fallback both when the name is missing and when the member is not a
    // text.
    EXPECT_STREQ(o.memberText("n", "none").c_str(), "none");  // not a text
    EXPECT_STREQ(o.memberText("missing", "none").c_str(), "none");
    EXPECT_TRUE(o.hasMember("n"));
    EXPECT_FALSE(o.hasMember("N"));
}

TEST(KVar, SetMemberReplacesInPlaceAndRefusesNonObjects)
{
    KVar o = object();
    // setMember gives the member's index: a new name gets the next index, a known name keeps its
    // place.
    EXPECT_EQ(o.setMember("a", 1), 0);
    EXPECT_EQ(o.setMember("b", 2), 1);
    EXPECT_EQ(o.setMember("a", "again"), 0);
    EXPECT_EQ(o.count(), 2);
    EXPECT_STREQ(o.memberAt(0).toString().c_str(), "again");

    KVar array(KVar::KindArray);
    // On anything but an object setMember gives -1 and leaves the kind as it was; an empty value
    // is not turned into an object, unlike with append.
    EXPECT_EQ(array.setMember("a", 1), -1);
    EXPECT_EQ(array.kind(), KVar::KindArray);
    KVar empty;
    EXPECT_EQ(empty.setMember("a", 1), -1);
    EXPECT_EQ(empty.kind(), KVar::KindEmpty);
}

TEST(KVar, RemoveTakesObjectNamesWithTheirValues)
{
    KVar o = object();
    o.setMember("a", 1);
    o.setMember("b", 2);
    o.setMember("c", 3);
    EXPECT_TRUE(o.removeMember("b"));
    EXPECT_FALSE(o.removeMember("b"));
    // Removing by name drops the name with its value, and the later members move down one place.
    EXPECT_EQ(o.count(), 2);
    EXPECT_STREQ(o.memberName(1).c_str(), "c");
    EXPECT_EQ(o.member("c")->toInt(), 3);
    // With two members left, index 2 is past the end and nothing is removed.
    EXPECT_FALSE(o.remove(2));
    EXPECT_TRUE(o.remove(0));
    EXPECT_STREQ(o.memberName(0).c_str(), "c");
    // remove on a scalar does nothing and gives false.
    EXPECT_FALSE(KVar(1).remove(0));
}

TEST(KVar, AppendAndToArrayMakeArrays)
{
    KVar fresh;
    fresh.append(1);  // an empty value holds nothing to keep
    ASSERT_EQ(fresh.kind(), KVar::KindArray);
    EXPECT_EQ(fresh.count(), 1);

    // append on a scalar keeps it as item 0 of a new array and appends after it, giving [5,"x"].
    KVar number(5);
    number.append("x");
    ASSERT_EQ(number.count(), 2);
    EXPECT_EQ(number.item(0).toInt(), 5);
    EXPECT_STREQ(number.item(1).toString().c_str(), "x");

    KVar nullValue(KVar::KindNull);
    // toArray wraps the current value, even null, as the single item of a new array.
    nullValue.toArray();
    ASSERT_EQ(nullValue.count(), 1);
    EXPECT_EQ(nullValue.item(0).kind(), KVar::KindNull);

    KVar o = object();
    o.setMember("a", 1);
    o.toArray();
    ASSERT_EQ(o.count(), 1);
    // An object becomes the first item of the new array, with its members intact.
    EXPECT_EQ(o.item(0).member("a")->toInt(), 1);
}

TEST(KVar, SetSizePadsWithEmptyValuesAndTruncates)
{
    KVar v(KVar::KindArray);
    v.append(1);
    // Growing pads with KindEmpty values, not nulls.
    v.setSize(3);
    ASSERT_EQ(v.count(), 3);
    EXPECT_EQ(v.item(0).toInt(), 1);
    EXPECT_EQ(v.item(2).kind(), KVar::KindEmpty);
    v.setSize(1);
    EXPECT_EQ(v.count(), 1);
    // A negative size is handled as 0, and the value stays an array.
    v.setSize(-4);
    EXPECT_EQ(v.kind(), KVar::KindArray);
    EXPECT_EQ(v.count(), 0);
}

TEST(KVar, ValuesTakenFromTheSameTreeSurviveGrowth)
{
    // Appending an item of the same array, or a value of the same object,
    // must copy it before the storage grows and moves it.
    KVar array(KVar::KindArray);
    array.append("first");
    for (int i = 0; i < 40; ++i)
        array.append(array.item(0));
    EXPECT_EQ(array.count(), 41);
    EXPECT_STREQ(array.item(40).toString().c_str(), "first");

    KVar o = object();
    o.setMember("a", "value");
    for (int i = 0; i < 40; ++i)
        o.setMember(KString::fromInt(i), *o.member("a"));
    EXPECT_STREQ(o.member("39")->toString().c_str(), "value");

    KVar self(KVar::KindArray);
    self.append(1);
    // The appended item holds the array as it was before the append, with one item, not itself.
    self.append(self);
    ASSERT_EQ(self.count(), 2);
    EXPECT_EQ(self.item(1).count(), 1);

    KVar parent(KVar::KindArray);
    parent.append(KVar(KVar::KindArray));
    parent.editItem(0)->append("inner");
    // The moved-from child lives inside parent, so it must be taken out before parent's old
    // contents are destroyed.
    parent = std::move(*parent.editItem(0));  // a child replaces its own parent
    ASSERT_EQ(parent.count(), 1);
    EXPECT_STREQ(parent.item(0).toString().c_str(), "inner");
}
