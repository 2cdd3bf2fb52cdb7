/*
 * Turns versions into text and back, with the minor padded on output and read as a plain number on
 * input, so "2.1" comes back as "2.01".
 */
#include "version/SVersionNumber.h"

#include "locale/NumberText.h"

#include <charconv>

namespace
{
std::int32_t leadingNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    // The reading stops at the first character that does not belong to the number; value stays 0
    // when there is none or it does not fit.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}
} // namespace

std::string SVersionNumber::Format() const
{
    std::string text = halvane::toText(static_cast<int>(major)) + ".";
    if (minor >= 0 && minor < 10)
        text += '0';
    return text + halvane::toText(static_cast<int>(minor));
}

bool SVersionNumber::Parse(std::string_view text, SVersionNumber* out)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size())
        return false;
    // Only the first dot splits the text, so "2.1.7" gives 2 and 1.
    if (out)
        *out = SVersionNumber(leadingNumber(text.substr(0, dot)), leadingNumber(text.substr(dot + 1)));
    return true;
}
