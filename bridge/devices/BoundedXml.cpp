/*
 * Measures how deep the elements of an XML text nest before Boost's recursive reader gets it.
 * xmlNestingDepth walks the text in one loop with a counter in place of recursion, and scanNode
 * consumes one tag, comment or declaration at a time and says whether a level was opened.
 * readXmlBounded turns a negative or too large depth into the reader's own exception type, so
 * callers handle one kind of error. The helpers share a pointer into a NUL-terminated text and
 * rely on that NUL to stop.
 */
#include "devices/BoundedXml.h"

#include <boost/property_tree/xml_parser.hpp>

#include <cstring>
#include <sstream>

namespace brellin
{
namespace
{
namespace rx = boost::property_tree::detail::rapidxml::internal;

// The reader's own character classes.
bool whitespace(char c)
{
    // The table is indexed by an unsigned value, as a plain char above 127 could be negative. NUL
    // is in none of the three classes, so loops over them end with the text.
    return rx::lookup_tables<0>::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}
bool nameChar(char c)
{
    return rx::lookup_tables<0>::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}
bool attributeNameChar(char c)
{
    return rx::lookup_tables<0>::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

// Moves p past the first occurrence of `end`; false at the end of the text.
bool skipPast(const char*& p, std::string_view end)
{
    // strncmp stops at the NUL, so a match near the end of the text does not read beyond it.
    for (; *p; ++p)
        if (std::strncmp(p, end.data(), end.size()) == 0)
        {
            p += end.size();
            return true;
        }
    return false;
}

bool startsWith(const char* p, std::string_view s)
{
    return std::strncmp(p, s.data(), s.size()) == 0;
}

enum class Node
{
    Closed,  // an element that holds no content, or no element at all
    Opened,  // a start tag whose content follows
    Broken,  // the reader stops here
};

// p is just past a '<' that does not begin an end tag.
Node scanNode(const char*& p)
{
    // On success p is left just past the construct; after Broken its position means nothing and
    // the caller stops.
    if (*p == '?')
        return skipPast(++p, "?>") ? Node::Closed : Node::Broken;
    if (*p == '!')
    {
        if (startsWith(p, "!--"))
            return skipPast(p += 3, "-->") ? Node::Closed : Node::Broken;
        if (startsWith(p, "![CDATA["))
            return skipPast(p += 8, "]]>") ? Node::Closed : Node::Broken;
        if (startsWith(p, "!DOCTYPE") && whitespace(p[8]))
        {
            p += 9;
            while (*p != '>')
            {
                if (*p == '\0')
                    return Node::Broken;
                // A '>' between square brackets does not end the declaration: in "<!DOCTYPE a
                // [<!ELEMENT a ANY>]>" the inner loop runs to the matching ']' and only the last
                // '>' counts.
                if (*p++ == '[')
                    for (int depth = 1; depth > 0; ++p)
                    {
                        if (*p == '\0')
                            return Node::Broken;
                        depth += *p == '[' ? 1 : *p == ']' ? -1 : 0;
                    }
            }
            ++p;
            return Node::Closed;
        }
        return skipPast(++p, ">") ? Node::Closed : Node::Broken;
    }
    const char* name = p;
    while (nameChar(*p))
        ++p;
    if (p == name)
        return Node::Broken;
    while (whitespace(*p))
        ++p;
    while (attributeNameChar(*p))
    {
        while (attributeNameChar(*p))
            ++p;
        while (whitespace(*p))
            ++p;
        if (*p++ != '=')
            return Node::Broken;
        while (whitespace(*p))
            ++p;
        const char quote = *p++;
        if (quote != '\'' && quote != '"')
            return Node::Broken;
        // The value runs to the same kind of quote, so a '>' or "/>" inside it is not taken for
        // the end of the tag.
        while (*p && *p != quote)
            ++p;
        // At the end of the text *p is NUL, which differs from the quote, so an unclosed value is
        // Broken.
        if (*p++ != quote)
            return Node::Broken;
        while (whitespace(*p))
            ++p;
    }
    if (*p == '>')
        return ++p, Node::Opened;
    if (p[0] == '/' && p[1] == '>')
        return p += 2, Node::Closed;
    return Node::Broken;
}
} // namespace

int xmlNestingDepth(const std::string& text)
{
    const char* p = text.c_str();
    // A UTF-8 byte order mark is not content.
    if (startsWith(p, "\xEF\xBB\xBF"))
        p += 3;
    int depth = 0, deepest = 0;
    for (;;)
    {
        // Outside any element only blanks and markup may stand, and the text may end only here. An
        // empty text gives 0.
        if (depth == 0)
        {
            while (whitespace(*p))
                ++p;
            if (*p == '\0')
                return deepest;
            if (*p != '<')
                return -1;
        }
        else
        {
            // Text content ends at the next tag only.
            while (*p && *p != '<')
                ++p;
            if (*p == '\0')
                return -1;
            // The closing name is skipped without comparing it to the opening one, since only the
            // level matters here.
            if (p[1] == '/')
            {
                p += 2;
                while (nameChar(*p))
                    ++p;
                while (whitespace(*p))
                    ++p;
                if (*p++ != '>')
                    return -1;
                --depth;
                continue;
            }
        }
        ++p;
        switch (scanNode(p))
        {
        case Node::Broken:
            return -1;
        case Node::Opened:
            // "<a><b></b></a>" gives 2, while "<a><b/></a>" gives 1 because a self-closed element
            // opens no level.
            deepest = std::max(deepest, ++depth);
            break;
        case Node::Closed:
            break;
        }
    }
}

void readXmlBounded(const std::string& text, boost::property_tree::ptree& tree, int flags)
{
    namespace xp = boost::property_tree::xml_parser;
    const int depth = xmlNestingDepth(text);
    if (depth < 0)
        throw xp::xml_parser_error("not well-formed XML", "", 0);
    // Depth 256 still passes; 257 is refused.
    if (depth > kMaxXmlDepth)
        throw xp::xml_parser_error("elements nested deeper than " + std::to_string(kMaxXmlDepth), "", 0);
    std::istringstream in(text);
    xp::read_xml(in, tree, flags);
}
} // namespace brellin
