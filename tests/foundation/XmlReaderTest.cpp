// Parsing, error messages and limits of the XML reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "XmlTestSupport.h"
#include "foundation/xml/XmlReader.h"
#include "foundation/xml/XmlWriter.h"

using namespace Kelo;

namespace {

// Reads a text, expects a tree and no failure, and shows the reader's message when either check
// fails. The caller owns the tree returned.
std::unique_ptr<XmlElement> readOk(XmlReader& reader, const char* text)
{
    std::unique_ptr<XmlElement> root(reader.readText(text));
    EXPECT_NE(root, nullptr) << "input: " << text << "\nmessage: " << reader.message().c_str();
    EXPECT_FALSE(reader.failed());
    return root;
}

// Writes the tree as one line with no declaration, which is the form the expected strings use.
std::string compact(const XmlElement* root)
{
    return XmlWriter::toText(root, "", true, false).c_str();
}

// Opens depth tags and then closes them, so nested(2) is "<a><a></a></a>".
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

}  // namespace

// One reader is reused for both reads. Single-quoted values come back with double quotes,
// whitespace between elements is dropped, and the message stays empty after a clean read.
TEST(XmlReader, DocumentWithoutDeclarationReadsLikeOneWithIt)
{
    const char* body = "<config version='2'>\r\n <port name=\"in\" channel=\"3\"/>\r\n <label>Hi</label>\r\n</config>";
    XmlReader reader;
    auto plain = readOk(reader, body);
    auto declared = readOk(reader, (std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + body).c_str());
    ASSERT_TRUE(plain && declared);
    EXPECT_EQ(compact(plain.get()), compact(declared.get()));
    EXPECT_EQ(compact(plain.get()), "<config version=\"2\"><port name=\"in\" channel=\"3\"/><label>Hi</label></config>");
    EXPECT_STREQ(reader.message().c_str(), "");
}

// Non-blank text between children is trimmed and kept as a text node in document order, giving the
// children "one", b, "two words" and c.
TEST(XmlReader, TextsAreTrimmedAndKeptAmongTheChildrenInDocumentOrder)
{
    XmlReader reader;
    auto root = readOk(reader, "<a>\n  one\n  <b/>  two words \r\n<c>x</c>\n</a>");
    ASSERT_TRUE(root);
    const XmlElement* c = root->firstChild();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isText());
    EXPECT_STREQ(c->text().c_str(), "one");
    c = c->nextSibling();
    EXPECT_STREQ(c->name().c_str(), "b");
    c = c->nextSibling();
    EXPECT_STREQ(c->text().c_str(), "two words");
    c = c->nextSibling();
    EXPECT_STREQ(c->name().c_str(), "c");
    EXPECT_EQ(c->nextSibling(), nullptr);
    EXPECT_EQ(root->childCount(), 4);
}

// End tag names are not checked: </c> closes b and </d> closes a.
TEST(XmlReader, MismatchedEndTagsAreAccepted)
{
    XmlReader reader;
    auto root = readOk(reader, "<a><b>x</c></d>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name().c_str(), "a");
    EXPECT_STREQ(root->childText("b").c_str(), "x");
}

// The byte order mark, declaration, comments, document type and processing instructions leave no
// nodes. docType keeps the declaration's inner text with the outer blanks removed.
TEST(XmlReader, CommentsProcessingInstructionsAndDocumentTypeAreSkipped)
{
    XmlReader reader;
    auto root = readOk(reader,
                       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- settings -->\n"
                       "<!DOCTYPE  routes [ <!ELEMENT routes ANY> ] >\n<?app hint?>\n"
                       "<routes><!-- none yet --><?pi x?><route/></routes>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(reader.docType().c_str(), "routes [ <!ELEMENT routes ANY> ]");
    EXPECT_EQ(compact(root.get()), "<routes><route/></routes>");
}

// Blanks may follow the '<' and stand on either side of '='. A value may hold the other kind of
// quote, and an empty value still counts as an attribute.
TEST(XmlReader, AttributesAllowBlanksAroundTheEqualsSignAndEitherQuote)
{
    XmlReader reader;
    auto root = readOk(reader, "< port\n name = 'a \"b\"'\tid=\"it's\" empty=''/>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->attribute("name").c_str(), "a \"b\"");
    EXPECT_STREQ(root->attribute("id").c_str(), "it's");
    EXPECT_TRUE(root->hasAttribute("empty"));
    EXPECT_EQ(root->attributeCount(), 3);
}

// CDATA content is kept raw: "&amp;" is not decoded and the trailing blank is not trimmed.
TEST(XmlReader, CdataKeepsMarkupCharactersUnchanged)
{
    XmlReader reader;
    auto root = readOk(reader, "<a><![CDATA[x < y && z &amp; ]]></a>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->text().c_str(), "x < y && z &amp; ");
}

// Each reference is checked in both text and attribute values. Named entities ignore case, numbers
// may be decimal or hex with x or X, two decimal UTF-16 halves join into one four-byte character,
// and up to ten decimal digits with leading zeros are accepted.
TEST(XmlReader, ReferencesAreDecodedToUtf8)
{
    const struct {
        const char* what;
        const char* text;
        const char* expected;
    } cases[] = {
        {"named entities ignore case", "&amp;&LT;&Gt;&quot;&apos;", "&<>\"'"},
        {"decimal", "caf&#233;", "caf\xC3\xA9"},
        {"hexadecimal", "&#x20AC;&#X41;", "\xE2\x82\xAC" "A"},
        {"outside 16 bits", "&#x1F3B9;", "\xF0\x9F\x8E\xB9"},
        {"UTF-16 halves joined", "&#55356;&#57273;", "\xF0\x9F\x8E\xB9"},
        {"ten decimal digits", "&#0000000065;", "A"},
    };
    for (const auto& c : cases) {
        XmlReader reader;
        std::string text = std::string("<t v=\"") + c.text + "\">" + c.text + "</t>";
        auto root = readOk(reader, text.c_str());
        ASSERT_TRUE(root) << c.what;
        EXPECT_STREQ(root->text().c_str(), c.expected) << c.what;
        EXPECT_STREQ(root->attribute("v").c_str(), c.expected) << c.what;
        EXPECT_STREQ(reader.message().c_str(), "") << c.what;
    }
}

// An unknown entity or bad number leaves the reference as written and records a message, yet the
// tree is still returned and failed() stays false. The refused forms include zero, values above
// 10FFFF, a lone surrogate, nine hex digits and eleven decimal digits.
TEST(XmlReader, BadReferencesAreRecordedAndKeptWhileTheTreeIsReturned)
{
    const struct {
        const char* text;
        const char* expected;
        const char* message;
    } cases[] = {
        {"AT&T;", "AT&T;", "DTD entities not supported"},
        {"&nbsp;x", "&nbsp;x", "DTD entities not supported"},
        {"a&#12a;b", "a&#12a;b", "illegal escape sequence"},
        {"&#;", "&#;", "illegal escape sequence"},
        {"&#x;", "&#x;", "illegal escape sequence"},
        {"&#0;", "&#0;", "illegal escape sequence"},
        {"&#x110000;", "&#x110000;", "illegal escape sequence"},
        {"&#xD800;x", "&#xD800;x", "illegal escape sequence"},
        {"&#x123456789;", "&#x123456789;", "illegal escape sequence"},
        {"&#00000000065;", "&#00000000065;", "illegal escape sequence"},
    };
    for (const auto& c : cases) {
        XmlReader reader;
        std::string text = std::string("<t>") + c.text + "</t>";
        auto root = readOk(reader, text.c_str());
        ASSERT_TRUE(root) << c.text;
        EXPECT_STREQ(root->text().c_str(), c.expected) << c.text;
        EXPECT_STREQ(reader.message().c_str(), c.message) << c.text;
    }
}

// Each case must return null, set failed() and give the exact message. A bare '&' gives "unmatched
// quotes" inside a value but "unmatched tags" in text, even with a ';' later in a comment. A bad
// character is reported with the element name and its full UTF-8 bytes.
TEST(XmlReader, MalformedDocumentsFailWithTheirMessage)
{
    const struct {
        const char* what;
        const char* text;
        const char* message;
    } cases[] = {
        {"empty", "", "not enough input"},
        {"no element", "  just text ", "not enough input"},
        {"only a comment", "<!-- x -->", "not enough input"},
        {"declaration without end", "<?xml version=\"1.0\" <a/>", "incorrect xml header"},
        {"no tag name", "<?xml version=\"1.0\"?><>", "tag name missing"},
        {"no child tag name", "<a>< ></a>", "tag name missing"},
        {"markup declaration in content", "<a><!ELEMENT b></a>", "tag name missing"},
        {"open attribute value", "<a b=\"x/>", "unmatched quotes"},
        {"ampersand without semicolon in a value", "<a b='x & y'/>", "unmatched quotes"},
        {"unclosed element", "<a><b></b>", "unmatched tags"},
        {"unclosed start tag", "<a b='1'", "unmatched tags"},
        {"ampersand without semicolon in a text", "<a>Tom & Jerry</a><!-- ; -->", "unmatched tags"},
        {"unclosed comment", "<a><!-- </a>", "unmatched tags"},
        {"unclosed end tag", "<a></a", "unmatched tags"},
        {"unclosed document type", "<!DOCTYPE a [<!ELEMENT a ANY>] <a/>", "unmatched tags"},
        {"unclosed CDATA", "<a><![CDATA[x]]</a>", "unterminated CDATA section"},
        {"stray character", "<port $>", "illegal character found in port: '$'"},
        {"attribute without value", "<port name>", "illegal character found in port: '>'"},
        {"unquoted value", "<port id=3/>", "illegal character found in port: '3'"},
        {"slash inside a tag", "<port / >", "illegal character found in port: '/'"},
        {"non-ASCII character", "<port \xC3\xA9=\"1\"/>", "illegal character found in port: '\xC3\xA9'"},
    };
    for (const auto& c : cases) {
        XmlReader reader;
        XmlElement* root = reader.readText(c.text);
        EXPECT_EQ(root, nullptr) << c.what;
        delete root;
        EXPECT_TRUE(reader.failed()) << c.what;
        EXPECT_STREQ(reader.message().c_str(), c.message) << c.what;
    }
}

// The message is cleared at the start of each read, so an old reference problem is not reported
// again.
TEST(XmlReader, ARecordedProblemDoesNotOutliveTheNextRead)
{
    XmlReader reader;
    delete reader.readText("<a>&foo;</a>");
    EXPECT_STREQ(reader.message().c_str(), "DTD entities not supported");
    auto root = readOk(reader, "<a/>");
    EXPECT_STREQ(reader.message().c_str(), "");
}

// With false as the second argument, only the root start tag and its attributes are read, so the
// broken rest is never parsed.
TEST(XmlReader, WithoutChildrenOnlyTheRootTagIsRead)
{
    XmlReader reader;
    std::unique_ptr<XmlElement> root(reader.readText("<project version=\"3\"><preset><broken", false));
    ASSERT_NE(root, nullptr) << reader.message().c_str();
    EXPECT_STREQ(root->name().c_str(), "project");
    EXPECT_EQ(root->intAttribute("version"), 3);
    EXPECT_EQ(root->childCount(), 0);
}

TEST(XmlReader, BytesEndAtTheGivenLengthOrAtANulByte)
{
    XmlReader reader;
    const char bytes[] = "<a>x</a><b/>";
    // Eight bytes are exactly "<a>x</a>", so the trailing "<b/>" is never seen.
    std::unique_ptr<XmlElement> root(reader.readBytes(bytes, 8));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->text().c_str(), "x");

    // Seven bytes cut the end tag short.
    root.reset(reader.readBytes(bytes, 7));
    EXPECT_EQ(root, nullptr);
    EXPECT_STREQ(reader.message().c_str(), "unmatched tags");

    const char withNul[] = "<a>x\0</a>";
    // The NUL ends the input even though the given length goes past it.
    root.reset(reader.readBytes(withNul, sizeof withNul - 1));
    EXPECT_EQ(root, nullptr);
    EXPECT_STREQ(reader.message().c_str(), "unmatched tags");
}

TEST(XmlReader, NestingUpToTheLimitIsReadAndDeeperIsRefused)
{
    XmlReader reader;
    std::unique_ptr<XmlElement> root(reader.readText(nested(XmlReader::maxDepth).c_str()));
    ASSERT_NE(root, nullptr) << reader.message().c_str();
    int depth = 0;
    for (const XmlElement* e = root.get(); e; e = e->firstChild())
        ++depth;
    // Following first children counts one level per element, so maxDepth levels are accepted.
    EXPECT_EQ(depth, XmlReader::maxDepth);

    root.reset(reader.readText(nested(XmlReader::maxDepth + 1).c_str()));
    EXPECT_EQ(root, nullptr);
    EXPECT_STREQ(reader.message().c_str(), "tags nested too deeply");

    // Self-closing elements count as a level too.
    std::string deepEmpty = nested(XmlReader::maxDepth);
    // Each "<a>" is three bytes, so this offset lies just after the last opening tag and puts
    // "<b/>" one level below the limit.
    deepEmpty.insert(static_cast<size_t>(XmlReader::maxDepth) * 3, "<b/>");
    root.reset(reader.readText(deepEmpty.c_str()));
    EXPECT_EQ(root, nullptr);
    EXPECT_STREQ(reader.message().c_str(), "tags nested too deeply");
}

TEST(XmlReader, VeryDeepDocumentIsRefusedOnASmallStack)
{
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "<a>";
    bool returnedNull = false;
    KString message;
    // The depth limit must stop 200000 open tags before the small stack runs out. The results are
    // copied out of the lambda and checked afterwards.
    ASSERT_TRUE(XmlTestSupport::runOnSmallStack([&] {
        XmlReader reader;
        XmlElement* root = reader.readText(text.c_str());
        returnedNull = root == nullptr;
        delete root;
        message = reader.message();
    }));
    EXPECT_TRUE(returnedNull);
    EXPECT_STREQ(message.c_str(), "tags nested too deeply");
}

TEST(XmlReader, ReadTakesAPathWhenTheArgumentHoldsNoMarkup)
{
    char path[] = "/tmp/kelo_xml_test_XXXXXX";
    // mkstemp replaces the XXXXXX in place, so path then names the created file.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "<?xml version=\"1.0\"?>\r\n<routes><route from=\"a\" to=\"b\"/></routes>\r\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);

    XmlReader reader;
    // An argument with no markup is taken as a file path, which path() then reports.
    std::unique_ptr<XmlElement> root(reader.read(path));
    unlink(path);
    ASSERT_NE(root, nullptr) << reader.message().c_str();
    EXPECT_STREQ(root->child("route")->attribute("to").c_str(), "b");
    EXPECT_STREQ(reader.path().c_str(), path);

    // The file was unlinked, so this read cannot open it, and it fails with the open error that
    // names the path.
    root.reset(reader.read(path));
    EXPECT_EQ(root, nullptr);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(std::string(reader.message().c_str()), std::string("error opening file: : ") + path);
}
