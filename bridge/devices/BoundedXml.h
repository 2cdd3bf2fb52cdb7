#pragma once
// Boost's XML reader descends once per nested element on the stack, so a file
// nested tens of thousands deep ends the program. Every XML document the
// bridge reads goes through here: one nested deeper than any real file is
// refused as malformed before the reader sees it.
#include <boost/property_tree/ptree.hpp>

#include <string>

namespace brellin
{
inline constexpr int kMaxXmlDepth = 256;

// The deepest element nesting the reader would descend to, found without
// descending; -1 where the reader would give up on the text before that.
// Follows the reader's own grammar, so it never counts less than the reader
// would go.
int xmlNestingDepth(const std::string& text);

// read_xml of `text` with `flags`; throws xml_parser_error for malformed text,
// including text nested deeper than kMaxXmlDepth.
void readXmlBounded(const std::string& text, boost::property_tree::ptree& tree, int flags);
} // namespace brellin
