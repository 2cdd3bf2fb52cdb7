/*
 * Formats numbers as text, appends them as child elements through pugixml, and serialises a whole
 * document to a UTF-8 string.
 */
#include "model/XmlElementText.h"

#include <charconv>
#include <pugixml.hpp>
#include <sstream>

#include "locale/NumberText.h"

namespace halvane
{
std::string ShortNumberText(double value)
{
    char text[64];
    // Precision 6 in general format turns 1234567 into 1.23457e+06.
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return error == std::errc() ? std::string(text, end) : std::string();
}
} // namespace halvane

void AddIntElem(pugi::xml_node& parent, const char* name, int value)
{
    parent.append_child(name).text().set(halvane::toText(value).c_str());
}

void AddFloatElem(pugi::xml_node& parent, const char* name, float value)
{
    // The float widens to double here; six digits hide the difference, so 0.1f is written as 0.1.
    parent.append_child(name).text().set(halvane::ShortNumberText(value).c_str());
}

void AddDoubleElem(pugi::xml_node& parent, const char* name, double value)
{
    parent.append_child(name).text().set(halvane::ShortNumberText(value).c_str());
}

std::string GetMarkupText(const pugi::xml_document& document)
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    // The declaration is already in the stream, so pugixml is told not to add its own.
    document.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}
