/*
 * Swaps the decimal point between NumberText, which works with '.', and the user's locale. The
 * locale is asked on each call and nothing is kept, so a change takes effect at once.
 */
#include "locale/LocaleService.h"

#include "locale/NumberText.h"

#include <langinfo.h>

namespace halvane
{

char LocaleService::decimalPoint()
{
    // nl_langinfo, unlike localeconv, does not write a shared buffer.
    const char* radix = ::nl_langinfo(RADIXCHAR);
    // A char holds one byte, so an empty or longer radix text falls back to '.'.
    if (radix == nullptr || radix[0] == '\0' || radix[1] != '\0')
        return '.';
    return radix[0];
}

std::string LocaleService::listSeparator()
{
    return decimalPoint() == ',' ? ";" : ",";
}

namespace
{

std::string withPoint(std::string text, char point)
{
    if (point != '.')
        for (char& c : text)
            if (c == '.')
                c = point;
    return text;
}

} // namespace

std::string LocaleService::formatFixed(double value, int decimals)
{
    return withPoint(toFixedText(value, decimals), decimalPoint());
}

std::string LocaleService::format(double value)
{
    return withPoint(toText(value), decimalPoint());
}

std::optional<double> LocaleService::parse(std::string_view text)
{
    const char point = decimalPoint();
    if (point == '.')
        return parseDouble(text);
    // With ',' as the point "1,5" is read as 1.5, while "1.234,5" becomes "1.234.5" and is
    // refused.
    std::string copy(text);
    for (char& c : copy)
        if (c == point)
            c = '.';
    return parseDouble(copy);
}

} // namespace halvane
