#pragma once
// Writers of single number elements for the device profile and the preferences file. Each appends one element with
// a text value as the last child of the given parent. Numbers ignore the user's locale.
#include <string>

namespace pugi
{
class xml_document;
class xml_node;
} // namespace pugi

void AddIntElem(pugi::xml_node& parent, const char* name, int value);
// General notation with at most six significant digits: 1.5, 0.000732, 123457 for 123456.7.
void AddFloatElem(pugi::xml_node& parent, const char* name, float value);
void AddDoubleElem(pugi::xml_node& parent, const char* name, double value);
// The whole document, led by the declaration line every file of ours starts with.
std::string GetMarkupText(const pugi::xml_document& document);

namespace halvane
{
// The text those writers give a number.
std::string ShortNumberText(double value);
} // namespace halvane
