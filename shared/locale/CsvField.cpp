/*
 * Builds CSV fields; CsvField passes only text that needs it to CsvQuoted, which turns a"b into
 * "a""b".
 */
#include "locale/CsvField.h"

std::string CsvQuoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvField(const std::string& text, char separator)
{
    if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos)
        return text;
    return CsvQuoted(text);
}
