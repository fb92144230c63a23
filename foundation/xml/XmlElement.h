// XmlElement: one node of the XML trees in which the program keeps structured
// values (the MIDI 2.0 device configuration, the route list, device-type data,
// parts of project files). An element has a name, attributes in document order
// and children in document order; a node with an empty name is a text node and
// keeps its text in an attribute named "text". Trees are not synchronised: one
// thread owns a tree at a time. Whoever holds the root deletes the whole tree.
#pragma once

#include "foundation/core/KString.h"

namespace Kelo {

/** One attribute of an element; attributes form a singly linked list in document order. */
class XmlAttribute {
public:
    XmlAttribute(const KString& name, const KString& value) : attrName(name), attrValue(value) {}

    const KString& name() const { return attrName; }
    const KString& value() const { return attrValue; }
    XmlAttribute* next() const { return nextAttribute; }

private:
    friend class XmlElement;
    KString attrName;
    KString attrValue;
    XmlAttribute* nextAttribute = nullptr;
};

class XmlElement {
public:
    /** An element named name; an empty name makes a text node. */
    explicit XmlElement(const KString& name);
    /**
     * Deletes all children and attributes. Works through the subtree with a
     * work list rather than by recursion, so a tree of any depth can be deleted
     * on a thread with a small stack.
     */
    ~XmlElement();
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    /** A new text node holding text. */
    static XmlElement* createTextNode(const KString& text);

    const KString& name() const { return tagName; }
    bool isText() const { return tagName.isEmpty(); }

    // Attributes. Names are matched ignoring case.

    /** The value of the first attribute called name, or fallback. */
    KString attribute(const KString& name, const KString& fallback = KString()) const;
    /** The value as a decimal integer; 0 when it is not a whole number, fallback when missing. */
    int intAttribute(const KString& name, int fallback = 0) const;
    /** True when the first non-blank character is 1, T, t, Y or y; fallback when missing. */
    bool boolAttribute(const KString& name, bool fallback = false) const;
    bool hasAttribute(const KString& name) const;
    int attributeCount() const;
    XmlAttribute* firstAttribute() const { return firstAttr; }

    /** Replaces the value of an attribute of that name or appends a new attribute. */
    void setAttribute(const KString& name, const KString& value);
    void setIntAttribute(const KString& name, int value);
    /** Stores "Y" or "N". */
    void setBoolAttribute(const KString& name, bool value);
    /** Removes the attribute when value equals fallback (ignoring case), else sets it. */
    void setAttributeUnlessDefault(const KString& name, const KString& value, const KString& fallback);
    void setIntAttributeUnlessDefault(const KString& name, int value, int fallback);
    void setBoolAttributeUnlessDefault(const KString& name, bool value, bool fallback);
    /** Removes the first attribute called name; false when there is none. */
    bool removeAttribute(const KString& name);
    /** Appends an attribute without looking for one of the same name (the reader keeps duplicates). */
    void appendAttribute(const KString& name, const KString& value);

    // Children.

    /** The first child element called name (ignoring case), or null. Text nodes never match. */
    XmlElement* child(const KString& name) const;
    /** Elements and text nodes. */
    int childCount() const;
    XmlElement* firstChild() const { return firstChildNode; }
    XmlElement* nextSibling() const { return nextSiblingNode; }
    /**
     * Appends element at the end of the children and takes ownership of it;
     * element must not belong to another tree. Returns element.
     */
    XmlElement* addChild(XmlElement* element);
    /**
     * Appends an element called name that holds one text node with text and
     * returns it; does nothing (returns null) for an empty text unless evenIfEmpty.
     */
    XmlElement* addTextChild(const KString& name, const KString& text, bool evenIfEmpty = false);

    // Text.

    /** The texts of the text-node children, concatenated; a text node's own text. */
    KString text() const;
    /** The text of the child called name, or fallback when there is no such child. */
    KString childText(const KString& name, const KString& fallback = KString()) const;
    /** On a text node: replaces its text. Elements are left unchanged. */
    void setText(const KString& text);

private:
    KString tagName;
    XmlElement* firstChildNode = nullptr;
    XmlElement* lastChildNode = nullptr;  // keeps appending constant-time for long child lists
    XmlElement* nextSiblingNode = nullptr;
    XmlAttribute* firstAttr = nullptr;
    XmlAttribute* lastAttr = nullptr;  // the reader appends every attribute of a tag

    XmlAttribute* findAttribute(const KString& name) const;
};

}  // namespace Kelo
