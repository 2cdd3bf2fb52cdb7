/*
 * Writes floating-point numbers in fixed notation without needless zeros. WriteShownFloat first
 * tries the shortest text that reads back as the float and falls back to trimmed text when that
 * needs too many digits. Both routes format with a plain point and swap in the stream's own just
 * before output.
 */
#include "ui/WriteTrimmedFloat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <locale>
#include <string>

void WriteTrimmedFloat(std::ostream& out, int digits, double value)
{
    digits = std::clamp(digits, 0, 40);
    if (!std::isfinite(value))
    {
        out << (std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf");
        return;
    }
    // to_chars ignores the locale (and its grouping); the stream's point goes in afterwards.
    std::string text(400, '\0');
    // The buffer is ample: the largest double has 309 integer digits, and sign, point and 40
    // decimals bring that to 351.
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, digits);
    text.resize(ec == std::errc() ? static_cast<size_t>(end - text.data()) : 0);

    const size_t point = text.find('.');
    // The point and the sign do not count as digits: 12.5 with 3 digits starts as "12.500", keeps
    // 4 characters and ends as "12.5".
    size_t keep = static_cast<size_t>(digits) + (point != std::string::npos ? 1 : 0) +
                  static_cast<size_t>(std::count(text.begin(), text.end(), '-'));
    // Never cut into the integer part: a large value keeps all its digits.
    keep = std::max(keep, point == std::string::npos ? text.size() : point);
    text.resize(std::min(keep, text.size()));

    // Zeros are stripped only behind a point; otherwise 100 would shrink to 1.
    if (text.find('.') != std::string::npos)
    {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    // A tiny negative value can lose all its digits: -0.001 with 2 digits is trimmed to "-0".
    if (text == "-0")
        text = "0";
    const char decimalPoint = std::use_facet<std::numpunct<char>>(out.getloc()).decimal_point();
    std::replace(text.begin(), text.end(), '.', decimalPoint);
    out << text;
}

bool WriteShortestFloat(std::ostream& out, int digits, float value)
{
    if (!std::isfinite(value))
        return false;
    if (value == 0)
    {
        out << '0';
        return true;
    }
    char shortest[64];
    const auto [last, error] = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    if (error != std::errc())
        return false;
    std::string text(shortest, last);
    const auto first = text.find_first_of("123456789");
    const auto final = text.find_last_of("123456789");
    int significant = 0;
    // Counts from the first to the last nonzero digit, so 0.05 needs one, 1200 two and 10.5 three.
    for (std::size_t i = first; first != std::string::npos && i <= final; ++i)
        significant += text[i] != '.';
    if (significant > digits)
        return false;
    const char decimalPoint = std::use_facet<std::numpunct<char>>(out.getloc()).decimal_point();
    std::replace(text.begin(), text.end(), '.', decimalPoint);
    out << text;
    return true;
}

void WriteShownFloat(std::ostream& out, int digits, float value)
{
    // The fallback relies on a refused attempt having written nothing to the stream.
    if (!WriteShortestFloat(out, digits, value))
        WriteTrimmedFloat(out, digits, value);
}
