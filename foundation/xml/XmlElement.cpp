// XmlElement: tree node, attribute list and child list of the XML tree.
#include "foundation/xml/XmlElement.h"

#include "foundation/xml/XmlByteBuffer.h"

namespace Kelo {

namespace {

// Text nodes keep their text under this attribute name, so they are created, read and changed
// through the ordinary attribute calls.
const char* const textAttributeName = "text";

}  // namespace

XmlElement::XmlElement(const KString& name) : tagName(name) {}

XmlElement::~XmlElement()
{
    // Every node taken from the pending list has its children spliced in front
    // of the rest before it is deleted, so the nested destructor calls never see
    // children and the stack depth stays constant.
    XmlElement* pending = firstChildNode;
    firstChildNode = lastChildNode = nullptr;
    while (pending) {
        XmlElement* node = pending;
        pending = node->nextSiblingNode;
        // Example: children A (with children B and C) and D; pending starts as A, D; taking A
        // splices B, C in front of D, giving B, C, D, and A is deleted with no children of its
        // own.
        if (node->firstChildNode) {
            node->lastChildNode->nextSiblingNode = pending;
            pending = node->firstChildNode;
            node->firstChildNode = node->lastChildNode = nullptr;
        }
        node->nextSiblingNode = nullptr;
        delete node;
    }
    // Attributes form a plain singly linked list, freed front to back.
    while (firstAttr) {
        XmlAttribute* next = firstAttr->nextAttribute;
        delete firstAttr;
        firstAttr = next;
    }
    lastAttr = nullptr;
}

XmlElement* XmlElement::createTextNode(const KString& text)
{
    // The empty tag name is what makes the node a text node, since isText() tests only that.
    auto* node = new XmlElement(KString());
    node->appendAttribute(textAttributeName, text);
    return node;
}

XmlAttribute* XmlElement::findAttribute(const KString& name) const
{
    // The scan runs in document order, so when appendAttribute has kept duplicate names, the first
    // one wins for reads, setAttribute and removeAttribute.
    for (XmlAttribute* a = firstAttr; a; a = a->nextAttribute)
        if (a->attrName.equalsIgnoreCase(name.c_str()))
            return a;
    return nullptr;
}

KString XmlElement::attribute(const KString& name, const KString& fallback) const
{
    XmlAttribute* a = findAttribute(name);
    return a ? a->attrValue : fallback;
}

int XmlElement::intAttribute(const KString& name, int fallback) const
{
    XmlAttribute* a = findAttribute(name);
    if (!a)
        return fallback;
    int value = 0;
    // Only a missing attribute gives fallback; a present value that parseInt rejects gives 0.
    return a->attrValue.parseInt(value) ? value : 0;
}

bool XmlElement::boolAttribute(const KString& name, bool fallback) const
{
    XmlAttribute* a = findAttribute(name);
    if (!a)
        return fallback;
    const char* s = a->attrValue.c_str();
    // Every byte up to 32 is skipped (spaces, tabs, line ends, control characters), and only the
    // first remaining character decides: "  yes" and "True" give true; "N", "0" and an empty value
    // give false.
    while (*s && static_cast<unsigned char>(*s) <= 32)
        ++s;
    return *s == '1' || *s == 'T' || *s == 't' || *s == 'Y' || *s == 'y';
}

bool XmlElement::hasAttribute(const KString& name) const
{
    return findAttribute(name) != nullptr;
}

int XmlElement::attributeCount() const
{
    int n = 0;
    for (XmlAttribute* a = firstAttr; a; a = a->nextAttribute)
        ++n;
    return n;
}

void XmlElement::setAttribute(const KString& name, const KString& value)
{
    // Only the first match is changed; any later duplicates stay as they are.
    if (XmlAttribute* a = findAttribute(name))
        a->attrValue = value;
    else
        appendAttribute(name, value);
}

void XmlElement::setIntAttribute(const KString& name, int value)
{
    setAttribute(name, KString::fromInt(value));
}

void XmlElement::setBoolAttribute(const KString& name, bool value)
{
    setAttribute(name, value ? "Y" : "N");
}

void XmlElement::setAttributeUnlessDefault(const KString& name, const KString& value, const KString& fallback)
{
    // The comparison ignores case, so with fallback "none" a value "None" removes the attribute
    // instead of storing it.
    if (value.equalsIgnoreCase(fallback.c_str()))
        removeAttribute(name);
    else
        setAttribute(name, value);
}

void XmlElement::setIntAttributeUnlessDefault(const KString& name, int value, int fallback)
{
    if (value == fallback)
        removeAttribute(name);
    else
        setIntAttribute(name, value);
}

void XmlElement::setBoolAttributeUnlessDefault(const KString& name, bool value, bool fallback)
{
    if (value == fallback)
        removeAttribute(name);
    else
        setBoolAttribute(name, value);
}

bool XmlElement::removeAttribute(const KString& name)
{
    XmlAttribute* previous = nullptr;
    for (XmlAttribute* a = firstAttr; a; previous = a, a = a->nextAttribute) {
        if (a->attrName.equalsIgnoreCase(name.c_str())) {
            (previous ? previous->nextAttribute : firstAttr) = a->nextAttribute;
            // Keeps lastAttr on the new tail so appendAttribute still links at the end; removing
            // the only attribute leaves both ends null.
            if (lastAttr == a)
                lastAttr = previous;
            delete a;
            return true;
        }
    }
    return false;
}

void XmlElement::appendAttribute(const KString& name, const KString& value)
{
    auto* added = new XmlAttribute(name, value);
    if (lastAttr)
        lastAttr->nextAttribute = added;
    else
        firstAttr = added;
    lastAttr = added;
}

XmlElement* XmlElement::child(const KString& name) const
{
    for (XmlElement* c = firstChildNode; c; c = c->nextSiblingNode)
        if (!c->isText() && c->tagName.equalsIgnoreCase(name.c_str()))
            return c;
    return nullptr;
}

int XmlElement::childCount() const
{
    int n = 0;
    for (XmlElement* c = firstChildNode; c; c = c->nextSiblingNode)
        ++n;
    return n;
}

XmlElement* XmlElement::addChild(XmlElement* element)
{
    if (!element)
        return nullptr;
    // Clearing the link makes the list end at element; an old link would chain other nodes into
    // this list.
    element->nextSiblingNode = nullptr;
    if (lastChildNode)
        lastChildNode->nextSiblingNode = element;
    else
        firstChildNode = element;
    lastChildNode = element;
    return element;
}

XmlElement* XmlElement::addTextChild(const KString& name, const KString& text, bool evenIfEmpty)
{
    // With evenIfEmpty the element still gets a text-node child, holding an empty text.
    if (text.isEmpty() && !evenIfEmpty)
        return nullptr;
    auto* element = new XmlElement(name);
    element->addChild(createTextNode(text));
    return addChild(element);
}

KString XmlElement::text() const
{
    if (isText())
        return attribute(textAttributeName);
    const XmlElement* only = nullptr;  // the common case, one text: no copy of the bytes
    XmlByteBuffer joined;
    for (const XmlElement* c = firstChildNode; c; c = c->nextSiblingNode) {
        if (!c->isText())
            continue;
        // Example: texts "a", "b", "c": "a" is held in only; at "b" the buffer gets "a" then "b",
        // and "c" is appended, giving "abc". With a single text the loop ends with only set, and
        // that text is returned without going through the buffer.
        if (!only && joined.isEmpty()) {
            only = c;
            continue;
        }
        if (only) {
            joined.append(only->attribute(textAttributeName));
            only = nullptr;
        }
        joined.append(c->attribute(textAttributeName));
    }
    return only ? only->attribute(textAttributeName) : joined.toString();
}

KString XmlElement::childText(const KString& name, const KString& fallback) const
{
    XmlElement* c = child(name);
    // A missing child gives fallback, but a child that exists and has no text gives an empty
    // string.
    return c ? c->text() : fallback;
}

void XmlElement::setText(const KString& text)
{
    // On an element this does nothing; to change an element's text, change its text-node child.
    if (isText())
        setAttribute(textAttributeName, text);
}

}  // namespace Kelo
