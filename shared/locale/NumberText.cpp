/*
 * Converts numbers to text and back with to_chars and from_chars, which ignore the locale, so the
 * result is the same on every user's machine. The public functions are thin wrappers that choose
 * type, base and sign rule for the templates above them. Writers return an empty string when the
 * buffer is too small; readers allow blanks around the number but return nullopt unless all the
 * rest is used up.
 */
#include "locale/NumberText.h"

#include <charconv>
#include <system_error>

namespace halvane
{

namespace
{

// 32 characters hold any 64-bit value in base 10 or 16, the bases used here.
template <typename T> std::string integerText(T value, int base = 10)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Without a precision to_chars writes the shortest text that reads back as the same value.
template <typename T> std::string floatingText(T value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string_view trimmed(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Takes off blanks, sign and hex prefix in that order, so "-0x1F" in base 16 gives -31. A lone
// "0x" keeps its prefix and is refused at the 'x'.
template <typename T> std::optional<T> integerValue(std::string_view text, int base, bool isSigned)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        if (negative && !isSigned)
            return std::nullopt;
        text.remove_prefix(1);
    }
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // from_chars takes its own '-', but a sign after the one removed is junk.
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    // The sign is put back before parsing because the lowest value has no positive counterpart:
    // 2147483648 overflows an int, -2147483648 does not. The string is declared out here since
    // text still points into it when from_chars runs.
    std::string withSign;
    if (negative)
    {
        withSign = "-";
        withSign += text;
        text = withSign;
    }
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Refuses a value out of range for T as well as anything left over, such as "12a".
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

template <typename T> std::optional<T> floatingValue(std::string_view text)
{
    text = trimmed(text);
    // from_chars does not accept a leading '+', so one is removed here. It does accept "inf" and
    // "nan", which therefore read as values.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string toText(int value)
{
    return integerText(value);
}
std::string toText(unsigned value)
{
    return integerText(value);
}
std::string toText(long long value)
{
    return integerText(value);
}
std::string toText(unsigned long long value)
{
    return integerText(value);
}
std::string toText(double value)
{
    return floatingText(value);
}
// Has its own overload so that 0.1f gives "0.1"; widened to double it would show the digits of the
// rounding error.
std::string toText(float value)
{
    return floatingText(value);
}

std::string toFixedText(double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    // The largest doubles have 309 digits before the point, so 1e308 with 100 decimals would need
    // 410 characters and gives an empty string.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string toGeneralText(double value, int digits)
{
    // Here digits counts significant digits, not decimals, and at least one is written.
    if (digits < 1)
        digits = 1;
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string toHexText(unsigned long long value)
{
    std::string text = integerText(value, 16);
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::optional<int> parseInt(std::string_view text, int base)
{
    return integerValue<int>(text, base, true);
}
std::optional<unsigned> parseUnsigned(std::string_view text, int base)
{
    return integerValue<unsigned>(text, base, false);
}
std::optional<long long> parseLongLong(std::string_view text, int base)
{
    return integerValue<long long>(text, base, true);
}
std::optional<unsigned long long> parseUnsignedLongLong(std::string_view text, int base)
{
    return integerValue<unsigned long long>(text, base, false);
}
std::optional<double> parseDouble(std::string_view text)
{
    return floatingValue<double>(text);
}
// Parsed as a float directly, so the float's range applies: "1e39" is refused here but read by
// parseDouble.
std::optional<float> parseFloat(std::string_view text)
{
    return floatingValue<float>(text);
}

} // namespace halvane
