// XmlWriter: prints an XmlElement tree in the layout of the program's XML
// files: one blank of indentation per level, attributes wrapped once a line's
// attributes pass 60 characters, CR LF line ends; or all on one line in compact
// form. Walks the tree with its own list of open elements, so trees of any depth
// can be written on threads with small stacks. Any thread; the tree must not
// change while it is written.
#pragma once

#include "foundation/core/KString.h"
#include "foundation/xml/XmlElement.h"

namespace Kelo {

class XmlWriter {
public:
    /**
     * The text of the tree under root (nothing for a null root). withDeclaration
     * puts the XML declaration with encoding first; a non-empty extraLine (a
     * document type, for instance) follows it on a line of its own. The writer
     * cannot fail.
     */
    static KString toText(const XmlElement* root, const KString& extraLine = KString(), bool compact = false,
                          bool withDeclaration = true, const char* encoding = "UTF-8");
};

}  // namespace Kelo
