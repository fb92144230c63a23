#include "foundation/io/KTextFormat.h"

#include <cstring>

namespace Kelo {

namespace {

const char* skipBlanks(const char* p)
{
    while (*p && static_cast<unsigned char>(*p) <= 32)
        ++p;
    return p;
}

bool isComment(const char* p)
{
    return p[0] == ';' || (p[0] == '/' && p[1] == '/');
}

// A "[" line is a section header when it ends in "]" and carries nothing that
// belongs to JSON (a string or an object).
bool isSectionHeader(const char* p)
{
    size_t n = std::strlen(p);
    while (n > 0 && static_cast<unsigned char>(p[n - 1]) <= 32)
        --n;
    if (n < 2 || p[n - 1] != ']')
        return false;
    for (size_t i = 0; i < n; ++i)
        if (p[i] == '"' || p[i] == '{')
            return false;
    return true;
}

}  // namespace

KTextFormat detectTextFormat(const KStringList& lines)
{
    int i = 0;
    for (; i < lines.size(); ++i) {
        const char* p = skipBlanks(lines[i].c_str());
        if (*p == 0 || isComment(p))
            continue;
        if (*p == '<')
            return KTextFormat::Xml;
        break;
    }
    for (; i < lines.size(); ++i) {
        const char* p = skipBlanks(lines[i].c_str());
        if (*p == '{')
            return KTextFormat::Json;
        if (*p == '[')
            return isSectionHeader(p) ? KTextFormat::Ini : KTextFormat::Json;
    }
    return KTextFormat::Ini;
}

}  // namespace Kelo
