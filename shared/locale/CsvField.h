#pragma once
// A text field of a CSV file: written as it is, unless it holds the separator, a double quote or a line break;
// then it is enclosed in double quotes with each quote inside doubled, so that a spreadsheet reads one field.
#include <string>

std::string CsvField(const std::string& text, char separator);
// The same, always enclosed.
std::string CsvQuoted(const std::string& text);
