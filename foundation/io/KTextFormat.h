// Format detection for texts handed to the INI reader: settings and project
// files are INI, but users sometimes pick an XML or JSON file by mistake, and
// such a file must not be half-parsed as INI.
#pragma once

#include "foundation/core/KList.h"

namespace Kelo {

enum class KTextFormat { Ini, Xml, Json };

/**
 * Looks at the lines (leading bytes up to 32 skipped in each): when the first
 * line that is not empty and is no ";" or "//" comment starts with "<", the text
 * is XML. Otherwise the first line that starts with "{" or "[" decides: "{" is
 * JSON, and so is "[" unless the line ends with "]" (trailing blanks aside) and
 * holds neither a double quote nor "{": that is an INI section header. A text
 * with no such line is INI.
 */
KTextFormat detectTextFormat(const KStringList& lines);

}  // namespace Kelo
