// XmlWriter: the fixed layout of the program's XML files.
#include "foundation/xml/XmlWriter.h"

#include "foundation/core/KList.h"
#include "foundation/xml/XmlByteBuffer.h"
#include "foundation/xml/XmlEntities.h"

namespace Kelo {

namespace {

/** Attributes are wrapped once those on the current line add up to more than this. */
const int attributeLineWidth = 60;

/** An element whose children are being written. */
struct OpenElement {
    const XmlElement* element = nullptr;
    const XmlElement* nextChild = nullptr;
    int depth = 0;
    bool afterText = false;  // the last child written was a text
};

class Printer {
public:
    explicit Printer(bool compactForm) : compact(compactForm) {}

    XmlByteBuffer out;

    void lineEnd()
    {
        if (!compact)
            out.append("\r\n", 2);
    }
    void indent(int blanks)
    {
        if (!compact)
            out.appendRepeated(' ', blanks);
    }

    /**
     * Writes the start of element and, when it has no children or a single
     * text, all of it. Returns true when its children still have to be written.
     */
    bool writeStart(const XmlElement& element, int depth)
    {
        indent(depth);
        if (element.isText()) {
            XmlEntities::escape(element.text(), false, out);
            lineEnd();
            return false;
        }
        out.append('<');
        out.append(element.name());
        writeAttributes(element, depth);
        const XmlElement* first = element.firstChild();
        if (!first) {
            out.append("/>", 2);
            lineEnd();
            return false;
        }
        if (first->isText() && !first->nextSibling()) {
            out.append('>');
            XmlEntities::escape(first->text(), false, out);
            writeEndTag(element);
            return false;
        }
        out.append('>');
        lineEnd();
        return true;
    }

    void writeEndTag(const XmlElement& element)
    {
        out.append("</", 2);
        out.append(element.name());
        out.append('>');
        lineEnd();
    }

private:
    bool compact;

    void writeAttributes(const XmlElement& element, int depth)
    {
        int onLine = 0;
        for (const XmlAttribute* a = element.firstAttribute(); a; a = a->next()) {
            if (onLine > attributeLineWidth && !compact) {
                // Continuation lines line the attribute names up under the first one.
                lineEnd();
                indent(depth + element.name().length() + 1);
                onLine = 0;
            }
            out.append(' ');
            out.append(a->name());
            out.append("=\"", 2);
            XmlEntities::escape(a->value(), true, out);
            out.append('"');
            onLine += a->name().length() + a->value().length() + 4;
        }
    }
};

}  // namespace

KString XmlWriter::toText(const XmlElement* root, const KString& extraLine, bool compact, bool withDeclaration,
                          const char* encoding)
{
    Printer printer(compact);
    XmlByteBuffer& out = printer.out;
    if (withDeclaration) {
        out.append("<?xml version=\"1.0\" encoding=\"");
        out.append(encoding ? encoding : "");
        out.append("\"?> ");
        printer.lineEnd();
        printer.lineEnd();
    }
    if (extraLine.isNotEmpty()) {
        out.append(extraLine);
        if (compact)
            out.append(' ');
        else
            printer.lineEnd();
    }
    if (!root)
        return out.toString();

    KList<OpenElement> open;
    if (printer.writeStart(*root, 0))
        open.add(OpenElement{root, root->firstChild(), 0, false});
    while (open.size() > 0) {
        OpenElement& top = open[open.size() - 1];
        const XmlElement* child = top.nextChild;
        if (!child) {
            if (top.afterText)
                printer.lineEnd();
            printer.indent(top.depth);
            printer.writeEndTag(*top.element);
            open.removeRange(open.size() - 1, 1);
            continue;
        }
        top.nextChild = child->nextSibling();
        if (child->isText()) {
            // Texts that follow each other are written back to back.
            if (!top.afterText)
                printer.indent(top.depth + 1);
            XmlEntities::escape(child->text(), false, out);
            top.afterText = true;
            continue;
        }
        if (top.afterText)
            printer.lineEnd();
        top.afterText = false;
        int depth = top.depth + 1;  // top is not valid once the list grows
        if (printer.writeStart(*child, depth))
            open.add(OpenElement{child, child->firstChild(), depth, false});
    }
    return out.toString();
}

}  // namespace Kelo
