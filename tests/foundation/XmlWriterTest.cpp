// Layout, escaping and round trips of the XML writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "XmlTestSupport.h"
#include "foundation/xml/XmlReader.h"
#include "foundation/xml/XmlWriter.h"

using namespace Kelo;

namespace {

// Converts the writer's output to std::string so the tests can compare it with literals. By
// default it uses the indented layout, with no declaration and no extra line.
std::string write(const XmlElement* root, bool compact = false, bool withDeclaration = false,
                  const char* extraLine = "")
{
    return XmlWriter::toText(root, extraLine, compact, withDeclaration, "UTF-8").c_str();
}

/** config with an empty element, a single-text element and mixed content. */
std::unique_ptr<XmlElement> sampleTree()
{
    auto root = std::make_unique<XmlElement>("config");
    root->setAttribute("version", "2");
    root->addChild(new XmlElement("port"))->setAttribute("name", "in");
    root->addTextChild("label", "Hello & bye");
    XmlElement* mixed = root->addChild(new XmlElement("mixed"));
    mixed->addChild(XmlElement::createTextNode("one"));
    mixed->addChild(new XmlElement("b"));
    mixed->addChild(XmlElement::createTextNode("two"));
    // Two adjacent text nodes; the layout tests expect them to come out joined as "twothree".
    mixed->addChild(XmlElement::createTextNode("three"));
    return root;
}

// Writes only the x element in compact form, so the output is "<x>…</x>". Cutting 3 bytes from the
// front and 4 from the back leaves the escaped text: "<x>ab</x>" (9 bytes) gives substr(3, 2) =
// "ab".
std::string escapedText(const char* text)
{
    XmlElement root("t");
    root.addTextChild("x", text);
    std::string out = write(root.child("x"), true);
    return out.substr(3, out.size() - 7);  // between <x> and </x>
}

// The compact output is `<t v="…"/>`, which has 6 bytes before the value and 3 after it. For
// example, `<t v="a"/>` (10 bytes) gives substr(6, 1) = "a".
std::string escapedAttribute(const char* value)
{
    XmlElement root("t");
    root.setAttribute("v", value);
    std::string out = write(&root, true);
    return out.substr(6, out.size() - 9);  // between <t v=" and "/>
}

}  // namespace

TEST(XmlWriter, WritesTheFileLayoutWithDeclarationIndentationAndCrLf)
{
    auto root = sampleTree();
    // The declaration is followed by a space and a blank line, each depth adds one space of
    // indent, and every line ends in CRLF. Text inside mixed content gets its own indented line.
    EXPECT_EQ(write(root.get(), false, true),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?> \r\n\r\n"
              "<config version=\"2\">\r\n"
              " <port name=\"in\"/>\r\n"
              " <label>Hello &amp; bye</label>\r\n"
              " <mixed>\r\n"
              "  one\r\n"
              "  <b/>\r\n"
              "  twothree\r\n"
              " </mixed>\r\n"
              "</config>\r\n");
}

TEST(XmlWriter, CompactFormHasNoLineEndsOrIndentation)
{
    auto root = sampleTree();
    // In compact form, the declaration and the extra line are each followed by one space instead
    // of a line end.
    EXPECT_EQ(write(root.get(), true, true, "<!DOCTYPE config>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!DOCTYPE config> "
              "<config version=\"2\"><port name=\"in\"/><label>Hello &amp; bye</label>"
              "<mixed>one<b/>twothree</mixed></config>");
}

TEST(XmlWriter, ExtraLineStandsOnItsOwnLine)
{
    XmlElement root("routes");
    EXPECT_EQ(write(&root, false, true, "<!DOCTYPE routes>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?> \r\n\r\n<!DOCTYPE routes>\r\n<routes/>\r\n");
    EXPECT_EQ(write(&root, false, false, "<!DOCTYPE routes>"), "<!DOCTYPE routes>\r\n<routes/>\r\n");
    // A null root produces empty text, even though the layout is not compact.
    EXPECT_EQ(write(nullptr, false, false), "");
}

TEST(XmlWriter, LongAttributeListsWrapUnderTheFirstAttribute)
{
    // Seven attributes of 20 characters each (name + value + 4) inside a root,
    // so the element sits at depth 1: the line breaks once the count passes 60.
    XmlElement root("r");
    XmlElement* dev = root.addChild(new XmlElement("dev"));
    for (int i = 1; i <= 7; ++i)
        dev->setAttribute(KString::formatted("a%d", i), KString::formatted("value-%08d", i));
    // The continuation line starts with six spaces, the width of " <dev ", so a5 lines up under
    // a1.
    EXPECT_EQ(write(&root),
              "<r>\r\n"
              " <dev a1=\"value-00000001\" a2=\"value-00000002\" a3=\"value-00000003\" a4=\"value-00000004\"\r\n"
              "      a5=\"value-00000005\" a6=\"value-00000006\" a7=\"value-00000007\"/>\r\n"
              "</r>\r\n");
}

TEST(XmlWriter, EscapesEverythingOutsideThePlainCharacterSet)
{
    // Text and attributes differ only for line ends: text keeps LF and CR as they are, while
    // attributes write them as references. Non-ASCII input is written as one reference per code
    // point, and a byte that is not valid UTF-8 is written as its own value.
    const struct {
        const char* what;
        const char* text;
        const char* inText;
        const char* inAttribute;
    } cases[] = {
        {"plain punctuation", "a .,;:-()_+=?!'#@[]/\\*%~{}", "a .,;:-()_+=?!'#@[]/\\*%~{}",
         "a .,;:-()_+=?!'#@[]/\\*%~{}"},
        {"markup characters", "\"&<>", "&quot;&amp;&lt;&gt;", "&quot;&amp;&lt;&gt;"},
        {"line ends", "a\nb\rc", "a\nb\rc", "a&#10;b&#13;c"},
        {"tab and other ASCII", "\t$^`|\x7F", "&#9;&#36;&#94;&#96;&#124;&#127;", "&#9;&#36;&#94;&#96;&#124;&#127;"},
        {"e with acute accent", "caf\xC3\xA9", "caf&#233;", "caf&#233;"},
        {"outside 16 bits, one reference", "\xF0\x9F\x8E\xB9", "&#127929;", "&#127929;"},
        {"byte that is no UTF-8", "\xFFx", "&#255;x", "&#255;x"},
    };
    // Each case is checked in both places, and c.what names the case that failed.
    for (const auto& c : cases) {
        EXPECT_EQ(escapedText(c.text), c.inText) << c.what;
        EXPECT_EQ(escapedAttribute(c.text), c.inAttribute) << c.what;
    }
}

TEST(XmlWriter, WrittenTextReadsBackToTheSameTree)
{
    auto root = sampleTree();
    // Tab, quotes, markup, a line end and multibyte characters all have to survive as an attribute
    // value.
    root->setAttribute("odd", "tab\there, \"quoted\" <&> line\nend \xC3\xA9\xF0\x9F\x8E\xB9");
    root->addTextChild("note", "x < y & \"z\"\r\nnext \xE2\x82\xAC");
    std::string first = write(root.get(), false, true);

    XmlReader reader;
    std::unique_ptr<XmlElement> again(reader.readText(first.c_str()));
    ASSERT_NE(again, nullptr) << reader.message().c_str();
    // An empty message means the reader reported nothing about the written text.
    EXPECT_STREQ(reader.message().c_str(), "");
    EXPECT_STREQ(again->attribute("odd").c_str(), root->attribute("odd").c_str());
    EXPECT_STREQ(again->childText("note").c_str(), root->childText("note").c_str());
    // A second write of the tree that was read back must match the first byte for byte.
    EXPECT_EQ(write(again.get(), false, true), first);
}

TEST(XmlWriter, TreesDeeperThanTheReaderLimitAreWrittenAndDeletedOnASmallStack)
{
    const int depth = 100000;
    std::string text;
    // Fails only when the thread cannot start. The lambda fills text through its reference, and
    // the text is read after the join.
    ASSERT_TRUE(XmlTestSupport::runOnSmallStack([&] {
        auto* root = new XmlElement("a");
        XmlElement* e = root;
        for (int i = 1; i < depth; ++i)
            e = e->addChild(new XmlElement("a"));
        e->addChild(XmlElement::createTextNode("leaf"));
        text = write(root, true);
        delete root;
    }));
    // Each level writes "<a>" and "</a>", 7 bytes in all, and the leaf adds 4. So 100000 levels
    // give 700004 bytes.
    EXPECT_EQ(text.size(), static_cast<size_t>(depth) * 7 + 4);
    EXPECT_EQ(text.substr(0, 9), "<a><a><a>");
    // All the opening tags come before the leaf, so it starts at 3 × depth.
    EXPECT_EQ(text.find("leaf"), static_cast<size_t>(depth) * 3);
    EXPECT_EQ(text.substr(text.size() - 12), "</a></a></a>");
}
