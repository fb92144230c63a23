// Fuzz target for the XML reader and writer: any bytes are read as a document;
// a document that reads is written (in the file layout and compactly), read
// again and compared with the first tree. Aborts when a written text does not
// read back, reads back as a different tree, or is not stable when written once
// more.
//
// The comparison allows for what the file layout cannot carry: texts are written
// with blanks and line ends as they are, so the reader trims those at a text's
// ends; texts next to each other are written back to back and read as one; a
// byte that is not UTF-8 is written as the Latin-1 character of its value. Texts
// and values are therefore compared as code points, neighbouring texts joined
// and their ends trimmed of blanks, carriage returns and line feeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/xml/XmlEntities.h"
#include "foundation/xml/XmlReader.h"
#include "foundation/xml/XmlWriter.h"

using namespace Kelo;

namespace {

using CodePoints = std::vector<uint32_t>;

void appendCodePoints(const KString& text, CodePoints& out)
{
    const char* s = text.c_str();
    int length = text.length();
    for (int i = 0; i < length;) {
        uint32_t c;
        i += XmlEntities::decodeUtf8(s + i, length - i, c);
        out.push_back(c);
    }
}

CodePoints codePoints(const KString& text)
{
    CodePoints out;
    appendCodePoints(text, out);
    return out;
}

bool isLayoutBlank(uint32_t c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

/** One child as the layout carries it: an element, or a joined and trimmed text. */
struct Item {
    const XmlElement* element = nullptr;
    CodePoints text;
};

std::vector<Item> normalisedChildren(const XmlElement& parent)
{
    std::vector<Item> items;
    bool inText = false;
    for (const XmlElement* c = parent.firstChild(); c; c = c->nextSibling()) {
        if (!c->isText()) {
            items.push_back(Item{c, {}});
            inText = false;
            continue;
        }
        if (!inText)
            items.push_back(Item{});
        appendCodePoints(c->text(), items.back().text);
        inText = true;
    }
    std::vector<Item> kept;
    for (Item& item : items) {
        if (!item.element) {
            CodePoints& t = item.text;
            size_t start = 0, end = t.size();
            while (start < end && isLayoutBlank(t[start]))
                ++start;
            while (end > start && isLayoutBlank(t[end - 1]))
                --end;
            if (start == end)
                continue;
            t = CodePoints(t.begin() + static_cast<long>(start), t.begin() + static_cast<long>(end));
        }
        kept.push_back(std::move(item));
    }
    return kept;
}

bool sameElement(const XmlElement& a, const XmlElement& b)
{
    if (!a.name().equals(b.name()))
        return false;
    const XmlAttribute* x = a.firstAttribute();
    const XmlAttribute* y = b.firstAttribute();
    for (; x && y; x = x->next(), y = y->next())
        if (!x->name().equals(y->name()) || codePoints(x->value()) != codePoints(y->value()))
            return false;
    return !x && !y;
}

/** Compares the trees without recursion (they may be nested as deep as the reader allows). */
bool sameTree(const XmlElement& first, const XmlElement& second)
{
    std::vector<std::pair<const XmlElement*, const XmlElement*>> pending{{&first, &second}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (!sameElement(*a, *b))
            return false;
        std::vector<Item> left = normalisedChildren(*a);
        std::vector<Item> right = normalisedChildren(*b);
        if (left.size() != right.size())
            return false;
        for (size_t i = 0; i < left.size(); ++i) {
            if (!left[i].element != !right[i].element)
                return false;
            if (left[i].element)
                pending.push_back({left[i].element, right[i].element});
            else if (left[i].text != right[i].text)
                return false;
        }
    }
    return true;
}

[[noreturn]] void failWith(const char* what, const KString& text, const KString& message)
{
    std::fprintf(stderr, "%s\nmessage: %s\ntext:\n%s\n", what, message.c_str(), text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    XmlReader reader;
    delete reader.readBytes(bytes, static_cast<int>(size), false);
    std::unique_ptr<XmlElement> first(reader.readBytes(bytes, static_cast<int>(size)));
    if (!first)
        return 0;

    for (bool compact : {false, true}) {
        KString written = XmlWriter::toText(first.get(), KString(), compact, true, "UTF-8");
        XmlReader again;
        std::unique_ptr<XmlElement> second(again.readText(written));
        if (!second)
            failWith("written text does not read back", written, again.message());
        if (again.message().isNotEmpty())
            failWith("written text reads with a problem", written, again.message());
        if (!sameTree(*first, *second))
            failWith("written text reads back as a different tree", written, again.message());

        // Once the layout has normalised the texts, writing is stable.
        KString rewritten = XmlWriter::toText(second.get(), KString(), compact, true, "UTF-8");
        std::unique_ptr<XmlElement> third(again.readText(rewritten));
        if (!third || !XmlWriter::toText(third.get(), KString(), compact, true, "UTF-8").equals(rewritten))
            failWith("written text is not stable", rewritten, again.message());
    }
    return 0;
}
