// Attribute and child access of XmlElement trees.
#include <gtest/gtest.h>

#include "foundation/xml/XmlElement.h"

using namespace Kelo;

// Names match ignoring case. Setting an existing name changes only the value and keeps the
// original spelling and position, so the count stays at 2.
TEST(XmlElement, AttributeNamesMatchIgnoringCaseAndSetReplacesInPlace)
{
    XmlElement e("port");
    e.setAttribute("Name", "in");
    e.setAttribute("channel", "3");
    e.setAttribute("NAME", "out");

    EXPECT_EQ(e.attributeCount(), 2);
    EXPECT_STREQ(e.attribute("name").c_str(), "out");
    ASSERT_NE(e.firstAttribute(), nullptr);
    EXPECT_STREQ(e.firstAttribute()->name().c_str(), "Name") << "the replaced attribute keeps its place and spelling";
    EXPECT_STREQ(e.firstAttribute()->next()->name().c_str(), "channel");
    EXPECT_TRUE(e.hasAttribute("CHANNEL"));
    EXPECT_FALSE(e.hasAttribute("chan"));
    EXPECT_STREQ(e.attribute("missing", "fallback").c_str(), "fallback");
    // A missing attribute gives the fallback when one is passed, and otherwise an empty text.
    EXPECT_STREQ(e.attribute("missing").c_str(), "");
}

// Blanks around the number are allowed, as " 12 " gives 12. Trailing letters, an empty value, hex
// notation or a number outside int give 0 rather than the default of -1.
TEST(XmlElement, IntAttributeIsZeroUnlessTheWholeValueIsANumber)
{
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"42", 42}, {"-7", -7}, {" 12 ", 12}, {"12abc", 0}, {"", 0}, {"0x10", 0}, {"99999999999", 0},
    };
    for (const auto& c : cases) {
        XmlElement e("x");
        e.setAttribute("v", c.value);
        EXPECT_EQ(e.intAttribute("v", -1), c.expected) << "value \"" << c.value << "\"";
    }
    XmlElement e("x");
    // Only a missing attribute falls back to the default.
    EXPECT_EQ(e.intAttribute("v", 77), 77) << "a missing attribute gives the default";
}

// A value whose first non-blank character is y, t or 1, in either case, is true. Anything else is
// false, including "on" and an empty value.
TEST(XmlElement, BoolAttributeLooksAtTheFirstNonBlankCharacter)
{
    const struct {
        const char* value;
        bool expected;
    } cases[] = {
        {"yes", true}, {"true", true}, {"1", true}, {"  Y", true}, {"T", true},
        {"no", false}, {"false", false}, {"0", false}, {"", false}, {"on", false},
    };
    for (const auto& c : cases) {
        XmlElement e("x");
        e.setAttribute("v", c.value);
        // The default passed is the opposite of the expected result, so a pass cannot come from
        // the default.
        EXPECT_EQ(e.boolAttribute("v", !c.expected), c.expected) << "value \"" << c.value << "\"";
    }
    XmlElement e("x");
    EXPECT_TRUE(e.boolAttribute("v", true));
    EXPECT_FALSE(e.boolAttribute("v", false));
}

TEST(XmlElement, SettersWriteDecimalTextAndYesOrNo)
{
    XmlElement e("x");
    // INT_MIN is written as in the test: -2147483647 - 1 avoids an overflowing literal.
    e.setIntAttribute("n", -2147483647 - 1);
    e.setBoolAttribute("on", true);
    e.setBoolAttribute("off", false);
    EXPECT_STREQ(e.attribute("n").c_str(), "-2147483648");
    EXPECT_STREQ(e.attribute("on").c_str(), "Y");
    EXPECT_STREQ(e.attribute("off").c_str(), "N");
}

// Each UnlessDefault setter removes the attribute when the new value equals the default, which
// empties the element here.
TEST(XmlElement, SetUnlessDefaultRemovesTheAttributeWhenTheValueIsTheDefault)
{
    XmlElement e("x");
    e.setAttribute("mode", "fast");
    e.setIntAttribute("size", 5);
    e.setBoolAttribute("thru", true);

    e.setAttributeUnlessDefault("mode", "AUTO", "auto");
    e.setIntAttributeUnlessDefault("size", 0, 0);
    e.setBoolAttributeUnlessDefault("thru", false, false);
    EXPECT_EQ(e.attributeCount(), 0) << "texts compare ignoring case";

    // A value that differs from the default is set like the plain setters, giving "128" and "Y".
    e.setAttributeUnlessDefault("mode", "fast", "auto");
    e.setIntAttributeUnlessDefault("size", 128, 0);
    e.setBoolAttributeUnlessDefault("thru", true, false);
    EXPECT_STREQ(e.attribute("mode").c_str(), "fast");
    EXPECT_STREQ(e.attribute("size").c_str(), "128");
    EXPECT_STREQ(e.attribute("thru").c_str(), "Y");
}

// appendAttribute adds a duplicate name instead of replacing it. removeAttribute removes only the
// first case-insensitive match and reports whether one was found.
TEST(XmlElement, RemoveAttributeTakesOnlyTheFirstOfThatName)
{
    XmlElement e("x");
    e.appendAttribute("a", "1");
    e.appendAttribute("b", "2");
    e.appendAttribute("A", "3");

    EXPECT_TRUE(e.removeAttribute("a"));
    // With the first "a" gone, lookup reaches the later "A".
    EXPECT_STREQ(e.attribute("a").c_str(), "3");
    EXPECT_TRUE(e.removeAttribute("a"));
    EXPECT_FALSE(e.removeAttribute("a"));
    EXPECT_EQ(e.attributeCount(), 1);
    e.appendAttribute("c", "4");  // appending after removing the last one must still link up
    // Only "b" is left, so "c" must follow it.
    EXPECT_STREQ(e.firstAttribute()->next()->value().c_str(), "4");
}

// Text nodes count as children. child() returns the first element whose name matches ignoring
// case, so the later "route" is not returned.
TEST(XmlElement, ChildrenKeepTheirOrderAndChildLookupSkipsTextNodes)
{
    XmlElement root("routes");
    root.addChild(XmlElement::createTextNode("before"));
    XmlElement* first = root.addChild(new XmlElement("Route"));
    root.addChild(new XmlElement("route"));
    root.addChild(XmlElement::createTextNode("after"));

    EXPECT_EQ(root.childCount(), 4);
    EXPECT_EQ(root.child("ROUTE"), first);
    EXPECT_EQ(root.child("missing"), nullptr);
    EXPECT_EQ(root.child(""), nullptr) << "text nodes have an empty name but are no child elements";
    EXPECT_TRUE(root.firstChild()->isText());
    // text() joins the element's text children in order.
    EXPECT_STREQ(root.text().c_str(), "beforeafter");
}

// An empty text adds no child and returns nullptr unless the third argument is true. In that case
// the child element holds one empty text node.
TEST(XmlElement, AddTextChildSkipsEmptyTextsUnlessAsked)
{
    XmlElement root("device");
    EXPECT_EQ(root.addTextChild("name", ""), nullptr);
    EXPECT_EQ(root.childCount(), 0);

    XmlElement* empty = root.addTextChild("name", "", true);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->childCount(), 1);
    root.addTextChild("model", "K-1");

    EXPECT_STREQ(root.childText("MODEL").c_str(), "K-1");
    // The fallback applies only when the child is missing; an existing child with empty text gives
    // "".
    EXPECT_STREQ(root.childText("name", "none").c_str(), "");
    EXPECT_STREQ(root.childText("family", "none").c_str(), "none");
}

// A text node keeps its text as an attribute named "text". setText changes it on a text node and
// does nothing on an element, whose text() still comes from its text child.
TEST(XmlElement, SetTextChangesTextNodesOnly)
{
    XmlElement* text = XmlElement::createTextNode("old");
    text->setText("new");
    EXPECT_TRUE(text->isText());
    EXPECT_STREQ(text->text().c_str(), "new");
    EXPECT_STREQ(text->attribute("text").c_str(), "new");

    XmlElement element("e");
    element.addChild(text);
    element.setText("ignored");
    EXPECT_EQ(element.attributeCount(), 0);
    EXPECT_STREQ(element.text().c_str(), "new");
}
